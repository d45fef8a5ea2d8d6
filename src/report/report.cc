#include "report/report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>

#include "deep/deep.h"
#include "deep/texts.h"
#include "detect/detect.h"
#include "report/display_text.h"
#include "report/report_internal.h"
#include "scan/file.h"
#include "scan/hwpx_scanner.h"
#include "scan/scan.h"

namespace kestrel::report {
namespace {

constexpr std::string_view kRule = "==================================================";
constexpr std::string_view kDash = "--------------------------------------------------";
constexpr std::string_view kTitle = "[ HWP 보안 위협 분석 리포트 ]";
constexpr std::string_view kFormatHwpx = "파일 포맷: HWPX (Open XML / ZIP 기반)";
constexpr std::string_view kFormatHwp = "파일 포맷: HWP (OLE / Compound File 기반)";
constexpr std::string_view kDetails = "[ 상세 분석 결과 ]";
constexpr std::string_view kNothingFound = "- 특이사항 없음. (내부 스트림 검사 완료)";
constexpr std::string_view kVerdictHeading = "[ 최종 판정 ]";
constexpr std::string_view kDanger = "🔴 결과: [위험] 악성 코드가 의심되는 요소가 발견되었습니다.";
constexpr std::string_view kDangerAction =
    "   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.";
constexpr std::string_view kCaution =
    "🟡 결과: [주의] 비정상적인 구조가 발견되었습니다.";
constexpr std::string_view kCautionAction =
    "   -> 조치: 신뢰할 수 없는 출처라면 실행하지 마십시오.";
constexpr std::string_view kSafe =
    "🟢 결과: [안전] 알려진 위협 요소가 발견되지 않았습니다.";
// The deep section.
constexpr std::string_view kDeepDetails = "[ 심층 분석 결과 ]";
constexpr std::string_view kDeepNothingFound = "- 특이사항 없음. (압축 해제·내장 개체 검사 완료)";
constexpr std::string_view kDeepVerdictHeading = "[ 심층 판정 ]";
constexpr std::string_view kDeepDanger =
    "🔴 결과: [위험] 압축되거나 내장된 내용에서 악성 코드가 의심되는 요소가 발견되었습니다.";
constexpr std::string_view kDeepCaution =
    "🟡 결과: [주의] 압축되거나 내장된 내용에서 비정상적인 구조가 "
    "발견되었습니다.";
constexpr std::string_view kDeepSafe =
    "🟢 결과: [안전] 압축되거나 내장된 내용에서도 알려진 위협 요소가 "
    "발견되지 "
    "않았습니다.";
constexpr std::string_view kDeepFailurePrefix = "심층 분석 중 오류 발생: ";
constexpr std::string_view kOpenFailure = "오류: 파일을 읽을 수 없습니다.\n";
constexpr std::string_view kReadFailure = "오류: 파일이 손상되었거나 읽을 수 없습니다.\n";

// A file that the deadline stopped: its reads fail from then on.
class TimedFile final : public scan::RandomAccessFile {
 public:
  TimedFile(std::unique_ptr<scan::RandomAccessFile> file, std::chrono::steady_clock::time_point at)
      : file_(std::move(file)), at_(at) {}
  scan::Result<std::size_t> ReadAt(std::uint64_t offset,
                                   std::span<std::uint8_t> buf) const override {
    if (std::chrono::steady_clock::now() >= at_) return scan::Error("time limit reached");
    return file_->ReadAt(offset, buf);
  }
  scan::Result<std::uint64_t> Size() const override { return file_->Size(); }

