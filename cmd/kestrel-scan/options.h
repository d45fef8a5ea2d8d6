// kestrel-scan's command line: options and operands, in the usual forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"
#include "rules/rules.h"

namespace kestrel::cli {

struct Options {
  bool recursive = false;        // -r: walk folders
  bool follow_symlinks = false;  // -L: walk symbolic links to folders too
  bool deep = false;             // --deep: the report's deep section, and its verdict
  bool json = false;             // --json: JSON Lines instead of the report text
  bool attention_only = false;   // -i: only caution, danger and error reports
  bool quiet = false;            // -q: nothing per file; the exit status tells
  bool summary = false;          // --summary: counts on standard error at the end
  bool progress = true;          // --no-progress turns it off (it shows only on a terminal)
  unsigned jobs = 0;             // -j: files analysed at once; 0 = one per processor
  // --file-timeout: seconds one file may take, 0 for no limit
  std::chrono::seconds file_timeout = report::kDefaultFileTimeout;
  std::vector<std::string> operands;  // files and folders in order; "-" is standard input
  // -f: files that list one path a line (NUL-separated with -0); "-" is standard input.
  std::vector<std::string> file_lists;
  bool null_separated = false;  // -0: the lists' paths end in NUL instead of a line feed
  bool all_files = false;       // --all-files: analyse every file of a walk, not only documents
  std::vector<std::string> excludes;          // --exclude GLOB: files of walks that are left out
  std::vector<std::string> includes;          // --include GLOB: only these files of walks
  std::optional<std::uint64_t> max_filesize;  // --max-filesize: larger files are not analysed
  std::string log;                  // -l: also append everything standard output gets to this file
  bool brief = false;               // --brief: one line per file
  std::string quarantine;           // --move/--copy: the folder danger files go to
  bool quarantine_move = false;     // --move (else --copy)
  bool quarantine_caution = false;  // --quarantine-level caution: caution files too
  std::string extract;              // --extract: the folder the deep section's objects go to
  std::string yara;                 // --yara: a rule file, a folder of them, or compiled rules
  int yara_timeout = 5;             // --yara-timeout: seconds per object and rule scan
  // The rules of --yara, loaded by main before the run (shared read-only by every job).
  std::shared_ptr<const rules::RuleSet> yara_rules;
};

// What the command line asks for.
struct Parsed {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  Options options;
  std::string error;  // kUsageError: one line without line feed, such as "unknown option: -x"
};

// Parses the arguments after the program name. Short options may be bundled ("-rq") and take
// their value attached or as the next argument ("-j4", "-j 4"); long ones take it after "=" or as
// the next argument. "--" ends the options; "-" is an operand. Help and version win over every
// other argument read before them. Errors: an unknown option, a missing or invalid value, a value
// given to an option that takes none, "-" given twice, no operand at all.
[[nodiscard]] Parsed ParseArguments(const std::vector<std::string>& args);

// The text of --help, in Korean or in English.
[[nodiscard]] const char* UsageText(bool korean = false);

}  // namespace kestrel::cli
