// The --brief line names the worst finding the verdict stands on: a default finding that the deep
// section explains is not one of them.
#include <gtest/gtest.h>

#include "output.h"

namespace kestrel::cli {
namespace {

TEST(BriefLine, LeavesOutTheDefaultFindingsTheDeepSectionExplains) {
  report::Analysis a;
  a.outcome = report::Outcome::kCaution;
  a.findings = {
      {"BIN0001.OLE", "WARNING", "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: 7.93)", ""}};
  report::DeepAnalysis deep;
  deep.outcome = report::Outcome::kCaution;
  deep.findings = {{"FileHeader", "WARNING",
                    "암호가 설정된 문서라 본문과 내장 데이터를 검사할 수 없습니다", ""}};
  a.deep = deep;
  // Unexplained, the first finding of the worst level is the default one.
  EXPECT_EQ(BriefLine("a.hwp", a, report::WorstOutcome(a), ""),
            "a.hwp: 주의 [BIN0001.OLE] 알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: 7.93)");
  a.deep->explained = {0};
  EXPECT_EQ(
      BriefLine("a.hwp", a, report::WorstOutcome(a), ""),
      "a.hwp: 주의 [FileHeader] 암호가 설정된 문서라 본문과 내장 데이터를 검사할 수 없습니다");
  a.deep->findings.clear();
  a.deep->outcome = report::Outcome::kSafe;
  EXPECT_EQ(BriefLine("a.hwp", a, report::WorstOutcome(a), ""), "a.hwp: 안전");
}

}  // namespace
}  // namespace kestrel::cli
