// The analysis report: one file path in, the complete Korean report text out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detect.h"
#include "scan/error.h"
#include "scan/file.h"
#include "scan/scan.h"

namespace kestrel::report {

// A local date and time, as printed on the report's "분석 일시" line.
struct LocalTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
};

// The machine's local clock, now.
[[nodiscard]] LocalTime CurrentLocalTime();

// How the analysis of one file ended.
enum class Outcome {
  kSafe,     // verdict "안전"
  kCaution,  // verdict "주의"
  kDanger,   // verdict "위험"
  kFailed,   // no verdict: the file could not be opened or read, or its container not opened
};

// Bytes read from the start of a file to tell its format (and, for messages, what else it is).
inline constexpr std::size_t kHeadSize = 64;

// The container format, as told by the file's first two bytes.
enum class Format { kUnknown, kHwp, kHwpx };

// The limit of one file in the window, and kestrel-scan's default.
inline constexpr std::chrono::seconds kDefaultFileTimeout{60};

// The deep section's facts.
struct DeepAnalysis {
  Outcome outcome = Outcome::kFailed;             // kFailed: the deep pass ended in an error
  std::vector<detect::DetectionDetail> findings;  // as printed, in order; empty on a failure
  std::string error;  // kFailed only: the section's error line, without its line feed
  std::string cause;  // kFailed only: the deep pass's own message
  scan::ErrorCode code = scan::ErrorCode::kFormat;  // kFailed only: what kind of failure
  // Positions in Analysis::findings of the default findings that the deep section explains (it
  // opened the object behind each and found a known benign kind with nothing inside).
  std::vector<std::size_t> explained = {};
};

// One analysis: the report text and, for machine-readable output, the facts that it states.
struct Analysis {
  std::string text;  // the report; every line ends in one line feed, the last one included
  // AnalysisOptions::documents_only: the file is not a document and was not analysed; `text` is
  // empty, `size` and `head` are set, `outcome` is kSafe (nothing was found: nothing was judged).
  bool skipped = false;
  // The file's first bytes (up to kHeadSize), as read to tell its format.
  std::vector<std::uint8_t> head;
  Outcome outcome = Outcome::kFailed;
  Format format = Format::kUnknown;               // kUnknown when the first read failed
  std::optional<std::uint64_t> size;              // the file's size, when it could be obtained
  std::vector<detect::DetectionDetail> findings;  // as printed, in order; empty on a failure
  std::string error;  // kFailed only: the report's error line, without its line feed
  // kFailed only: the failure as the system or the scanner worded it ("open PATH: <message>",
  // "empty or shorter than 2 bytes", the scanner's error), for messages beyond the report.
  std::string cause;
  // kFailed only: what kind of failure it was (not found, permission, folder, read, format, ...).
  scan::ErrorCode code = scan::ErrorCode::kFormat;
  // kFailed only: the system's message alone ("Permission denied"), the limit in bytes for
  // kTooLarge, or `cause` when there is none.
  std::string detail;
  // Present when the deep section was asked for and the default analysis reached its verdict.
  std::optional<DeepAnalysis> deep;
  // The analysis ran past AnalysisOptions::file_timeout (outcome kFailed, code kTimedOut, its
  // own error line).
  bool timed_out = false;
  std::chrono::seconds timed_out_after{0};  // the limit it ran past
  // Streams or entries that the default walk could not read to their end, which its section
  // does not mention (with the deep section, a finding of that section says so).
  scan::Unread unread;
};