 private:
  std::unique_ptr<scan::RandomAccessFile> file_;
  std::chrono::steady_clock::time_point at_;
};

std::unique_ptr<scan::RandomAccessFile> Timed(std::unique_ptr<scan::RandomAccessFile> file,
                                              const Deadline& deadline) {
  if (!deadline) return file;
  return std::make_unique<TimedFile>(std::move(file), *deadline);
}

Deadline DeadlineOf(const AnalysisOptions& options) {
  if (options.file_timeout.count() <= 0) return std::nullopt;
  return std::chrono::steady_clock::now() + options.file_timeout;
}

bool Passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// The failure of a file that took longer than the limit: the report's heading, its size and
// format lines when known, then one error line.
std::string TimeoutLine(std::chrono::seconds limit) {
  return "분석 중 오류 발생: 파일당 분석 시간 제한(" + std::to_string(limit.count()) +
         "초)을 넘어 분석을 중단했습니다";
}

class Lines {
 public:
  void Add(std::string_view a = {}, std::string_view b = {}, std::string_view c = {}) {
    text_.append(a).append(b).append(c).push_back('\n');
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

std::string FormatTime(const LocalTime& t) {
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf.data();
}

// The texts of one findings section and its verdict.
struct SectionTexts {
  std::string_view details, nothing_found, verdict_heading, danger, caution, safe;
};
constexpr SectionTexts kDefaultSection{kDetails, kNothingFound, kVerdictHeading,
                                       kDanger,  kCaution,      kSafe};
constexpr SectionTexts kDeepSection{kDeepDetails, kDeepNothingFound, kDeepVerdictHeading,
                                    kDeepDanger,  kDeepCaution,      kDeepSafe};

// Writes the heading, the findings and the verdict of one section; returns the verdict.
Outcome AddSection(Lines& out, const SectionTexts& texts,
                   const std::vector<detect::DetectionDetail>& findings) {
  out.Add(texts.details);
  std::int64_t critical = 0;
  std::int64_t warning = 0;
  if (findings.empty()) {
    out.Add(texts.nothing_found);
  } else {
    for (const detect::DetectionDetail& d : findings) {
      if (d.RiskLevel == detect::kCritical) ++critical;
      if (d.RiskLevel == detect::kWarning) ++warning;
      // Entry names are the document's, as stored (the detector judged them so). A diagnosis
      // quotes at most a link match, made only of the pattern's own letters, or (deep section)
      // a hyperlink's target and text from the document; it is escaped all the same, so that no
      // wording can carry a control into the report.
      const std::string name = DisplayText(d.StreamName);
      const std::string reason = DisplayText(d.Reason);
      if (d.RiskLevel == detect::kInfo) {
        out.Add("[정보] ", name, ": " + reason);
      } else {
        out.Add(kDash);
        out.Add("🚩 탐지 항목: ", name);
        out.Add("   - 위험도: ", d.RiskLevel);
        out.Add("   - 진단명: ", reason);
        out.Add("   - 증거 데이터(Hex): ", d.HexDump, "...");
      }
    }
    out.Add(kDash);
    out.Add();
  }

  out.Add(texts.verdict_heading);
  if (critical > 0) {
    out.Add(texts.danger);
    out.Add(kDangerAction);
    return Outcome::kDanger;
  }
  if (warning > 0) {
    out.Add(texts.caution);
    out.Add(kCautionAction);
    return Outcome::kCaution;
  }
  out.Add(texts.safe);
  return Outcome::kSafe;
}

// The deep section, after the default verdict and one empty line.
DeepAnalysis AddDeepSection(Lines& out, deep::DeepResult result) {
  out.Add();
  DeepAnalysis deep;
  if (result.error) {
    out.Add(kDeepDetails);
    deep.error = std::string(kDeepFailurePrefix) + DisplayText(result.error->message());
    deep.cause = result.error->message();
    deep.code = result.error->code();
    out.Add(deep.error);
    return deep;
  }
  deep.outcome = AddSection(out, kDeepSection, result.findings);
  deep.findings = std::move(result.findings);
  deep.explained = std::move(result.explained);
  return deep;
}

int Rank(Outcome o) {
  switch (o) {
    case Outcome::kSafe:
      return 0;
    case Outcome::kFailed:
      return 1;
    case Outcome::kCaution:
      return 2;
    case Outcome::kDanger:
      return 3;
  }
  return 1;
}

}  // namespace

Outcome WorstOutcome(const Analysis& a) {
  if (!a.deep) return a.outcome;
  Outcome base = a.outcome;
  if (!a.deep->explained.empty()) {
    // The default verdict again, over the findings left unexplained.
    base = Outcome::kSafe;
    for (std::size_t i = 0; i < a.findings.size(); ++i) {
      const std::vector<std::size_t>& e = a.deep->explained;
      if (std::find(e.begin(), e.end(), i) != e.end()) continue;
      const std::string& level = a.findings[i].RiskLevel;
      if (level == detect::kCritical) base = Outcome::kDanger;
      if (level == detect::kWarning && base != Outcome::kDanger) base = Outcome::kCaution;
    }
  }
  return Rank(a.deep->outcome) > Rank(base) ? a.deep->outcome : base;
}

LocalTime CurrentLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Scanners DefaultScanners(Deadline deadline, unsigned threads) {
  return Scanners{
      [deadline](const std::string& path) -> scan::Result<std::unique_ptr<scan::RandomAccessFile>> {
        auto file = scan::File::Open(path);
        if (!file) return std::move(file).error();
        return Timed(std::make_unique<scan::File>(std::move(file).value()), deadline);
      },
      [threads](const scan::RandomAccessFile& file) {
        return scan::ScanHWPX(file, scan::ZipScanOptions{.threads = threads});
      },
      [](const scan::RandomAccessFile& file) { return scan::ScanHWP(file); },
      [deadline](const scan::RandomAccessFile& file, deep::Container container,
                 std::span<const detect::DetectionDetail> defaults) {
        deep::Limits limits;
        limits.deadline = deadline;
        return deep::InspectDeep(file, container, limits, defaults);
      }};
}

Analysis AnalyzeFileAt(const std::string& path, const LocalTime& now,
                       const AnalysisOptions& options) {
  static const Scanners kScanners = DefaultScanners();
  const Deadline deadline = DeadlineOf(options);
  if (!deadline && options.threads == AnalysisOptions{}.threads) {
    return AnalyzeFileWith(path, now, kScanners, options);
  }
  return AnalyzeFileWith(path, now, DefaultScanners(deadline, options.threads), options, deadline);
}

Analysis AnalyzeFileWith(const std::string& path, const LocalTime& now, const Scanners& scanners,
                         const AnalysisOptions& options, Deadline deadline) {
  Lines out;
  out.Add(kRule);
  out.Add(kTitle);
  out.Add("분석 일시: ", FormatTime(now));
  out.Add("파일 경로: ", DisplayText(path));
  out.Add(kRule);
  out.Add();

  std::optional<std::uint64_t> scanners_size;
  // An early failure keeps the header, so that every report in a batch names its file, and ends
  // in its one error line; that line, without the line feed, is also the error.
  const std::size_t header_size = out.text().size();
  auto early = [&out, header_size](std::string_view line, const scan::Error& cause) {
    Analysis a;
    a.text = std::move(out.text());
    a.text.resize(header_size);  // a size line written before the failure is not kept
    a.text.append(line);
    a.error = line.substr(0, line.size() - 1);
    a.cause = cause.message();
    a.code = cause.code();
    a.detail = cause.detail();
    return a;
  };

  // Past the deadline, whatever failed on the way is the deadline's doing.
  auto timed_out = [&](Format format) {
    const std::string line = TimeoutLine(options.file_timeout);
    out.Add(line);
    Analysis a;
    a.text = std::move(out.text());
    a.format = format;
    if (auto size = scanners_size) a.size = *size;
    a.error = line;
    a.cause = "timed out after " + std::to_string(options.file_timeout.count()) + " s";
    a.detail = a.cause;
    a.code = scan::ErrorCode::kTimedOut;
    a.timed_out = true;
    a.timed_out_after = options.file_timeout;
    return a;
  };

  auto opened = scanners.open(path);
  if (!opened) return early(kOpenFailure, opened.error());
  std::unique_ptr<scan::RandomAccessFile> handle = std::move(opened).value();
  // What on_open started ends before the file is closed, on every path.
  std::function<void()> finish;
  auto close = [&handle, &finish] {
    if (finish) std::exchange(finish, nullptr)();
    handle.reset();
  };
  const scan::RandomAccessFile& file = *handle;

  // A size that cannot be obtained ends the report like a failed first read.
  auto size = file.Size();
  if (!size) {
    close();
    return early(kReadFailure, size.error());
  }
  scanners_size = *size;
  out.Add("파일 크기: ", std::to_string(*size), " bytes");
  if (options.max_size && *size > *options.max_size) {
    close();
    const std::string line = "분석 중 오류 발생: 파일 크기가 제한(" +
                             std::to_string(*options.max_size) +
                             " bytes)을 넘어 분석하지 않았습니다";
    out.Add(line);
    Analysis a;
    a.text = std::move(out.text());
    a.size = *size;
    a.error = line;
    a.cause = "larger than the size limit (" + std::to_string(*options.max_size) + " bytes)";
    a.detail = std::to_string(*options.max_size);  // the limit, for callers' own wording
    a.code = scan::ErrorCode::kTooLarge;
    return a;
  }

  std::array<std::uint8_t, kHeadSize> probe{};
  auto got = file.ReadAt(0, probe);
  const std::size_t head_size = got ? std::min(*got, probe.size()) : 0;
  if (options.documents_only) {
    static constexpr std::array<std::uint8_t, 8> kCfbSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                                  0xA1, 0xB1, 0x1A, 0xE1};
    const bool cfb =
        head_size >= 8 && std::equal(kCfbSignature.begin(), kCfbSignature.end(), probe.begin());
    const bool zip = head_size >= 2 && probe[0] == 'P' && probe[1] == 'K';
    if (got && !cfb && !zip) {
      Analysis a;
      a.skipped = true;
      a.outcome = Outcome::kSafe;
      a.size = *size;
      a.head.assign(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(head_size));
      return a;
    }
  }
  if (!got || *got < 2) {
    if (Passed(deadline)) {
      close();
      return timed_out(Format::kUnknown);
    }
    Analysis a =
        early(kReadFailure, got ? scan::Error("empty or shorter than 2 bytes") : got.error());
    a.head.assign(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(head_size));
    close();
    return a;
  }
  std::vector<std::uint8_t> head(probe.begin(),
                                 probe.begin() + static_cast<std::ptrdiff_t>(head_size));

