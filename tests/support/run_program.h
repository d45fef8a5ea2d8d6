// Runs a program of the build (kestrel-scan) as a child process, the same way on POSIX and Windows.
#pragma once

#include <string>
#include <vector>

namespace kestrel::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it could not start or did not exit by itself
  std::string out;  // the bytes it wrote to standard output
  std::string err;  // the bytes it wrote to standard error
};

// Starts `program` with the arguments `args` (UTF-8; no shell sees them) and an empty standard
// input, waits for it, and returns what it wrote. On Windows the arguments travel as one UTF-16
// command line, quoted so that CommandLineToArgvW splits it back into exactly `args`.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// The command line that Windows hands a program started with `args` (program name not included).
std::string WindowsCommandLine(const std::vector<std::string>& args);

}  // namespace kestrel::testing
