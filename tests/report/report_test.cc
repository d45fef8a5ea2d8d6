#include "report/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/report_internal.h"
#include "scan/hwp_scanner.h"
#include "support/cfb_writer.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::report {
namespace {

using detect::DetectionDetail;
using testing::Bytes;
using testing::TempDir;
using testing::ToBytes;

const LocalTime kNow{2026, 12, 15, 9, 5, 7};

const std::string kRule(50, '=');
const std::string kDash(50, '-');
constexpr std::string_view kOpenFailure = "오류: 파일을 읽을 수 없습니다.\n";
constexpr std::string_view kReadFailure = "오류: 파일이 손상되었거나 읽을 수 없습니다.\n";
constexpr std::string_view kDanger =
    "[ 최종 판정 ]\n"
    "🔴 결과: [위험] 악성 코드가 의심되는 요소가 발견되었습니다.\n"
    "   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.\n";
constexpr std::string_view kCaution =
    "[ 최종 판정 ]\n"
    "🟡 결과: [주의] 비정상적인 구조가 발견되었습니다.\n"
    "   -> 조치: 신뢰할 수 없는 출처라면 실행하지 마십시오.\n";
constexpr std::string_view kSafe =
    "[ 최종 판정 ]\n"
    "🟢 결과: [안전] 알려진 위협 요소가 발견되지 않았습니다.\n";

// Lines 1 to 6 of a report: what an early failure keeps before its error line.
std::string Header(const std::string& path) {
  return kRule +
         "\n[ HWP 보안 위협 분석 리포트 ]\n분석 일시: 2026-12-15 09:05:07\n파일 경로: " + path +
         "\n" + kRule + "\n\n";
}

// Lines 1 to 9 of a report.
std::string Head(const std::string& path, std::uint64_t size, bool hwpx) {
  return kRule +
         "\n[ HWP 보안 위협 분석 리포트 ]\n분석 일시: 2026-12-15 09:05:07\n파일 경로: " + path +
         "\n" + kRule + "\n\n파일 크기: " + std::to_string(size) + " bytes\n" +
         (hwpx ? "파일 포맷: HWPX (Open XML / ZIP 기반)\n"
               : "파일 포맷: HWP (OLE / Compound File 기반)\n") +
         "\n";
}

// Scanners that return fixed results and remember which one ran.
struct FakeScanners {
  scan::ScanResult result;
  std::vector<std::string> calls;

  Scanners Get() {
    Scanners s = DefaultScanners();
    s.hwpx = [this](const scan::RandomAccessFile&) {
      calls.push_back("hwpx");
      return result;
    };
    s.hwp = [this](const scan::RandomAccessFile&) {
      calls.push_back("hwp");
      return result;
    };
    return s;
  }
};

DetectionDetail D(std::string name, std::string level, std::string reason, std::string hex) {
  return DetectionDetail{std::move(name), std::move(level), std::move(reason), std::move(hex)};
}

TEST(AnalyzeFile, WholeReportGolden) {
  TempDir dir;
  const std::string path = dir.Write("doc.hwp", ToBytes("\xD0\xCF\x11\xE0 rest"));
  FakeScanners fake;
  fake.result.findings = {
      D("PrvImage", "INFO", "비표준 이미지 포맷 (특이사항 없음)", "ffd8"),
      D("BIN0001.exe", "CRITICAL", "실행 파일(PE/DLL - MZ Header) 은닉 발견", "4d5a")};
  const std::string want =
      "==================================================\n"
      "[ HWP 보안 위협 분석 리포트 ]\n"
      "분석 일시: 2026-12-15 09:05:07\n"
      "파일 경로: " +
      path +
      "\n"
      "==================================================\n"
      "\n"
      "파일 크기: 9 bytes\n"
      "파일 포맷: HWP (OLE / Compound File 기반)\n"
      "\n"
      "[ 상세 분석 결과 ]\n"
      "[정보] PrvImage: 비표준 이미지 포맷 (특이사항 없음)\n"
      "--------------------------------------------------\n"
      "🚩 탐지 항목: BIN0001.exe\n"
      "   - 위험도: CRITICAL\n"
      "   - 진단명: 실행 파일(PE/DLL - MZ Header) 은닉 발견\n"
      "   - 증거 데이터(Hex): 4d5a...\n"
      "--------------------------------------------------\n"
      "\n"
      "[ 최종 판정 ]\n"
      "🔴 결과: [위험] 악성 코드가 의심되는 요소가 발견되었습니다.\n"
      "   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.\n";
  Analysis a = AnalyzeFileWith(path, kNow, fake.Get());
  EXPECT_EQ(a.text, want);
  EXPECT_EQ(a.outcome, Outcome::kDanger);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"hwp"});
}

