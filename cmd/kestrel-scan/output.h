// What kestrel-scan writes for one file, and the summary of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "options.h"
#include "report/report.h"
#include "scan/file.h"
#include "yara_checks.h"

namespace kestrel::cli {

// The version of the JSON Lines schema, written in every object as "schema". A new member keeps the
// version; a member that changes its meaning or disappears gives a new one.
inline constexpr const char* kJsonSchema = "kestrel-scan/1";

// One file analysed, with everything that is written for it.
struct FileResult {
  report::Outcome outcome = report::Outcome::kFailed;  // report::WorstOutcome of the analysis
  std::uint64_t bytes = 0;                             // the file's size, 0 when unknown
  std::string out;  // for standard output: the report and two line feeds, or a JSON line
  // For standard error: "kestrel-scan: PATH: REASON\n" on a failure, and a line of the same form
  // when streams or entries could not be read (UnreadLine).
  std::string err;
  bool skipped = false;            // not a document, found in a walk or a list: not analysed
  bool quarantine_failed = false;  // --move/--copy could not put the file in quarantine
  bool extract_failed = false;     // --extract could not write an object out
};

// Analyses one input and renders what the options ask for. `standard_input` is the spooled
// standard input (used only for an input that is standard input); `threads` is what the analysis
// may keep busy at once (report::AnalysisOptions::threads). Safe to call concurrently.
[[nodiscard]] FileResult AnalyzeInput(const batch::Input& input, const Options& options,
                                      const scan::RandomAccessFile* standard_input,
                                      unsigned threads);

// One JSON object, without line feed. Paths, names and texts pass through report::DisplayText, so
// the line is always valid UTF-8. `sha256` is null when the file could not be read whole. With
// `deep` the object has a "deep" member: the deep section's verdict, error and findings, or null
// when the default analysis did not reach its verdict.
// With `yara` (--yara), the deep member has "yara": each match's path, subject, rule, tags,
// description, threat_level and level.
[[nodiscard]] std::string JsonLine(const std::string& path, const report::Analysis& a,
                                   const std::optional<std::string>& sha256, double seconds,
                                   bool deep = false, const std::vector<YaraHit>* yara = nullptr);

// Why an analysis failed, for the line on standard error: "not found", "is a folder",
// "not a regular file", "cannot open: <system message>", the scanner's error, ...
[[nodiscard]] std::string FailureReason(const batch::Input& input, const report::Analysis& a);

// What the default walk could not read, for the line on standard error: "1 entry not analysed:
// CRC-32 mismatch", "3 streams not analysed: cut short" (the reason is the first one's).
[[nodiscard]] std::string UnreadLine(const report::Analysis& a);

// The JSON name of an error code: "not-found", "permission-denied", "is-a-folder",
// "not-a-regular-file", "open-failed", "read-failed", "format", "out-of-memory", "too-large",
// "timed-out".
[[nodiscard]] const char* ErrorCodeName(scan::ErrorCode code);

// What the first bytes of a file that is not a compound file look like, for the error line: "a PDF
// document", "plain text", ...; empty when they look like nothing known.
[[nodiscard]] std::string LooksLike(std::span<const std::uint8_t> head);

// The --brief line of one file, without line feed: "PATH: 위험|주의|안전|오류", then for danger and
// caution the worst finding (deep ones included) as " [ENTRY] REASON", for an error " (REASON)".
[[nodiscard]] std::string BriefLine(const std::string& path, const report::Analysis& a,
                                    report::Outcome worst, const std::string& failure);

// Counts of a run, for --summary.
struct Tally {
  std::uint64_t files = 0, danger = 0, caution = 0, safe = 0, errors = 0, bytes = 0, skipped = 0;
  void Add(const FileResult& r);
};

// "kestrel-scan: 12 files: 1 danger, 2 caution, 8 safe, 1 error; 73543 bytes in 0.41 s\n"
[[nodiscard]] std::string SummaryLine(const Tally& t, double seconds);

}  // namespace kestrel::cli
