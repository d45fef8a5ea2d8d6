#include "support/command.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "support/test_files.h"

namespace kestrel::testing {
namespace {

// kestrel-scan speaks the user's language; the tests that compare its English messages run it,
// and its code in process, with messages in English whatever the machine's locale. The tests of
// the Korean messages set the locale for their own runs.
const bool kEnglishMessages = [] {
#ifdef _WIN32
  return _putenv_s("LC_ALL", "C") == 0;
#else
  return setenv("LC_ALL", "C", 1) == 0;
#endif
}();

}  // namespace

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

CommandRun RunCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_from, const std::string& stdout_to) {
  (void)kEnglishMessages;
  TempDir io;
  const std::string out = (io.path() / "out").string();
  const std::string err = (io.path() / "err").string();
  std::string cmd;
  bool pipe = !stdin_from.empty() && stdin_from.back() == '|';
  if (pipe) cmd = stdin_from + " ";
  cmd += ShellQuote(program);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " >" + (stdout_to.empty() ? ShellQuote(out) : stdout_to) + " 2>" + ShellQuote(err);
  if (!pipe) cmd += " " + stdin_from;
  int raw = std::system(cmd.c_str());
  CommandRun r;
#ifndef _WIN32
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#else
  r.status = raw;
#endif
  r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

}  // namespace kestrel::testing