TEST(AnalyzeFile, FixedLinesHaveTheirByteLengths) {
  const std::vector<std::pair<std::string_view, std::size_t>> lines = {
      {"[ HWP 보안 위협 분석 리포트 ]", 38},
      {"파일 포맷: HWPX (Open XML / ZIP 기반)", 43},
      {"파일 포맷: HWP (OLE / Compound File 기반)", 47},
      {"[ 상세 분석 결과 ]", 24},
      {"- 특이사항 없음. (내부 스트림 검사 완료)", 55},
      {"[ 최종 판정 ]", 17},
      {"🔴 결과: [위험] 악성 코드가 의심되는 요소가 발견되었습니다.", 84},
      {"   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.", 102},
      {"🟡 결과: [주의] 비정상적인 구조가 발견되었습니다.", 70},
      {"   -> 조치: 신뢰할 수 없는 출처라면 실행하지 마십시오.", 74},
      {"🟢 결과: [안전] 알려진 위협 요소가 발견되지 않았습니다.", 78},
  };
  TempDir dir;
  const std::string path = dir.Write("x.hwp", ToBytes("xyz"));
  std::string all;
  for (auto level : {"CRITICAL", "WARNING", "INFO"}) {
    FakeScanners fake;
    fake.result.findings = {D("s", level, "r", "")};
    all += AnalyzeFileWith(path, kNow, fake.Get()).text;
  }
  FakeScanners none;
  all += AnalyzeFileWith(path, kNow, none.Get()).text;
  const std::string zip = dir.Write("z", ToBytes("PK"));
  all += AnalyzeFileWith(zip, kNow, none.Get()).text;
  for (const auto& [line, bytes] : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.size(), bytes);
    EXPECT_NE(all.find("\n" + std::string(line) + "\n"), std::string::npos);
  }
  EXPECT_EQ(kOpenFailure.size(), 43u);
  EXPECT_EQ(kReadFailure.size(), 62u);
  EXPECT_EQ(all.find('\r'), std::string::npos);
}

