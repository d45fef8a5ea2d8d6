// The report's deep section: where it goes, its layout and verdict, and what a batch counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "report/report.h"
#include "report/report_internal.h"
#include "support/test_files.h"

namespace kestrel::report {
namespace {

using detect::DetectionDetail;
using testing::TempDir;
using testing::ToBytes;

const LocalTime kNow{2026, 12, 15, 9, 5, 7};

struct Fakes {
  scan::ScanResult scan;
  deep::DeepResult deep;
  std::vector<std::string> calls;

  Scanners Get() {
    Scanners s = DefaultScanners();
    s.hwpx = [this](const scan::RandomAccessFile&) {
      calls.push_back("hwpx");
      return scan;
    };
    s.hwp = [this](const scan::RandomAccessFile&) {
      calls.push_back("hwp");
      return scan;
    };
    s.deep = [this](const scan::RandomAccessFile& file, deep::Container c,
                    std::span<const detect::DetectionDetail>) {
      auto size = file.Size();
      calls.push_back(std::string(c == deep::Container::kHwp ? "deep-hwp:" : "deep-hwpx:") +
                      std::to_string(size ? *size : 0));
      return deep;
    };
    return s;
  }
};

// Everything after the default verdict's lines.
std::string AfterDefaultVerdict(const std::string& text) {
  std::size_t at = text.find("[ 최종 판정 ]\n");
  if (at == std::string::npos) return "";
  at = text.find("\n\n", at);
  return at == std::string::npos ? "" : text.substr(at + 1);
}

TEST(DeepSection, GoldenAfterTheDefaultVerdict) {
  TempDir dir;
  const std::string path = dir.Write("doc.hwp", ToBytes("\xD0\xCF\x11\xE0 rest"));
  Fakes fakes;
  fakes.scan.findings = {{"BIN0001.OLE", "WARNING", "알 수 없는 고밀도 데이터", "ec57"}};
  fakes.deep.findings = {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축)", "01000000"},
                         {"BIN0003.OLE \u203A Ole10Native \u203A payload.exe", "CRITICAL",
                          "실행 파일(PE/DLL - MZ Header) 은닉 발견", "4d5a9000"}};
  Analysis a = AnalyzeFileWith(path, kNow, fakes.Get(), {.deep = true});
  const std::string want =
      "[ 최종 판정 ]\n"
      "🟡 결과: [주의] 비정상적인 구조가 발견되었습니다.\n"
      "   -> 조치: 신뢰할 수 없는 출처라면 실행하지 마십시오.\n"
      "\n"
      "[ 심층 분석 결과 ]\n"
      "[정보] FileHeader: HWP 5.0.3.0 문서 (압축)\n"
      "--------------------------------------------------\n"
      "🚩 탐지 항목: BIN0003.OLE › Ole10Native › payload.exe\n"
      "   - 위험도: CRITICAL\n"
      "   - 진단명: 실행 파일(PE/DLL - MZ Header) 은닉 발견\n"
      "   - 증거 데이터(Hex): 4d5a9000...\n"
      "--------------------------------------------------\n"
      "\n"
      "[ 심층 판정 ]\n"
      "🔴 결과: [위험] 압축되거나 내장된 내용에서 악성 코드가 의심되는 요소가 발견되었습니다.\n"
      "   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.\n";
  ASSERT_NE(a.text.find(want), std::string::npos) << a.text;
  EXPECT_TRUE(a.text.ends_with(want));
  EXPECT_EQ(a.outcome, Outcome::kCaution);
  ASSERT_TRUE(a.deep);
  EXPECT_EQ(a.deep->outcome, Outcome::kDanger);
  EXPECT_EQ(a.deep->findings, fakes.deep.findings);
  EXPECT_EQ(WorstOutcome(a), Outcome::kDanger);
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"hwp", "deep-hwp:9"}));

  // Without the option the report is the default one, byte for byte, and the pass never runs.
  Fakes plain = fakes;
  plain.calls.clear();
  Analysis b = AnalyzeFileWith(path, kNow, plain.Get());
  EXPECT_EQ(a.text.substr(0, b.text.size()), b.text);
  EXPECT_EQ(AfterDefaultVerdict(b.text), "");
  EXPECT_FALSE(b.deep);
  EXPECT_EQ(plain.calls, std::vector<std::string>{"hwp"});
}

