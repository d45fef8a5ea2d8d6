#include "output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "batch/messages.h"
#include "extract.h"
#include "quarantine.h"
#include "report/display_text.h"
#include "sha256.h"
#include "yara_checks.h"

namespace kestrel::cli {

using batch::Input;
using batch::Tr;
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

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > text.size() - i) return false;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// "path" as given when it is UTF-8 (JSON escapes what needs it), so that a program can open the
// file; else the report's escaped form, and "path_bytes" with the bytes in base64.
void PutPath(nlohmann::ordered_json& j, const std::string& path) {
  if (IsUtf8(path)) {
    j["path"] = path;
  } else {
    j["path"] = DisplayText(path);
    j["path_bytes"] = Base64(path);
  }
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

// The objects of the deep section, their texts as the document has them (JSON escapes what needs
// it; what is not UTF-8 is given in the report's escaped form).
nlohmann::ordered_json ObjectsJson(const std::vector<deep::DeepObject>& list) {
  nlohmann::ordered_json objects = nlohmann::ordered_json::array();
  const auto text = [](const std::string& s) { return IsUtf8(s) ? s : DisplayText(s); };
  for (const deep::DeepObject& o : list) {
    objects.push_back({{"path", text(o.path)},
                       {"name", text(o.name)},
                       {"kind", o.kind},
                       {"detail", text(o.detail)},
                       {"size", o.size},
                       {"whole", o.whole},
                       {"sha256", o.sha256}});
  }
  return objects;
}

// The indicators of the deep section, exact.
nlohmann::ordered_json IndicatorsJson(const std::vector<deep::DeepIndicator>& list) {
  nlohmann::ordered_json indicators = nlohmann::ordered_json::array();
  const auto text = [](const std::string& s) { return IsUtf8(s) ? s : DisplayText(s); };
  for (const deep::DeepIndicator& i : list) {
    indicators.push_back({{"kind", i.kind}, {"value", text(i.value)}, {"where", text(i.where)}});
  }
  return indicators;
}

}  // namespace

std::string JsonLine(const std::string& path, const report::Analysis& a,
                     const std::optional<std::string>& sha256, double seconds, bool deep,
                     const std::vector<YaraHit>* yara) {
  nlohmann::ordered_json j;
  j["schema"] = kJsonSchema;
  PutPath(j, path);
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
                   {"findings", FindingsJson(a.deep->findings)},
                   {"objects", ObjectsJson(a.deep->objects)},
                   {"objects_omitted", a.deep->objects_omitted},
                   {"indicators", IndicatorsJson(a.deep->indicators)},
                   {"indicators_omitted", a.deep->indicators_omitted}};
      if (yara != nullptr) {
        nlohmann::ordered_json hits = nlohmann::ordered_json::array();
        for (const YaraHit& h : *yara) {
          const auto text = [](const std::string& s) { return IsUtf8(s) ? s : DisplayText(s); };
          nlohmann::ordered_json tags = nlohmann::ordered_json::array();
          for (const std::string& t : h.match.tags) tags.push_back(text(t));
          hits.push_back(
              {{"path", text(h.path)},
               {"subject", h.subject},
               {"rule", text(h.match.rule)},
               {"tags", tags},
               {"description", text(h.match.description)},
               {"threat_level",
                h.match.threat_level ? nlohmann::ordered_json(*h.match.threat_level) : nullptr},
               {"level", h.match.Critical() ? "CRITICAL" : "WARNING"}});
        }
        j["deep"]["yara"] = hits;
      }
    } else {
      j["deep"] = nullptr;
    }
    j["overall"] = VerdictName(report::WorstOutcome(a));
  }
  j["seconds"] = static_cast<double>(static_cast<std::int64_t>(seconds * 1e6)) / 1e6;
  // Every text above is valid UTF-8 already; replacing stays as the last guard of the output.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string UnreadLine(const report::Analysis& a) {
  const bool hwpx = a.format == report::Format::kHwpx;
  const bool one = a.unread.count == 1;
  const std::string count = std::to_string(a.unread.count);
  const std::string why = Tr(DisplayText(a.unread.why));
  if (hwpx) {
    return Tr(one ? "{0} entry not analysed: {1}" : "{0} entries not analysed: {1}", {count, why});
  }
  return Tr(one ? "{0} stream not analysed: {1}" : "{0} streams not analysed: {1}", {count, why});
}