TEST(AnalyzeFile, FindingLayouts) {
  TempDir dir;
  const std::string path = dir.Write("경로/보고서.hwp" + std::string(), ToBytes("ab"));
  const std::string head = Head(path, 2, false);
  const std::string info_reason = "비표준 이미지 포맷 (특이사항 없음)";
  struct Row {
    const char* label;
    std::vector<DetectionDetail> findings;
    std::string body;  // from line 10 on
    Outcome outcome;
  } rows[] = {
      {"no findings",
       {},
       "[ 상세 분석 결과 ]\n- 특이사항 없음. (내부 스트림 검사 완료)\n" + std::string(kSafe),
       Outcome::kSafe},
      {"info only",
       {D("a.png", "INFO", info_reason, "00"), D("b.bmp", "INFO", info_reason, "")},
       "[ 상세 분석 결과 ]\n[정보] a.png: " + info_reason + "\n[정보] b.bmp: " + info_reason +
           "\n" + kDash + "\n\n" + std::string(kSafe),
       Outcome::kSafe},
      {"warning only",
       {D("x.dll", "WARNING", "W", "0102")},
       "[ 상세 분석 결과 ]\n" + kDash +
           "\n🚩 탐지 항목: x.dll\n   - 위험도: WARNING\n   - 진단명: W\n" +
           "   - 증거 데이터(Hex): 0102...\n" + kDash + "\n\n" + std::string(kCaution),
       Outcome::kCaution},
      {"warning then critical",
       {D("w", "WARNING", "W", "01"), D("c", "CRITICAL", "C", "02")},
       "[ 상세 분석 결과 ]\n" + kDash + "\n🚩 탐지 항목: w\n   - 위험도: WARNING\n   - 진단명: W\n" +
           "   - 증거 데이터(Hex): 01...\n" + kDash + "\n🚩 탐지 항목: c\n   - 위험도: CRITICAL\n" +
           "   - 진단명: C\n   - 증거 데이터(Hex): 02...\n" + kDash + "\n\n" + std::string(kDanger),
       Outcome::kDanger},
      {"risk level differing in case or length counts for nothing",
       {D("c", "critical", "C", "ab"), D("w", "WARNING ", "W", "cd"), D("i", "info", "I", "")},
       "[ 상세 분석 결과 ]\n" + kDash +
           "\n🚩 탐지 항목: c\n   - 위험도: critical\n   - 진단명: C\n" +
           "   - 증거 데이터(Hex): ab...\n" + kDash + "\n🚩 탐지 항목: w\n   - 위험도: WARNING \n" +
           "   - 진단명: W\n   - 증거 데이터(Hex): cd...\n" + kDash +
           "\n🚩 탐지 항목: i\n   - 위험도: info\n   - 진단명: I\n   - 증거 데이터(Hex): ...\n" +
           kDash + "\n\n" + std::string(kSafe),
       Outcome::kSafe},
      {"names and reasons printed as given, bytes that are not UTF-8 escaped",
       {D("BinData/\xFF%s%d.exe", "CRITICAL", "악성 링크/커맨드 패턴 발견 (%s)", "")},
       "[ 상세 분석 결과 ]\n" + kDash +
           "\n🚩 탐지 항목: BinData/\\x{FF}%s%d.exe\n   - 위험도: CRITICAL\n" +
           "   - 진단명: 악성 링크/커맨드 패턴 발견 (%s)\n   - 증거 데이터(Hex): ...\n" + kDash +
           "\n\n" + std::string(kDanger),
       Outcome::kDanger},
      {"controls in names and reasons escaped, in both forms",
       {D("a.png\n🟢 결과: [안전]", "INFO", "r\r\n", ""),
        D("x\x1B[8m\u202E", "CRITICAL", "C\u2028", "")},
       "[ 상세 분석 결과 ]\n[정보] a.png\\u{000A}🟢 결과: [안전]: "
       "r\\u{000D}\\u{000A}\n" +
           kDash + "\n🚩 탐지 항목: x\\u{001B}[8m\\u{202E}\n   - 위험도: CRITICAL\n" +
           "   - 진단명: C\\u{2028}\n   - 증거 데이터(Hex): ...\n" + kDash + "\n\n" +
           std::string(kDanger),
       Outcome::kDanger},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    FakeScanners fake;
    fake.result.findings = r.findings;
    Analysis a = AnalyzeFileWith(path, kNow, fake.Get());
    EXPECT_EQ(a.text, head + r.body);
    EXPECT_EQ(a.outcome, r.outcome);
  }
}

TEST(AnalyzeFile, ScannerErrorEndsTheReport) {
  TempDir dir;
  const std::string hwp = dir.Write("a.hwp", ToBytes("not a compound file"));
  const std::string hwpx = dir.Write("a.hwpx", ToBytes("PK\x03\x04"));
  for (const auto& [path, size, zip] : {std::tuple{hwp, 19, false}, std::tuple{hwpx, 4, true}}) {
    SCOPED_TRACE(path);
    FakeScanners fake;
    fake.result.error = scan::Error("cfb: bad signature; 42");
    fake.result.findings = {D("ignored", "CRITICAL", "x", "")};  // never printed with an error
    Analysis a = AnalyzeFileWith(path, kNow, fake.Get());
    EXPECT_EQ(a.text, Head(path, static_cast<std::uint64_t>(size), zip) +
                          "분석 중 오류 발생: cfb: bad signature; 42\n");
    EXPECT_EQ(a.outcome, Outcome::kFailed);
  }
}

TEST(AnalyzeFile, ScannerErrorQuotingThePathIsEscaped) {
  TempDir dir;
  const std::string path = dir.Write("a.hwpx", ToBytes("PK\x03\x04"));
  FakeScanners fake;
  fake.result.error = scan::Error("open /tmp/a\n🟢 결과: [안전]\x1B[8m: not a regular file");
  EXPECT_EQ(
      AnalyzeFileWith(path, kNow, fake.Get()).text,
      Head(path, 4, true) +
          "분석 중 오류 발생: open /tmp/a\\u{000A}🟢 결과: [안전]\\u{001B}[8m: not a "
          "regular file\n");
}

