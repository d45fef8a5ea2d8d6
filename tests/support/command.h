// Runs a program through the shell in tests, with its standard streams captured (POSIX only).
#pragma once

#include <string>
#include <vector>

namespace kestrel::testing {

struct CommandRun {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` (each quoted for the shell). Standard input is `stdin_from`, a shell
// redirection or a pipe put in front ("</dev/null", "cat x |"); standard output goes to a captured
// file unless `stdout_to` names another target ("/dev/full").
CommandRun RunCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_from = "</dev/null",
                      const std::string& stdout_to = "");

// The text quoted for a POSIX shell.
std::string ShellQuote(const std::string& s);

// The whole content of a file, or the empty text.
std::string ReadText(const std::string& path);

}  // namespace kestrel::testing