TEST(DeepSection, VerdictsAndTheirLines) {
  struct Row {
    std::vector<DetectionDetail> findings;
    Outcome outcome;
    std::string tail;
  } rows[] = {
      {{},
       Outcome::kSafe,
       "[ 심층 분석 결과 ]\n"
       "- 특이사항 없음. (압축 해제·내장 개체 검사 완료)\n"
       "[ 심층 판정 ]\n"
       "🟢 결과: [안전] 압축되거나 내장된 내용에서도 알려진 위협 요소가 발견되지 "
       "않았습니다.\n"},
      {{{"FileHeader", "INFO", "HWP 5.1.0.1 문서 (속성 없음)", ""}},
       Outcome::kSafe,
       "[정보] FileHeader: HWP 5.1.0.1 문서 (속성 없음)\n"
       "--------------------------------------------------\n"
       "\n"
       "[ 심층 판정 ]\n"
       "🟢 결과: [안전] 압축되거나 내장된 내용에서도 알려진 위협 요소가 발견되지 "
       "않았습니다.\n"},
      {{{"FileHeader", "WARNING", "암호가 설정된 문서라 본문과 내장 데이터를 검사할 수 없습니다",
         "03000000"}},
       Outcome::kCaution,
       "[ 심층 판정 ]\n"
       "🟡 결과: [주의] 압축되거나 내장된 내용에서 비정상적인 구조가 "
       "발견되었습니다.\n"
       "   -> 조치: 신뢰할 수 없는 출처라면 실행하지 마십시오.\n"},
  };
  TempDir dir;
  const std::string path = dir.Write("doc.hwpx", ToBytes("PK\x03\x04"));
  for (const Row& r : rows) {
    Fakes fakes;
    fakes.deep.findings = r.findings;
    Analysis a = AnalyzeFileWith(path, kNow, fakes.Get(), {.deep = true});
    ASSERT_TRUE(a.deep);
    EXPECT_EQ(a.deep->outcome, r.outcome);
    EXPECT_TRUE(a.text.ends_with(r.tail)) << a.text;
    EXPECT_EQ(WorstOutcome(a), r.outcome);  // the default verdict is safe
    // The ZIP package is opened again for the deep pass, after the default walk.
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"hwpx", "deep-hwpx:4"}));
  }
}

TEST(DeepSection, FailuresOfEitherPass) {
  TempDir dir;
  const std::string path = dir.Write("doc.hwp", ToBytes("\xD0\xCF\x11\xE0"));

  // The deep pass's error is the section's last line; the file then counts as not analysed unless
  // the default verdict is caution or danger.
  Fakes fakes;
  fakes.deep.error = scan::Error("deep: memory exhausted while inspecting BIN0001.OLE\x1b[8m");
  Analysis a = AnalyzeFileWith(path, kNow, fakes.Get(), {.deep = true});
  EXPECT_TRUE(a.text.ends_with(
      "\n\n[ 심층 분석 결과 ]\n"
      "심층 분석 중 오류 발생: deep: memory exhausted while inspecting BIN0001.OLE\\u{001B}[8m\n"))
      << a.text;
  ASSERT_TRUE(a.deep);
  EXPECT_EQ(a.deep->outcome, Outcome::kFailed);
  EXPECT_EQ(a.deep->cause, "deep: memory exhausted while inspecting BIN0001.OLE\x1b[8m");
  EXPECT_EQ(a.outcome, Outcome::kSafe);
  EXPECT_EQ(WorstOutcome(a), Outcome::kFailed);
  fakes.scan.findings = {{"x", "WARNING", "r", ""}};
  EXPECT_EQ(WorstOutcome(AnalyzeFileWith(path, kNow, fakes.Get(), {.deep = true})),
            Outcome::kCaution);

  // A default walk that fails ends the report before any deep section; the pass does not run.
  Fakes failing;
  failing.scan.error = scan::Error("cfb: not a compound file");
  Analysis b = AnalyzeFileWith(path, kNow, failing.Get(), {.deep = true});
  EXPECT_FALSE(b.deep);
  EXPECT_EQ(b.text.find("심층"), std::string::npos);
  EXPECT_EQ(failing.calls, std::vector<std::string>{"hwp"});

  // A ZIP package removed after the default walk: the deep pass reads the same open file.
  const std::string zip = dir.Write("gone.hwpx", ToBytes("PK\x03\x04"));
  Fakes vanishing;
  Scanners s = vanishing.Get();
  s.hwpx = [&](const scan::RandomAccessFile&) {
    std::error_code ec;  // Windows refuses while the file is open: nothing to remove there
    std::filesystem::remove(zip, ec);
    return scan::ScanResult{};
  };
  Analysis c = AnalyzeFileWith(zip, kNow, s, {.deep = true});
  ASSERT_TRUE(c.deep);
  EXPECT_EQ(c.deep->outcome, Outcome::kSafe);
  EXPECT_EQ(vanishing.calls, std::vector<std::string>{"deep-hwpx:4"});
}

TEST(WorstOutcome, DangerThenCautionThenFailureThenSafe) {
  const Outcome all[] = {Outcome::kSafe, Outcome::kFailed, Outcome::kCaution, Outcome::kDanger};
  for (int i = 0; i < 4; ++i) {
    Analysis plain;
    plain.outcome = all[i];
    EXPECT_EQ(WorstOutcome(plain), all[i]);
    for (int j = 0; j < 4; ++j) {
      Analysis a;
      a.outcome = all[i];
      a.deep = DeepAnalysis{all[j], {}, "", ""};
      EXPECT_EQ(WorstOutcome(a), all[std::max(i, j)]) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace kestrel::report