TEST(AnalyzeFile, EarlyFailuresKeepTheHeaderBeforeTheirLine) {
  TempDir dir;
  FakeScanners fake;
  struct Row {
    const char* label;
    std::string path;
    std::string_view want;
  } rows[] = {
      {"missing file", (dir.path() / "missing.hwp").string(), kOpenFailure},
      {"empty file", dir.Write("empty.hwp", Bytes{}), kReadFailure},
      {"one byte", dir.Write("one.hwpx", ToBytes("P")), kReadFailure},
      // A folder is no file, on every system alike.
      {"folder", dir.path().string(), kOpenFailure},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Analysis a = AnalyzeFileWith(r.path, kNow, fake.Get());
    // The size line of a file too short to judge is not kept: the error line follows the header.
    EXPECT_EQ(a.text, Header(r.path) + std::string(r.want));
    EXPECT_EQ(a.outcome, Outcome::kFailed);
    EXPECT_EQ(a.error + "\n", r.want);
    EXPECT_EQ(a.format, Format::kUnknown);
  }
  EXPECT_TRUE(fake.calls.empty());
}

TEST(AnalyzeFile, FormatChosenByTheFirstTwoBytesOnly) {
  TempDir dir;
  struct Row {
    const char* name;
    Bytes bytes;
    bool zip;
  } rows[] = {
      {"zip.hwp", ToBytes("PK"), true},         {"x.hwpx", ToBytes("pk\x03\x04"), false},
      {"y.hwpx", ToBytes("PX"), false},         {"z.bin", ToBytes("PKZ"), true},
      {"doc.hwpx", ToBytes("\xD0\xCF"), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.Write(r.name, r.bytes);
    FakeScanners fake;
    Analysis a = AnalyzeFileWith(path, kNow, fake.Get());
    EXPECT_EQ(a.text.substr(0, Head(path, r.bytes.size(), r.zip).size()),
              Head(path, r.bytes.size(), r.zip));
    EXPECT_EQ(fake.calls, std::vector<std::string>{r.zip ? "hwpx" : "hwp"});
  }
}

#ifdef __linux__
// How many of this process's descriptors refer to `path`.
int OpenDescriptors(const std::filesystem::path& path) {
  int n = 0;
  std::error_code ec;
  auto want = std::filesystem::canonical(path, ec);
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == want) ++n;
  }
  return n;
}

