// Inputs that a fuzz target once failed on, kept in fuzz/regressions/<target>/<name>: each named
// row gives the exact report that AnalyzeFile must write for it, from the size line on (the lines
// above it hold the date and the path). scripts/run-fuzzers.sh replays the same files under the
// sanitizers before fuzzing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "report/report.h"
#include "report/report_internal.h"
#include "support/test_files.h"

namespace kestrel::report {
namespace {

const std::filesystem::path kRegressions =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" /
    "regressions";

const std::string kDash(50, '-');

// The report from its seventh line (the size line) to its end.
std::string FromSizeLine(const std::string& report) {
  std::size_t at = 0;
  for (int line = 0; line < 6 && at != std::string::npos; ++line) {
    at = report.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? report : report.substr(at);
}

std::string Block(const std::string& name, const std::string& reason, const std::string& hex) {
  return kDash + "\n🚩 탐지 항목: " + name + "\n   - 위험도: CRITICAL\n   - 진단명: " + reason +
         "\n   - 증거 데이터(Hex): " + hex + "...\n";
}

const std::string kHiddenExecutable = "실행 파일(PE/DLL - MZ Header) 은닉 발견";
const std::string kCompressedExecutable = "압축 해제된 데이터 내부에서 실행 파일 발견";
const std::string kDanger =
    "[ 최종 판정 ]\n"
    "🔴 결과: [위험] 악성 코드가 의심되는 요소가 발견되었습니다.\n"
    "   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.\n";

struct Regression {
  std::string file;      // under fuzz/regressions
  std::string expected;  // the report from the size line on
};

std::vector<Regression> Regressions() {
  return {
      // fuzz_analyze: a ZIP entry name holding NUL and carriage-return bytes, printed escaped.
      // The fuzz target once wrongly took any carriage return in a report for a broken line end;
      // names are escaped now, and a report holds no carriage return at all.
      {"fuzz_analyze/zip-entry-name-with-carriage-return",
       "파일 크기: 1817 bytes\n파일 포맷: HWPX (Open XML / ZIP 기반)\n\n[ 상세 분석 결과 ]\n" +
           Block("BinData/mz.png", kHiddenExecutable, "4d5a90") +
           Block("BinData/zlib_mz.png", kCompressedExecutable, "4d5a20746869732070726f6772616d20") +
           Block("payl\\u{0000}\\u{000D}\\u{0000}.exe", kHiddenExecutable, "4d5a90") + kDash +
           "\n\n" + kDanger},
      // fuzz_zip: nested local headers whose inner stream reaches back before its start, for
      // entries with several amounts of history. The decodes with history were kept in a vector
      // that moved as it grew, while a pointer into it was still in use.
      {"fuzz_zip/zip-nested-history-decodes",
       "파일 크기: 605 bytes\n파일 포맷: HWPX (Open XML / ZIP 기반)\n\n[ 상세 분석 결과 ]\n"
       "- 특이사항 없음. (내부 스트림 검사 완료)\n[ 최종 판정 ]\n"
       "🟢 결과: [안전] 알려진 위협 요소가 발견되지 않았습니다.\n"},
      // fuzz_cfb: streams that start at different sectors of zlib streams running into one
      // shared stream; the one with two sizes reaches the cap only with its last byte. Finding
      // the least input that decides stopped short when a call filled the output just as the
      // input ran out, so the stream's own size was taken to end before the cap.
      {"fuzz_cfb/cfb-cap-reached-on-the-last-byte",
       "파일 크기: 16612 bytes\n파일 포맷: HWP (OLE / Compound File 기반)\n\n[ 상세 분석 결과 ]\n" +
           Block("BIN0001.bin", kCompressedExecutable, "4d5a4141414141414141414141414141") + kDash +
           "\n\n" + kDanger},
      // fuzz_deep: kept for the deep pass's own table (tests/deep/regressions_test.cc); the
      // default report of each is as plain as it looks.
      {"fuzz_deep/zip-opening-failure-text",
       "파일 크기: 15371 bytes\n파일 포맷: HWPX (Open XML / ZIP 기반)\n\n분석 중 오류 발생: "
       "unexpected EOF\n"},
      {"fuzz_deep/stream-without-a-name",
       "파일 크기: 23808 bytes\n파일 포맷: HWP (OLE / Compound File 기반)\n\n[ 상세 분석 결과 ]\n"
       "- 특이사항 없음. (내부 스트림 검사 완료)\n[ 최종 판정 ]\n"
       "🟢 결과: [안전] 알려진 위협 요소가 발견되지 않았습니다.\n"},
      // fuzz_xor_key: bytes that decode to a PE's first fields under a one-byte key but declare
      // no optional header (the encoded-PE search once confirmed them on those alone); no
      // document at all to the default report.
      {"fuzz_xor_key/window-shorter-than-the-fields-read",
       "파일 크기: 2454 bytes\n파일 포맷: HWP (OLE / Compound File 기반)\n\n"
       "분석 중 오류 발생: cfb: bad signature; 3617009582855835785\n"},
  };
}

TEST(HostileRegressions, EachKeptInputGivesItsReport) {
  for (const Regression& r : Regressions()) {
    SCOPED_TRACE(r.file);
    const std::filesystem::path path = kRegressions / r.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    const Analysis a = AnalyzeFileWith(path.string(), LocalTime{}, DefaultScanners());
    EXPECT_EQ(FromSizeLine(a.text), r.expected);
  }
}

TEST(HostileRegressions, EveryKeptInputHasARow) {
  std::set<std::string> named;
  for (const Regression& r : Regressions()) named.insert(r.file);
  for (const auto& path : testing::FilesUnder(kRegressions)) {
    const std::string relative = std::filesystem::relative(path, kRegressions).generic_string();
    EXPECT_TRUE(named.contains(relative)) << relative << " has no row in Regressions()";
  }
}

}  // namespace
}  // namespace kestrel::report