std::string FailureReason(const Input& input, const report::Analysis& a) {
  if (!input.problem.empty()) return input.problem;
  if (a.code == scan::ErrorCode::kTimedOut) {
    return Tr("timed out after {0} s", {std::to_string(a.timed_out_after.count())});
  }
  if (a.outcome != report::Outcome::kFailed && a.deep &&
      a.deep->outcome == report::Outcome::kFailed) {
    return Tr("deep inspection failed: {0}", {a.deep->cause});
  }
  if (a.format != report::Format::kUnknown) return Tr("cannot analyse: {0}", {a.cause});
  switch (a.code) {
    case scan::ErrorCode::kNotFound:
      return Tr("not found");
    case scan::ErrorCode::kIsFolder:
      return Tr("is a folder");
    case scan::ErrorCode::kNotRegularFile:
      return Tr("not a regular file");
    case scan::ErrorCode::kPermissionDenied:
    case scan::ErrorCode::kOpenFailed:
      return Tr("cannot open: {0}", {a.detail});
    case scan::ErrorCode::kReadFailed:
      return Tr("cannot read: {0}", {a.detail});
    case scan::ErrorCode::kTooLarge:
      return Tr("larger than the size limit ({0} bytes)", {a.detail});
    default:
      return Tr(a.cause);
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

std::string LooksLike(std::span<const std::uint8_t> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (text.starts_with("HWP Document File")) {
    return Tr("an HWP 3.x document (only HWP 5 and HWPX are read)");
  }
  if (text.starts_with("%PDF-")) return Tr("a PDF document");
  if (text.starts_with("\x89PNG") || text.starts_with("\xFF\xD8\xFF") || text.starts_with("GIF8")) {
    return Tr("an image");
  }
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' ||
                           rest.front() == '\n')) {
    rest.remove_prefix(1);
  }
  if (rest.starts_with("<MARKANY")) return Tr("a document wrapped by MarkAny DRM");
  if (rest.starts_with("<")) return Tr("XML or HTML text, as DRM wrappers write documents");
  if (head.empty()) return "";
  for (std::uint8_t b : head) {
    if (b < 0x20 && b != '\t' && b != '\r' && b != '\n') return "";
    if (b == 0x7F) return "";
  }
  return Tr("plain text");
}

namespace {

int LevelRank(std::string_view level) {
  if (level == detect::kCritical) return 3;
  if (level == detect::kWarning) return 2;
  return 1;
}

const char* KoreanVerdict(report::Outcome o) {
  switch (o) {
    case report::Outcome::kSafe:
      return "안전";
    case report::Outcome::kCaution:
      return "주의";
    case report::Outcome::kDanger:
      return "위험";
    case report::Outcome::kFailed:
      break;
  }
  return "오류";
}

}  // namespace

std::string BriefLine(const std::string& path, const report::Analysis& a, report::Outcome worst,
                      const std::string& failure) {
  std::string line = DisplayText(path) + ": " + KoreanVerdict(worst);
  if (worst == report::Outcome::kFailed) return line + " (" + DisplayText(failure) + ")";
  if (worst == report::Outcome::kSafe) return line;
  const detect::DetectionDetail* top = nullptr;
  // A default finding that the deep section explains is not what the verdict stands on.
  const std::vector<std::size_t> none;
  const std::vector<std::size_t>& explained = a.deep ? a.deep->explained : none;
  auto consider = [&](const std::vector<detect::DetectionDetail>& list, bool defaults) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const detect::DetectionDetail& d = list[i];
      if (defaults && std::find(explained.begin(), explained.end(), i) != explained.end()) continue;
      if (top == nullptr || LevelRank(d.RiskLevel) > LevelRank(top->RiskLevel)) top = &d;
    }
  };
  consider(a.findings, true);
  if (a.deep) consider(a.deep->findings, false);
  if (top != nullptr) line += " [" + DisplayText(top->StreamName) + "] " + DisplayText(top->Reason);
  return line;
}

// Files from this size on are digested beside their analysis, on a second thread.
constexpr std::uint64_t kParallelDigestFrom = std::uint64_t{4} << 20;