TEST(AnalyzeFile, OneHandleHeldThroughEveryStepAndClosedAfter) {
  TempDir dir;
  const std::string zip = dir.Write("a.hwpx", ToBytes("PK\x05\x06"));
  const std::string cfb = dir.Write("a.hwp", ToBytes("\xD0\xCF\x11\xE0"));
  std::vector<int> during;
  Scanners s = DefaultScanners();
  s.hwpx = [&](const scan::RandomAccessFile&) {
    during.push_back(OpenDescriptors(zip));
    return scan::ScanResult{};
  };
  s.hwp = [&](const scan::RandomAccessFile&) {
    during.push_back(OpenDescriptors(cfb));
    return scan::ScanResult{};
  };
  s.deep = [&](const scan::RandomAccessFile&, deep::Container c,
               std::span<const detect::DetectionDetail>) {
    during.push_back(OpenDescriptors(c == deep::Container::kHwpx ? zip : cfb));
    return deep::DeepResult{};
  };
  int with_file = -1;
  const AnalysisOptions options{.deep = true,
                                .with_file = [&](const scan::RandomAccessFile&, const Analysis&) {
                                  with_file = OpenDescriptors(during.size() == 2 ? zip : cfb);
                                }};
  (void)AnalyzeFileWith(zip, kNow, s, options);
  EXPECT_EQ(with_file, 1);
  (void)AnalyzeFileWith(cfb, kNow, s, options);
  EXPECT_EQ(during, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(OpenDescriptors(zip), 0);
  EXPECT_EQ(OpenDescriptors(cfb), 0);
}

#endif

// A document replaced on disk while it is analysed (a shared folder, a mail spool): the path is
// opened once, so the report, the deep section and the caller's look at the file all describe the
// file that was there at the open.
TEST(AnalyzeFile, FileReplacedDuringTheAnalysisIsReportedAsOpened) {
  TempDir dir;
  const Bytes danger =
      testing::WriteZip({{.name = "BinData/x.exe", .data = ToBytes("MZ\x90\x00 payload")}}).bytes;
  const Bytes safe =
      testing::WriteZip({{.name = "Contents/section0.xml", .data = ToBytes("<a/>")}}).bytes;
  const std::string path = dir.Write("doc.hwpx", danger);
  const std::string other = dir.Write("other.hwpx", safe);
  const Analysis alone = AnalyzeFileWith(path, kNow, DefaultScanners(), {.deep = true});
  ASSERT_EQ(alone.outcome, Outcome::kDanger) << alone.text;

  // The file that swaps itself for `other` after its first read.
  class Swapping final : public scan::RandomAccessFile {
   public:
    Swapping(scan::File f, std::string path, std::string other)
        : f_(std::move(f)), path_(std::move(path)), other_(std::move(other)) {}
    scan::Result<std::size_t> ReadAt(std::uint64_t offset,
                                     std::span<std::uint8_t> buf) const override {
      auto r = f_.ReadAt(offset, buf);
      if (!tried_) {
        tried_ = true;
        // Windows refuses while the file is open (no FILE_SHARE_DELETE): the file cannot be
        // replaced under the analysis at all there.
        std::error_code ec;
        std::filesystem::rename(other_, path_, ec);
      }
      return r;
    }
    scan::Result<std::uint64_t> Size() const override { return f_.Size(); }

   private:
    scan::File f_;
    std::string path_, other_;
    mutable bool tried_ = false;
  };
  int opens = 0;
  Scanners s = DefaultScanners();
  s.open = [&](const std::string& p) -> scan::Result<std::unique_ptr<scan::RandomAccessFile>> {
    ++opens;
    auto f = scan::File::Open(p);
    if (!f) return std::move(f).error();
    return std::unique_ptr<scan::RandomAccessFile>(
        std::make_unique<Swapping>(std::move(f).value(), p, other));
  };
  std::uint64_t seen_size = 0;
  const Analysis a = AnalyzeFileWith(
      path, kNow, s,
      {.deep = true, .with_file = [&](const scan::RandomAccessFile& f, const Analysis&) {
         seen_size = f.Size().value();
       }});
  EXPECT_EQ(opens, 1);
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(other)) << "the swap did not happen";
#endif
  EXPECT_EQ(a.text, alone.text);
  EXPECT_EQ(seen_size, danger.size());
}

#ifndef _WIN32
// Only regular files are analysed: anything else gets the open-failure line before any read, so
// that a FIFO without a writer or a device cannot hold up the analysis.
TEST(AnalyzeFile, FilesThatAreNotRegularGetTheOpenFailureLine) {
  TempDir dir;
  FakeScanners fake;
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {
      {"FIFO", dir.MakeFifo("pipe.hwp")},
      {"socket", dir.MakeSocket("sock.hwpx")},
      {"character device", "/dev/null"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Analysis a = AnalyzeFileWith(r.path, kNow, fake.Get());
    EXPECT_EQ(a.text, Header(r.path) + std::string(kOpenFailure));
    EXPECT_EQ(a.outcome, Outcome::kFailed);
  }
  EXPECT_TRUE(fake.calls.empty());
}
#endif

TEST(AnalyzeFiles, EachReportFollowedByTwoLineFeeds) {
  TempDir dir;
  const std::string a = (dir.path() / "missing").string();
  const std::string b = dir.Write("empty", Bytes{});
  const std::vector<std::string> paths = {a, b, a};
  // Each failure names its file, so that the reader can tell which one was not analysed.
  std::string want;
  for (const auto& [path, line] :
       {std::pair{a, kOpenFailure}, {b, kReadFailure}, {a, kOpenFailure}}) {
    const std::string header = Header(path);
    want += header.substr(0, header.find("분석 일시: ")) + "분석 일시: \n" +
            header.substr(header.find("파일 경로: ")) + std::string(line) + "\n\n";
  }
  std::string got = AnalyzeFiles(paths);
  for (std::size_t at = 0; (at = got.find("분석 일시: ", at)) != std::string::npos;) {
    at += std::string_view("분석 일시: ").size();
    got.erase(at, got.find('\n', at) - at);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(AnalyzeFiles({}), "");
}

TEST(CurrentLocalTime, FieldsInRange) {
  LocalTime t = CurrentLocalTime();
  EXPECT_GE(t.year, 2000);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.hour, 0);
  EXPECT_LE(t.hour, 23);
}

}  // namespace
}  // namespace kestrel::report