  if (options.on_open) finish = options.on_open(file);

  scan::ScanResult result;
  Format format = Format::kHwp;
  std::optional<deep::DeepResult> deep_result;
  const deep::Container container =
      probe[0] == 'P' && probe[1] == 'K' ? deep::Container::kHwpx : deep::Container::kHwp;
  if (container == deep::Container::kHwpx) {
    format = Format::kHwpx;
    out.Add(kFormatHwpx);
    out.Add();
    result = scanners.hwpx(file);
  } else {
    out.Add(kFormatHwp);
    out.Add();
    result = scanners.hwp(file);
  }
  if (options.deep && !result.error) {
    deep_result = scanners.deep(file, container, result.findings);
  }

  if (Passed(deadline)) return timed_out(format);

  if (result.error) {
    // The message may quote the path (a failed reopen or read names it).
    out.Add("분석 중 오류 발생: ", DisplayText(result.error->message()));
    Analysis a;
    a.text = std::move(out.text());
    a.format = format;
    a.size = *size;
    a.error = "분석 중 오류 발생: " + DisplayText(result.error->message());
    a.cause = result.error->message();
    a.code = result.error->code();
    a.detail = result.error->detail();
    a.head = std::move(head);
    if (options.with_file) options.with_file(file, a);
    close();
    return a;
  }

