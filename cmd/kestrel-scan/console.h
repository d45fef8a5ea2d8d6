// The command line's view of its process: arguments as UTF-8 and UTF-8 text out, the same on every
// platform. This is the one place where kestrel-scan differs between POSIX and Windows.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::cli {

enum class Stream { kOut, kErr };

// Writes UTF-8 text to standard output or standard error, unchanged (line feeds stay line feeds).
// On Windows a console gets the text through the wide console API; files and pipes get the bytes.
// Returns false when the text could not be written whole.
[[nodiscard]] bool Write(Stream stream, std::string_view utf8);

// True when a write to standard output failed with `error` (its errno) because its reader went
// away: EPIPE, or on Windows a pipe's ERROR_NO_DATA (which the C library reports as EINVAL).
[[nodiscard]] bool ReaderGone(int error);

// Pushes buffered output to the system. Returns false on a write error.
[[nodiscard]] bool Flush(Stream stream);

// Standard input for reading bytes unchanged (binary mode on Windows: no CR LF translation, no
// end at Ctrl-Z).
[[nodiscard]] std::FILE* BinaryStandardInput();

// True when the stream is an interactive terminal (a console on Windows).
[[nodiscard]] bool IsTerminal(Stream stream);

// Opens a file named in UTF-8 for reading bytes, or for appending text (created when missing);
// nullptr with errno set on failure.
[[nodiscard]] std::FILE* OpenForReading(const std::string& utf8_path);
[[nodiscard]] std::FILE* OpenForAppending(const std::string& utf8_path);

// True when standard output and standard error are both the same terminal.
[[nodiscard]] bool SameTerminal();

// From now on, SIGINT and SIGTERM (Ctrl+C, Ctrl+Break on Windows) no longer end the process: they
// are recorded, and InterruptSignal() returns the signal's number (0 while none came).
void WatchInterrupts();
[[nodiscard]] int InterruptSignal();

// Prepares the standard streams once at start-up (binary mode on Windows; on POSIX a write to a
// pipe without a reader fails with EPIPE instead of ending the process with SIGPIPE).
void InitConsole();

}  // namespace kestrel::cli