FileResult AnalyzeInput(const Input& input, const Options& options,
                        const scan::RandomAccessFile* standard_input, unsigned threads) {
  auto start = std::chrono::steady_clock::now();
  report::LocalTime now = report::CurrentLocalTime();
  report::Analysis a;
  std::optional<std::string> sha256;
  std::optional<QuarantineOutcome> quarantined;
  const QuarantineRequest quarantine{options.quarantine, options.quarantine_move};
  report::AnalysisOptions analysis{.deep = options.deep};
  analysis.file_timeout = options.file_timeout;
  analysis.documents_only = input.by_content && !options.all_files;
  analysis.max_size = options.max_filesize;
  analysis.threads = threads;
  Extractor extractor(options.extract, input.path);
  std::optional<YaraChecks> yara;
  if (options.yara_rules) {
    yara.emplace(*options.yara_rules, options.yara_timeout);
    yara->Install(analysis.deep_hooks);
  }
  if (!options.extract.empty()) {
    analysis.deep_hooks.on_object = [&extractor](const deep::DeepObject& o,
                                                 std::span<const std::uint8_t> bytes) {
      extractor.Take(o, bytes);
    };
  }
  // The digest and the quarantine copy are taken from the very file the analysis read. A large
  // file is digested on a thread of its own while it is analysed (the reads are positioned, so
  // both may read the one handle at once).
  std::thread digesting;
  auto join = [&digesting] {
    if (digesting.joinable()) digesting.join();
  };
  if (options.json) {
    analysis.on_open = [&](const scan::RandomAccessFile& file) -> std::function<void()> {
      auto size = file.Size();
      if (size && *size >= kParallelDigestFrom) {
        digesting = std::thread([&sha256, &file] { sha256 = Sha256Hex(file); });
      }
      return join;
    };
  }
  analysis.with_file = [&](const scan::RandomAccessFile& file, const report::Analysis& done) {
    const report::Outcome worst = report::WorstOutcome(done);
    const bool to_quarantine = !options.quarantine.empty() && !input.standard_input &&
                               (worst == report::Outcome::kDanger ||
                                (options.quarantine_caution && worst == report::Outcome::kCaution));
    join();
    if ((options.json || to_quarantine) && !sha256) sha256 = Sha256Hex(file);
    if (to_quarantine && sha256) quarantined = Quarantine(quarantine, input.path, file, *sha256);
  };
  if (input.standard_input) {
    static const scan::MemoryFile kNothing{std::span<const std::uint8_t>()};
    const scan::RandomAccessFile& file = standard_input != nullptr ? *standard_input : kNothing;
    a = report::AnalyzeOpenFileAt(input.path, file, now, analysis);
  } else {
    a = report::AnalyzeFileAt(input.path, now, analysis);
  }
  FileResult r;
  r.outcome = report::WorstOutcome(a);
  if (quarantined) {
    FinishQuarantine(quarantine, input.path, *sha256, VerdictName(r.outcome), *quarantined);
    if (!quarantined->error.empty()) {
      r.err += "kestrel-scan: " + DisplayText(input.path) + ": " +
               DisplayText(Tr("quarantine: {0}", {quarantined->error})) + "\n";
      r.quarantine_failed = true;
    }
  }
  if (!extractor.error().empty()) {
    r.err += "kestrel-scan: " + DisplayText(input.path) + ": " +
             DisplayText(Tr("extract: {0}", {extractor.error()})) + "\n";
    r.extract_failed = true;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!input.problem.empty() && a.outcome == report::Outcome::kFailed) a.code = input.problem_code;
  r.bytes = a.size.value_or(0);
  if (a.skipped) {
    r.skipped = true;
    if (options.json && !options.attention_only) {
      nlohmann::ordered_json j;
      j["schema"] = kJsonSchema;
      PutPath(j, input.path);
      j["skipped"] = "not-a-document";
      r.out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    return r;
  }
  std::string failure;
  if (r.outcome == report::Outcome::kFailed) {
    failure = FailureReason(input, a);
    if (a.format == report::Format::kHwp && a.code == scan::ErrorCode::kFormat) {
      const std::string kind = LooksLike(a.head);
      if (!kind.empty()) failure = Tr("{0} (looks like {1})", {failure, kind});
    }
    r.err += "kestrel-scan: " + DisplayText(input.path) + ": " + DisplayText(failure) + "\n";
  }
  if (a.unread.count > 0 && a.outcome != report::Outcome::kFailed) {
    r.err += "kestrel-scan: " + DisplayText(input.path) + ": " + UnreadLine(a) + "\n";
  }
  if (options.attention_only && r.outcome == report::Outcome::kSafe) return r;
  if (options.brief) {
    r.out = BriefLine(input.path, a, r.outcome, failure) + "\n";
  } else if (options.json) {
    r.out = JsonLine(input.path, a, sha256, seconds, options.deep, yara ? &yara->hits() : nullptr);
    r.out.push_back('\n');
  } else {
    report::AppendToBatch(r.out, a.text);
  }
  return r;
}

void Tally::Add(const FileResult& r) {
  ++files;
  if (r.skipped) {
    ++skipped;
    return;
  }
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
  const std::string skipped =
      t.skipped > 0 ? Tr(", {0} skipped (not HWP/HWPX documents)", {std::to_string(t.skipped)})
                    : "";
  char time[32];
  std::snprintf(time, sizeof time, "%.2f", seconds);
  const std::string form = std::string(t.files == 1 ? "1 file" : "{0} files") +
                           ": {1} danger, {2} caution, {3} safe, " +
                           (t.errors == 1 ? "1 error" : "{4} errors") + "{5}; {6} bytes in {7} s";
  return "kestrel-scan: " +
         Tr(form, {std::to_string(t.files), std::to_string(t.danger), std::to_string(t.caution),
                   std::to_string(t.safe), std::to_string(t.errors), skipped,
                   std::to_string(t.bytes), time}) +
         "\n";
}

}  // namespace kestrel::cli
