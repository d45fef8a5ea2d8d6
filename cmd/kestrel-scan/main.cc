// kestrel-scan: writes the analysis report of each file named on the command line to standard
// output, exactly as the desktop window shows them after the same files are dropped on it; with
// options, walks folders, reads standard input, writes JSON Lines and analyses files in parallel.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "detect/detect.h"
#include "inputs.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "report/display_text.h"
#include "runner.h"
#include "spool.h"

namespace {

constexpr int kExitSafe = 0;
constexpr int kExitFindings = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;  // EX_USAGE

using kestrel::cli::Stream;

void WriteAll(Stream s, std::string_view text) { (void)kestrel::cli::Write(s, text); }

// Writes to standard output and pushes it out; on failure keeps errno for WriteFailure.
bool WriteOut(std::string_view text, int& error) {
  errno = 0;
  if (kestrel::cli::Write(Stream::kOut, text) && kestrel::cli::Flush(Stream::kOut)) return true;
  error = errno;
  return false;
}

int WriteFailure(int error) {
  std::string why = error != 0 ? std::string(": ") + std::strerror(error) : "";
  WriteAll(Stream::kErr, "kestrel-scan: cannot write to standard output" + why + "\n");
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  namespace cli = kestrel::cli;
  cli::InitConsole();

  cli::Parsed parsed = cli::ParseArguments(cli::Utf8Arguments(argc, argv));
  int write_error = 0;
  switch (parsed.action) {
    case cli::Parsed::Action::kHelp:
      return WriteOut(cli::UsageText(), write_error) ? kExitSafe : WriteFailure(write_error);
    case cli::Parsed::Action::kVersion:
      return WriteOut("kestrel-scan " KESTREL_VERSION "\n", write_error)
                 ? kExitSafe
                 : WriteFailure(write_error);
    case cli::Parsed::Action::kUsageError:
      WriteAll(Stream::kErr, "kestrel-scan: " + kestrel::report::DisplayText(parsed.error) + "\n\n");
      WriteAll(Stream::kErr, cli::UsageText());
      return kExitUsage;
    case cli::Parsed::Action::kRun:
      break;
  }
  const cli::Options& options = parsed.options;
  kestrel::detect::InitPatterns();
  const auto start = std::chrono::steady_clock::now();

  std::vector<cli::Input> inputs =
      cli::ExpandOperands(options.operands, options.recursive, options.follow_symlinks);

  // Standard input is read to its end before any analysis starts.
  std::unique_ptr<cli::SpooledFile> spooled;
  for (cli::Input& in : inputs) {
    if (!in.standard_input) continue;
    auto s = cli::SpooledFile::Spool(cli::BinaryStandardInput());
    if (s) {
      spooled = std::move(s).value();
    } else {
      in.problem = s.error().message();
    }
  }

  unsigned jobs = options.jobs;
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());

  cli::Progress progress(options.progress && !options.quiet && cli::IsTerminal(Stream::kErr),
                         inputs.size());
  const bool stdout_is_terminal = cli::IsTerminal(Stream::kOut);
  cli::Tally tally;
  bool write_failed = false;

  std::function<cli::FileResult(std::size_t)> work = [&](std::size_t i) {
    return cli::AnalyzeInput(inputs[i], options, spooled.get());
  };
  std::function<bool(std::size_t, cli::FileResult&&)> deliver = [&](std::size_t,
                                                                     cli::FileResult&& r) {
    tally.Add(r);
    progress.Done(r.bytes);
    if (options.quiet) return true;
    if (!r.err.empty()) {
      progress.Clear();
      WriteAll(Stream::kErr, r.err);
    }
    if (r.out.empty()) return true;
    if (stdout_is_terminal) progress.Clear();  // the report would start after the progress line
    if (WriteOut(r.out, write_error)) return true;
    write_failed = true;
    return false;
  };
  std::function<void()> idle = [&] { progress.Tick(); };

  cli::RunInOrder<cli::FileResult>(inputs.size(), jobs, work, deliver, idle);
  progress.Clear();

  if (write_failed) return WriteFailure(write_error);
  if (options.summary) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WriteAll(Stream::kErr, cli::SummaryLine(tally, seconds));
  }
  if (tally.danger + tally.caution > 0) return kExitFindings;
  if (tally.errors > 0) return kExitFailed;
  return kExitSafe;
}