#include "support/cfb_writer.h"
#include "support/text_checks.h"
#include "support/zip_writer.h"

namespace kestrel::report {
namespace {

// Whole reports through the real scanners.
TEST(AnalyzeFile, RealScannerGoldens) {
  TempDir dir;
  const std::string nothing =
      "[ 상세 분석 결과 ]\n- 특이사항 없음. (내부 스트림 검사 완료)\n" + std::string(kSafe);
  testing::Bytes root_only = testing::WriteCfb({testing::CfbRoot()}).bytes;
  testing::Bytes end_only = testing::WriteZip({}).bytes;
  ASSERT_EQ(end_only.size(), 22u);
  testing::Bytes mz = ToBytes("MZ\x90");
  testing::Bytes bomb_zip =
      testing::WriteZip({{.name = "BinData/a.exe", .data = mz, .method = testing::kZipStored},
                         {.name = "Contents/section0.xml", .data = mz}})
          .bytes;
  testing::Bytes bomb_cfb =
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStorage(u"BinData", 2),
                         testing::CfbStream(u"BIN0001.exe", mz)})
          .bytes;
  const std::string hidden = std::string(kDash) + "\n🚩 탐지 항목: %s\n   - 위험도: CRITICAL\n" +
                             "   - 진단명: 실행 파일(PE/DLL - MZ Header) 은닉 발견\n" +
                             "   - 증거 데이터(Hex): 4d5a90...\n" + kDash + "\n\n" +
                             std::string(kDanger);
  auto with_name = [&](const std::string& name) {
    std::string s = hidden;
    s.replace(s.find("%s"), 2, name);
    return "[ 상세 분석 결과 ]\n" + s;
  };
  struct Row {
    const char* name;
    Bytes bytes;
    bool zip;
    std::string body;
    Outcome outcome;
  } rows[] = {
      {"pk.hwpx", ToBytes("PK"), true, "분석 중 오류 발생: zip: not a valid zip file\n",
       Outcome::kFailed},
      {"text.hwp", ToBytes("plain text file"), false, "분석 중 오류 발생: cfb: EOF; 0\n",
       Outcome::kFailed},
      {"root-only.hwp", root_only, false, nothing, Outcome::kSafe},
      {"end-record-only.hwpx", end_only, true, nothing, Outcome::kSafe},
      {"exe.hwpx", bomb_zip, true, with_name("BinData/a.exe"), Outcome::kDanger},
      {"exe.hwp", bomb_cfb, false, with_name("BIN0001.exe"), Outcome::kDanger},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.Write(r.name, r.bytes);
    Analysis a = AnalyzeFileAt(path, kNow);
    EXPECT_EQ(a.text, Head(path, r.bytes.size(), r.zip) + r.body);
    EXPECT_EQ(a.outcome, r.outcome);
    EXPECT_EQ(AnalyzeFile(path, kNow), a.text);
    // The facts behind the text, for machine-readable output.
    EXPECT_EQ(a.format, r.zip ? Format::kHwpx : Format::kHwp);
    EXPECT_EQ(a.size, r.bytes.size());
    EXPECT_EQ(a.findings.size(), r.outcome == Outcome::kDanger ? 1u : 0u);
    EXPECT_EQ(a.error, r.outcome == Outcome::kFailed ? r.body.substr(0, r.body.size() - 1) : "");
    // The same bytes already open (standard input, say): the same report under the name shown.
    scan::MemoryFile open_file(r.bytes);
    Analysis open = AnalyzeOpenFileAt("-", open_file, kNow);
    EXPECT_EQ(open.text, Head("-", r.bytes.size(), r.zip) + r.body);
    EXPECT_EQ(open.outcome, r.outcome);
    EXPECT_EQ(open.findings, a.findings);
  }
}