// What the report is asked to do beyond the default analysis.
struct AnalysisOptions {
  // Ends the report with a deep section: what deep::InspectDeep finds inside compressed streams,
  // UTF-16 text, embedded objects and every HWPX part, with its own verdict.
  bool deep = false;
  // Called with the analysed file itself, still open, and the finished analysis, once its format
  // is known (kestrel-scan takes the SHA-256 from it, and the copy it puts in quarantine). Every
  // step of the analysis reads this one open file, so what the report, the deep section and this
  // call see is one and the same file even when the path is replaced meanwhile.
  std::function<void(const scan::RandomAccessFile& file, const Analysis& analysis)> with_file = {};
  // Called with the open file once it is known to be analysed (its size and first bytes read),
  // before the scanners run; what it returns is called before the file is closed, on every path
  // (kestrel-scan digests a large file on a thread of its own meanwhile, and joins it there).
  std::function<std::function<void()>(const scan::RandomAccessFile& file)> on_open = {};
  // A file larger than this is not analysed: its report ends in an error line (code kTooLarge).
  std::optional<std::uint64_t> max_size = {};
  // Analyses only documents: a file whose first bytes are neither a compound file's signature
  // (D0 CF 11 E0 A1 B1 1A E1) nor "PK" is not analysed and gets no report (Analysis::skipped).
  // For walks of folders, where most files are not documents at all.
  bool documents_only = false;
  // How long the analysis of one file may take, from the start of the call; zero: no limit.
  // Every read of the file and every loop of the deep pass checks it: a file that takes longer
  // ends in a failure of its own (Analysis::timed_out) soon after, whatever it holds.
  std::chrono::seconds file_timeout{0};
  // How many threads one analysis may keep busy at once, the calling thread included. The HWPX
  // scanner analyses a large entry on a second thread while it reads the next one when this is 2
  // or more; nothing else starts a thread. A caller that runs several analyses at once passes
  // what its own scheduling leaves to each (kestrel-scan: the processors over its jobs); the
  // report is the same whatever the value.
  unsigned threads = 2;
};

// The overall verdict: without a deep section the default one; with one, the worst (danger, then
// caution, then a failure, then safe) of the deep verdict and of the default verdict, where the
// default verdict is the one its findings would give without those the deep section explains.
// What a file counts as in a batch (exit status, attention-only output, counts, JSON "overall").
[[nodiscard]] Outcome WorstOutcome(const Analysis& a);

// Analyses the file at `path` and returns its report. Never fails: every failure becomes text.
// The path is opened once; the size, the first bytes, the scanner of either container and the
// deep pass all read that one handle. A file that cannot be opened, or whose size or first two
// bytes cannot be read, gets the header (title, date, path) and its one error line, so that every
// report of a batch names its file. Only regular files are analysed: a folder, FIFO, socket or
// device gets the open-failure line at once. The file is only read, and it is closed on every path
// before returning. `now` is printed on the date line. The path, entry
// names, diagnoses and error messages are printed through DisplayText, so the report is valid
// UTF-8 whose only control character is the line feed that ends each line.
// With options.deep the report ends in the deep section.
[[nodiscard]] Analysis AnalyzeFileAt(const std::string& path, const LocalTime& now,
                                     const AnalysisOptions& options = {});

// AnalyzeFileAt over a file that is already open, such as a spooled standard input: `shown_path`
// is printed on the path line and `file` is only read.
[[nodiscard]] Analysis AnalyzeOpenFileAt(const std::string& shown_path,
                                         const scan::RandomAccessFile& file, const LocalTime& now,
                                         const AnalysisOptions& options = {});

// AnalyzeFileAt with the local time taken at the start of the call.
[[nodiscard]] std::string AnalyzeFile(const std::string& path);
[[nodiscard]] std::string AnalyzeFile(const std::string& path, const LocalTime& now);

// Appends one report to the text of a batch: the report, then two line feeds. The window's report
// area and the command-line tool both build their text this way, so they show the same bytes.
void AppendToBatch(std::string& batch, std::string_view report);

// The text that a drop of `paths` shows: every report in order, each followed by two line feeds.
// An empty list gives the empty text.
[[nodiscard]] std::string AnalyzeFiles(std::span<const std::string> paths);

}  // namespace kestrel::report
