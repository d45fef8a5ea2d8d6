#include "output.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "report/display_text.h"
#include "sha256.h"

namespace kestrel::cli {
namespace {

using report::DisplayText;

const char* VerdictName(report::Outcome o) {
  switch (o) {
    case report::Outcome::kSafe:
      return "safe";
    case report::Outcome::kCaution:
      return "caution";
    case report::Outcome::kDanger:
      return "danger";
    case report::Outcome::kFailed:
      break;
  }
  return "error";
}

nlohmann::ordered_json FindingsJson(const std::vector<detect::DetectionDetail>& list) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const detect::DetectionDetail& d : list) {
    findings.push_back({{"entry", DisplayText(d.StreamName)},
                        {"level", DisplayText(d.RiskLevel)},
                        {"reason", DisplayText(d.Reason)},
                        {"hex", DisplayText(d.HexDump)}});
  }
  return findings;
}

}  // namespace

std::string JsonLine(const std::string& path, const report::Analysis& a,
                     const std::optional<std::string>& sha256, double seconds, bool deep) {
  nlohmann::ordered_json j;
  j["schema"] = kJsonSchema;
  j["path"] = DisplayText(path);
  j["size"] = a.size ? nlohmann::ordered_json(*a.size) : nullptr;
  switch (a.format) {
    case report::Format::kHwp:
      j["format"] = "hwp";
      break;
    case report::Format::kHwpx:
      j["format"] = "hwpx";
      break;
    case report::Format::kUnknown:
      j["format"] = nullptr;
      break;
  }
  j["sha256"] = sha256 ? nlohmann::ordered_json(*sha256) : nullptr;
  j["verdict"] = VerdictName(a.outcome);
  j["error"] = a.outcome == report::Outcome::kFailed ? nlohmann::ordered_json(DisplayText(a.error))
                                                     : nullptr;
  j["error_code"] = a.outcome == report::Outcome::kFailed
                        ? nlohmann::ordered_json(ErrorCodeName(a.code))
                        : nullptr;
  j["findings"] = FindingsJson(a.findings);
  if (deep) {
    if (a.deep) {
      j["deep"] = {{"verdict", VerdictName(a.deep->outcome)},
                   {"error", a.deep->outcome == report::Outcome::kFailed
                                 ? nlohmann::ordered_json(DisplayText(a.deep->error))
                                 : nullptr},
                   {"findings", FindingsJson(a.deep->findings)}};
    } else {
      j["deep"] = nullptr;
    }
  }
  j["seconds"] = static_cast<double>(static_cast<std::int64_t>(seconds * 1e6)) / 1e6;
  // Every text above is valid UTF-8 already; replacing stays as the last guard of the output.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string FailureReason(const Input& input, const report::Analysis& a) {
  if (!input.problem.empty()) return input.problem;
  if (a.outcome != report::Outcome::kFailed && a.deep &&
      a.deep->outcome == report::Outcome::kFailed) {
    return "deep inspection failed: " + a.deep->cause;
  }
  if (a.format != report::Format::kUnknown) return "cannot analyse: " + a.cause;
  switch (a.code) {
    case scan::ErrorCode::kNotFound:
      return "not found";
    case scan::ErrorCode::kIsFolder:
      return "is a folder";
    case scan::ErrorCode::kNotRegularFile:
      return "not a regular file";
    case scan::ErrorCode::kPermissionDenied:
    case scan::ErrorCode::kOpenFailed:
      return "cannot open: " + a.detail;
    case scan::ErrorCode::kReadFailed:
      return "cannot read: " + a.detail;
    default:
      return a.cause;
  }
}

const char* ErrorCodeName(scan::ErrorCode code) {
  switch (code) {
    case scan::ErrorCode::kFormat:
      return "format";
    case scan::ErrorCode::kNotFound:
      return "not-found";
    case scan::ErrorCode::kPermissionDenied:
      return "permission-denied";
    case scan::ErrorCode::kIsFolder:
      return "is-a-folder";
    case scan::ErrorCode::kNotRegularFile:
      return "not-a-regular-file";
    case scan::ErrorCode::kOpenFailed:
      return "open-failed";
    case scan::ErrorCode::kReadFailed:
      return "read-failed";
    case scan::ErrorCode::kOutOfMemory:
      return "out-of-memory";
    case scan::ErrorCode::kTooLarge:
      return "too-large";
    case scan::ErrorCode::kTimedOut:
      return "timed-out";
  }
  return "format";
}

FileResult AnalyzeInput(const Input& input, const Options& options,
                        const scan::RandomAccessFile* standard_input) {
  auto start = std::chrono::steady_clock::now();
  report::LocalTime now = report::CurrentLocalTime();
  report::Analysis a;
  std::optional<std::string> sha256;
  // The digest is taken from the very file the analysis read, before it is closed.
  report::AnalysisOptions analysis{.deep = options.deep};
  if (options.json) {
    analysis.with_file = [&sha256](const scan::RandomAccessFile& file) {
      sha256 = Sha256Hex(file);
    };
  }
  if (input.standard_input) {
    static const scan::MemoryFile kNothing{std::span<const std::uint8_t>()};
    const scan::RandomAccessFile& file = standard_input != nullptr ? *standard_input : kNothing;
    a = report::AnalyzeOpenFileAt(input.path, file, now, analysis);
  } else {
    a = report::AnalyzeFileAt(input.path, now, analysis);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!input.problem.empty() && a.outcome == report::Outcome::kFailed) a.code = input.problem_code;
  FileResult r;
  r.outcome = report::WorstOutcome(a);
  r.bytes = a.size.value_or(0);
  if (r.outcome == report::Outcome::kFailed) {
    r.err = "kestrel-scan: " + DisplayText(input.path) + ": " +
            DisplayText(FailureReason(input, a)) + "\n";
  }
  if (options.attention_only && r.outcome == report::Outcome::kSafe) return r;
  if (options.json) {
    r.out = JsonLine(input.path, a, sha256, seconds, options.deep);
    r.out.push_back('\n');
  } else {
    report::AppendToBatch(r.out, a.text);
  }
  return r;
}

void Tally::Add(const FileResult& r) {
  ++files;
  bytes += r.bytes;
  switch (r.outcome) {
    case report::Outcome::kSafe:
      ++safe;
      break;
    case report::Outcome::kCaution:
      ++caution;
      break;
    case report::Outcome::kDanger:
      ++danger;
      break;
    case report::Outcome::kFailed:
      ++errors;
      break;
  }
}

std::string SummaryLine(const Tally& t, double seconds) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "kestrel-scan: %llu %s: %llu danger, %llu caution, %llu safe, %llu %s; %llu bytes "
                "in %.2f s\n",
                static_cast<unsigned long long>(t.files), t.files == 1 ? "file" : "files",
                static_cast<unsigned long long>(t.danger),
                static_cast<unsigned long long>(t.caution), static_cast<unsigned long long>(t.safe),
                static_cast<unsigned long long>(t.errors), t.errors == 1 ? "error" : "errors",
                static_cast<unsigned long long>(t.bytes), seconds);
  return buf;
}

}  // namespace kestrel::cli
