// The process as a batch of analyses sees it: its arguments as UTF-8 and the processors it may
// use, the same on every platform.
#pragma once

#include <string>
#include <vector>

namespace kestrel::batch {

// The arguments after the program name, as UTF-8. On POSIX they are argv as given; on Windows they
// are read from the wide command line, so that names outside the ANSI code page survive.
[[nodiscard]] std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The processors this process may run on: its affinity mask (sched_getaffinity,
// GetProcessAffinityMask), which a container or `taskset` narrows; at least 1.
[[nodiscard]] unsigned ProcessorsAvailable();

}  // namespace kestrel::batch
