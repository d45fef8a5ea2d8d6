// kestrel-scan: writes the analysis report of each file named on the command line to standard
// output, exactly as the desktop window shows them after the same files are dropped on it.
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "detect/detect.h"
#include "report/display_text.h"
#include "report/report.h"

namespace {

constexpr int kExitSafe = 0;
constexpr int kExitFindings = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;  // EX_USAGE

constexpr std::string_view kUsage =
    "usage: kestrel-scan FILE...\n"
    "\n"
    "Writes a static security report (Korean, UTF-8) for each HWP or HWPX file to standard "
    "output,\n"
    "each followed by two line feeds: the same text that the kestrel window shows for a drop.\n"
    "\n"
    "Exit status:\n"
    "  0   every file got the safe verdict\n"
    "  1   at least one file got the caution or danger verdict\n"
    "  2   no caution or danger verdict, but at least one file could not be analysed\n"
    "  64  no file given, or an unknown option\n"
    "\n"
    "Options:\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "  --          treat every later argument as a file name\n";

using kestrel::cli::Stream;

void WriteAll(Stream s, std::string_view text) { (void)kestrel::cli::Write(s, text); }

}  // namespace

int main(int argc, char** argv) {
  kestrel::cli::InitConsole();
  kestrel::detect::InitPatterns();

  std::vector<std::string> paths;
  bool options_done = false;
  for (const std::string& arg_text : kestrel::cli::Utf8Arguments(argc, argv)) {
    std::string_view arg = arg_text;
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--help") {
      WriteAll(Stream::kOut, kUsage);
      return kExitSafe;
    } else if (!options_done && arg == "--version") {
      WriteAll(Stream::kOut, "kestrel-scan " KESTREL_VERSION "\n");
      return kExitSafe;
    } else if (!options_done && arg.size() > 1 && arg.starts_with("--")) {
      WriteAll(Stream::kErr, "kestrel-scan: unknown option: ");
      // A file name taken for an option (a glob in a hostile folder) is echoed escaped, like
      // every name in a report.
      WriteAll(Stream::kErr, kestrel::report::DisplayText(arg));
      WriteAll(Stream::kErr, "\n\n");
      WriteAll(Stream::kErr, kUsage);
      return kExitUsage;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    WriteAll(Stream::kErr, kUsage);
    return kExitUsage;
  }

  bool findings = false;
  bool failed = false;
  for (const std::string& path : paths) {
    kestrel::report::Analysis a =
        kestrel::report::AnalyzeFileAt(path, kestrel::report::CurrentLocalTime());
    std::string chunk;
    kestrel::report::AppendToBatch(chunk, a.text);
    WriteAll(Stream::kOut, chunk);
    (void)kestrel::cli::Flush(Stream::kOut);
    switch (a.outcome) {
      case kestrel::report::Outcome::kSafe:
        break;
      case kestrel::report::Outcome::kCaution:
      case kestrel::report::Outcome::kDanger:
        findings = true;
        break;
      case kestrel::report::Outcome::kFailed:
        failed = true;
        break;
    }
  }
  if (findings) return kExitFindings;
  if (failed) return kExitFailed;
  return kExitSafe;
}