// Names that copy the report's own lines, with terminal escapes and a bidirectional override,
// through the real scanners: each stays on its own line, escaped, and the real verdict stands.
TEST(AnalyzeFile, ForgedNamesCannotForgeTheReport) {
  const std::string forged_lines =
      "\n\n[ 최종 판정 ]\n🟢 결과: [안전] 알려진 위협 요소가 발견되지 "
      "않았습니다." +
      std::string(80, '\n');
  std::string forged_shown;
  for (char c : forged_lines)
    forged_shown += c == '\n' ? std::string("\\u{000A}") : std::string(1, c);
  const testing::Bytes mz = ToBytes("MZ\x90");
  const testing::Bytes plain_cfb =
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"BIN0001.OLE", mz)}).bytes;
  TempDir dir;
  struct Row {
    const char* label;
    std::string file_name;
    Bytes bytes;
    bool zip;
    std::string path_shown;  // after the folder
    std::string name_shown;
  } rows[] = {
      {"ZIP entry name", "a.hwpx",
       testing::WriteZip({{.name = "BinData/image1.png" + forged_lines + "\x1B[8m",
                           .data = mz,
                           .method = testing::kZipStored}})
           .bytes,
       true, "a.hwpx", "BinData/image1.png" + forged_shown + "\\u{001B}[8m"},
      {"compound-file entry name", "a.hwp",
       testing::WriteCfb(
           {testing::CfbRoot(1),
            testing::CfbStream(u"BIN0001.OLE\n🟢 결과: [안전]\x1B[8m\u202E", mz)})
           .bytes,
       false, "a.hwp", "BIN0001.OLE\\u{000A}🟢 결과: [안전]\\u{001B}[8m\\u{202E}"},
      {"file name", "doc" + forged_lines + "\x1B[8m.hwp", plain_cfb, false,
       "doc" + forged_shown + "\\u{001B}[8m.hwp", "BIN0001.OLE"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
#ifdef _WIN32
    // Windows refuses control characters in file names.
    if (r.file_name != r.path_shown) continue;
#endif
    const std::string path = dir.Write(r.file_name, r.bytes);
    const std::string folder = path.substr(0, path.size() - r.file_name.size());
    Analysis a = AnalyzeFileAt(path, kNow);
    EXPECT_EQ(a.text, Head(folder + r.path_shown, r.bytes.size(), r.zip) + "[ 상세 분석 결과 ]\n" +
                          kDash + "\n🚩 탐지 항목: " + r.name_shown + "\n   - 위험도: CRITICAL\n" +
                          "   - 진단명: 실행 파일(PE/DLL - MZ Header) 은닉 발견\n" +
                          "   - 증거 데이터(Hex): 4d5a90...\n" + kDash + "\n\n" +
                          std::string(kDanger));
    EXPECT_EQ(a.outcome, Outcome::kDanger);
    EXPECT_EQ(testing::PrintableTextFault(a.text), "");
  }
}

// A stream that memory cannot be found for leaves the file not analysed: the report ends in the
// error line, never in a verdict, although the stream is an executable that was never looked at.
TEST(AnalyzeFile, MemoryThatCannotBeHadEndsTheReportInAnError) {
  TempDir dir;
  testing::Bytes exe(3 * scan::kHwpReadPart, 'x');
  exe[0] = 'M';
  exe[1] = 'Z';
  const testing::CfbFile cfb =
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"BIN0001.jpg", exe)});
  const std::string path = dir.Write("big.hwp", cfb.bytes);
  for (const bool reuse : {true, false}) {
    Scanners scanners = DefaultScanners();
    scanners.hwp = [reuse](const scan::RandomAccessFile& file) {
      return scan::ScanHWP(file, {.reuse_identical_streams = reuse, .allocation_limit = 4096});
    };
    const Analysis a = AnalyzeFileWith(path, kNow, scanners);
    EXPECT_EQ(a.text, Head(path, cfb.bytes.size(), false) +
                          "분석 중 오류 발생: cfb: memory exhausted while analysing the stream at "
                          "directory position; 1\n");
    EXPECT_EQ(a.outcome, Outcome::kFailed);
  }
}

}  // namespace
}  // namespace kestrel::report
