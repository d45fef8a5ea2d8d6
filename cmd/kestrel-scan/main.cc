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

#include "batch/inputs.h"
#include "batch/messages.h"
#include "batch/path_filter.h"
#include "batch/process.h"
#include "batch/runner.h"
#include "console.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "report/display_text.h"
#include "spool.h"

namespace {

constexpr int kExitSafe = 0;
constexpr int kExitFindings = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;  // EX_USAGE
// The reader of standard output went away: the status a shell shows for SIGPIPE, on every platform.
constexpr int kExitReaderGone = 141;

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
  // A pager or `head` that has read enough is no failure to report.
  if (kestrel::cli::ReaderGone(error)) return kExitReaderGone;
  WriteAll(Stream::kErr,
           "kestrel-scan: " +
               (error != 0 ? kestrel::batch::Tr("cannot write to standard output: {0}",
                                                {std::strerror(error)})
                           : kestrel::batch::Tr("cannot write to standard output")) +
               "\n");
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  namespace cli = kestrel::cli;
  namespace batch = kestrel::batch;
  cli::InitConsole();

  cli::Parsed parsed = cli::ParseArguments(batch::Utf8Arguments(argc, argv));
  int write_error = 0;
  switch (parsed.action) {
    case cli::Parsed::Action::kHelp:
      return WriteOut(cli::UsageText(batch::KoreanMessages()), write_error)
                 ? kExitSafe
                 : WriteFailure(write_error);
    case cli::Parsed::Action::kVersion:
      return WriteOut("kestrel-scan " KESTREL_VERSION "\n", write_error)
                 ? kExitSafe
                 : WriteFailure(write_error);
    case cli::Parsed::Action::kUsageError:
      WriteAll(Stream::kErr, "kestrel-scan: " + kestrel::report::DisplayText(parsed.error) + "\n" +
                                 batch::Tr("Try 'kestrel-scan --help' for more information.") +
                                 "\n");
      return kExitUsage;
    case cli::Parsed::Action::kRun:
      break;
  }
  cli::Options& options = parsed.options;
  if (!options.yara.empty()) {
    // Rules that do not load are a usage error: the file, line and message.
    auto rules = kestrel::rules::RuleSet::Load(options.yara);
    if (!rules) {
      WriteAll(Stream::kErr, "kestrel-scan: --yara: " +
                                 kestrel::report::DisplayText(batch::Tr(rules.error().message())) +
                                 "\n");
      return kExitUsage;
    }
    options.yara_rules = std::make_shared<const kestrel::rules::RuleSet>(std::move(rules).value());
  }
  const auto start = std::chrono::steady_clock::now();