  Analysis a;
  a.outcome = AddSection(out, kDefaultSection, result.findings);
  if (deep_result && !deep_result->error && result.unread.count > 0 && format == Format::kHwp) {
    // The default section keeps its words; the deep one says what neither pass could read.
    // (The deep walk of a package says it of each entry itself.)
    deep_result->findings.insert(
        deep_result->findings.begin(),
        detect::DetectionDetail{result.unread.first, std::string(detect::kWarning),
                                deep::UnreadStreamsReason(result.unread.count, result.unread.first,
                                                          deep::UnreadWhy(result.unread.why)),
                                ""});
  }
  if (deep_result) a.deep = AddDeepSection(out, std::move(*deep_result));
  a.unread = std::move(result.unread);
  a.text = std::move(out.text());
  a.format = format;
  a.size = *size;
  a.findings = std::move(result.findings);
  a.head = std::move(head);
  if (options.with_file) options.with_file(file, a);
  close();
  return a;
}

Analysis AnalyzeOpenFileAt(const std::string& shown_path, const scan::RandomAccessFile& file,
                           const LocalTime& now, const AnalysisOptions& options) {
  // The report "opens" the file it is given; the caller keeps it.
  class Borrowed final : public scan::RandomAccessFile {
   public:
    explicit Borrowed(const scan::RandomAccessFile& f) : f_(f) {}
    scan::Result<std::size_t> ReadAt(std::uint64_t offset,
                                     std::span<std::uint8_t> buf) const override {
      return f_.ReadAt(offset, buf);
    }
    scan::Result<std::uint64_t> Size() const override { return f_.Size(); }

   private:
    const scan::RandomAccessFile& f_;
  };
  const Deadline deadline = DeadlineOf(options);
  Scanners scanners = DefaultScanners(deadline, options.threads);
  scanners.open = [&file, deadline](
                      const std::string&) -> scan::Result<std::unique_ptr<scan::RandomAccessFile>> {
    return Timed(std::make_unique<Borrowed>(file), deadline);
  };
  return AnalyzeFileWith(shown_path, now, scanners, options, deadline);
}

std::string AnalyzeFile(const std::string& path, const LocalTime& now) {
  return AnalyzeFileAt(path, now).text;
}

std::string AnalyzeFile(const std::string& path) {
  return AnalyzeFileAt(path, CurrentLocalTime()).text;
}

void AppendToBatch(std::string& batch, std::string_view report) {
  batch.append(report);
  batch.append("\n\n");
}

std::string AnalyzeFiles(std::span<const std::string> paths) {
  std::string text;
  for (const std::string& path : paths) {
    AppendToBatch(
        text, AnalyzeFileAt(path, CurrentLocalTime(), {.file_timeout = kDefaultFileTimeout}).text);
  }
  return text;
}

}  // namespace kestrel::report