  const batch::PathFilter filter{options.includes, options.excludes};
  std::vector<std::string> operands = options.operands;
  // Paths from file lists come after the operands, and are judged by content like a walk's.
  std::vector<bool> listed(operands.size(), false);
  for (const std::string& list : options.file_lists) {
    std::FILE* f = nullptr;
    if (list == "-") {
      if (std::find(operands.begin(), operands.end(), "-") != operands.end()) {
        WriteAll(Stream::kErr,
                 "kestrel-scan: " + batch::Tr("standard input (\"-\") can be read only once") +
                     "\n" + batch::Tr("Try 'kestrel-scan --help' for more information.") + "\n");
        return kExitUsage;
      }
      f = cli::BinaryStandardInput();
    } else {
      f = cli::OpenForReading(list);
    }
    if (f == nullptr) {
      WriteAll(Stream::kErr,
               "kestrel-scan: " + kestrel::report::DisplayText(list) + ": " +
                   batch::Tr("cannot read the file list: {0}", {std::strerror(errno)}) + "\n");
      return kExitFailed;
    }
    for (std::string& path : batch::ReadFileList(f, options.null_separated)) {
      operands.push_back(std::move(path));
      listed.push_back(true);
    }
    if (list != "-") std::fclose(f);
  }
  std::vector<batch::Input> inputs;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    std::vector<batch::Input> expanded =
        batch::ExpandOperands({operands[i]}, options.recursive, options.follow_symlinks, filter);
    for (batch::Input& in : expanded) {
      // A listed "-" is a file of that name, not standard input.
      if (listed[i] && in.standard_input) in.standard_input = false;
      if (listed[i]) in.by_content = true;
      inputs.push_back(std::move(in));
    }
  }

  // Standard input is read to its end before any analysis starts.
  std::unique_ptr<cli::SpooledFile> spooled;
  for (batch::Input& in : inputs) {
    if (!in.standard_input) continue;
    auto s = cli::SpooledFile::Spool(cli::BinaryStandardInput());
    if (s) {
      spooled = std::move(s).value();
    } else {
      in.problem = s.error().message();
    }
  }

  unsigned jobs = options.jobs;
  // By default one job per processor the process may use, and never more jobs than files.
  if (jobs == 0) {
    jobs = static_cast<unsigned>(std::max<std::size_t>(
        1, std::min<std::size_t>(batch::ProcessorsAvailable(), inputs.size())));
  }
  // One place decides how many threads run: the jobs take the processors first, and each
  // analysis may keep busy what is left of them over the jobs (at least its own thread). With as
  // many jobs as processors no analysis starts a thread of its own.
  const unsigned threads_per_file = std::max(1u, batch::ProcessorsAvailable() / jobs);

  // The progress line shares no terminal with the reports: it would be cut into them.
  cli::Progress progress(
      options.progress && !options.quiet && cli::IsTerminal(Stream::kErr) && !cli::SameTerminal(),
      inputs.size());
  cli::WatchInterrupts();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, std::fclose);
  if (!options.log.empty()) {
    log.reset(cli::OpenForAppending(options.log));
    if (!log) {
      WriteAll(Stream::kErr, "kestrel-scan: " + kestrel::report::DisplayText(options.log) + ": " +
                                 batch::Tr("cannot open the log: {0}", {std::strerror(errno)}) +
                                 "\n");
      return kExitFailed;
    }
  }
  auto to_log = [&](std::string_view text) {
    if (log) (void)std::fwrite(text.data(), 1, text.size(), log.get());
  };
  bool writes_failed = false;
  std::size_t delivered = 0;
  const bool stdout_is_terminal = cli::IsTerminal(Stream::kOut);
  cli::Tally tally;
  bool write_failed = false;

  std::function<cli::FileResult(std::size_t)> work = [&](std::size_t i) {
    return cli::AnalyzeInput(inputs[i], options, spooled.get(), threads_per_file);
  };
  std::function<bool(std::size_t, cli::FileResult &&)> deliver = [&](std::size_t,
                                                                     cli::FileResult&& r) {
    tally.Add(r);
    ++delivered;
    if (r.quarantine_failed || r.extract_failed) writes_failed = true;
    progress.Done(r.bytes);
    to_log(r.out);
    if (options.quiet) return true;
    if (!r.err.empty()) {
      progress.Clear();
      WriteAll(Stream::kErr, r.err);
    }
    if (r.out.empty()) return true;
    if (stdout_is_terminal) progress.Clear();  // the report would start after the progress line
    if (!WriteOut(r.out, write_error)) {
      write_failed = true;
      return false;
    }
    // After an interrupt no further file is started; the one delivered was whole.
    return cli::InterruptSignal() == 0;
  };
  std::function<void()> idle = [&] { progress.Tick(); };

  batch::RunInOrder<cli::FileResult>(inputs.size(), jobs, work, deliver, idle);
  progress.Clear();

  if (write_failed) return WriteFailure(write_error);
  if (options.summary) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line = cli::SummaryLine(tally, seconds);
    WriteAll(Stream::kErr, line);
    to_log(line);
  }
  if (const int signal = cli::InterruptSignal(); signal != 0) {
    WriteAll(Stream::kErr,
             "kestrel-scan: " +
                 batch::Tr("interrupted after {0} of {1} files",
                           {std::to_string(delivered), std::to_string(inputs.size())}) +
                 "\n");
    return 128 + signal;
  }
  if (tally.danger + tally.caution > 0) return kExitFindings;
  if (tally.errors > 0 || writes_failed) return kExitFailed;
  return kExitSafe;
}
