// The overall verdict of a report with a deep section: the worst of the deep findings and of the
// default findings the deep section did not explain, with the default section left as it was;
// and on the real documents of the shared corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/report.h"
#include "report/report_internal.h"
#include "support/test_files.h"

namespace kestrel::report {
namespace {

using detect::DetectionDetail;

const DetectionDetail kDense{"BIN0001.OLE", "WARNING",
                             "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: 7.93)", "ec57"};
const DetectionDetail kEps{"BIN0002.eps", "CRITICAL", "EPS(PostScript) 취약점 벡터 발견", "2521"};
const DetectionDetail kImage{"BIN0003.bmp", "INFO", "비표준 이미지 포맷 (특이사항 없음)", "0000"};
const DetectionDetail kExplains{"BIN0001.OLE", "INFO", "기본 검사의 고밀도 데이터 경고 설명: …",
                                ""};
const DetectionDetail kDeepWarning{"FileHeader", "WARNING", "암호가 설정된 문서라 …", ""};
const DetectionDetail kDeepCritical{"BIN0004.ps", "CRITICAL", "PostScript 공격 코드 형태 발견: …",
                                    ""};

TEST(OverallOutcome, FollowsTheDeepFindingsAndTheDefaultOnesLeftUnexplained) {
  testing::TempDir dir;
  const std::string path = dir.Write("doc.hwp", testing::ToBytes("\xD0\xCF\x11\xE0 rest"));
  const struct {
    const char* name;
    std::vector<DetectionDetail> defaults;
    std::vector<DetectionDetail> deep;
    std::vector<std::size_t> explained;
    std::optional<std::string> deep_error;
    Outcome by_default, overall;
  } rows[] = {
      {"nothing anywhere", {}, {}, {}, {}, Outcome::kSafe, Outcome::kSafe},
      {"the one warning explained",
       {kDense},
       {kExplains},
       {0},
       {},
       Outcome::kCaution,
       Outcome::kSafe},
      {"the EPS finding explained, an image INFO left",
       {kImage, kEps},
       {},
       {1},
       {},
       Outcome::kDanger,
       Outcome::kSafe},
      {"one of two explained",
       {kDense, kEps},
       {kExplains},
       {0},
       {},
       Outcome::kDanger,
       Outcome::kDanger},
      {"nothing explained", {kDense}, {}, {}, {}, Outcome::kCaution, Outcome::kCaution},
      {"explained, but a deep warning",
       {kDense},
       {kExplains, kDeepWarning},
       {0},
       {},
       Outcome::kCaution,
       Outcome::kCaution},
      {"a deep critical over a safe default",
       {},
       {kDeepCritical},
       {},
       {},
       Outcome::kSafe,
       Outcome::kDanger},
      {"the deep pass failed over a safe default",
       {},
       {},
       {},
       "deep: memory exhausted",
       Outcome::kSafe,
       Outcome::kFailed},
      {"the deep pass failed over a warning",
       {kDense},
       {},
       {},
       "deep: memory exhausted",
       Outcome::kCaution,
       Outcome::kCaution},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scanners s = DefaultScanners();
    s.hwp = [&](const scan::RandomAccessFile&) {
      scan::ScanResult r;
      r.findings = row.defaults;
      return r;
    };
    std::vector<DetectionDetail> given;
    s.deep = [&](const scan::RandomAccessFile&, deep::Container,
                 std::span<const DetectionDetail> defaults) {
      given.assign(defaults.begin(), defaults.end());
      deep::DeepResult r;
      r.findings = row.deep;
      r.explained = row.explained;
      if (row.deep_error) r = deep::DeepResult{{}, scan::Error(*row.deep_error)};
      return r;
    };
    const Analysis plain = AnalyzeFileWith(path, LocalTime{}, s);
    const Analysis a = AnalyzeFileWith(path, LocalTime{}, s, {.deep = true});
    EXPECT_EQ(given, row.defaults);  // the deep pass is told the default findings
    EXPECT_EQ(a.outcome, row.by_default);
    EXPECT_EQ(WorstOutcome(a), row.overall);
    EXPECT_EQ(WorstOutcome(plain), row.by_default);
    // The default section stays byte for byte what it is without --deep.
    EXPECT_TRUE(a.text.starts_with(plain.text));
  }
}

TEST(OverallOutcome, TypicalCorpusDocumentsAreSafeOverall) {
  const std::filesystem::path corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " << KESTREL_CORPUS_DIR;
  std::size_t seen = 0;
  for (const auto& path : testing::FilesUnder(corpus)) {
    const std::string name = path.filename().string();
    if (!name.ends_with(".hwp") && !name.ends_with(".hwpx")) continue;
    SCOPED_TRACE(name);
    ++seen;
    const Analysis a = AnalyzeFileAt(path.string(), LocalTime{}, {.deep = true});
    Outcome expected = Outcome::kSafe;
    // What cannot be read cannot be called safe: the password and distribution documents are
    // caution overall; the DRM wrapper named .hwp is no compound file at all.
    if (name.find("password") != std::string::npos) expected = Outcome::kCaution;
    if (name.find("distribution") != std::string::npos) expected = Outcome::kCaution;
    if (name.find("1e79aae4") != std::string::npos) expected = Outcome::kFailed;
    EXPECT_EQ(WorstOutcome(a), expected);
    if (name.find("chateu") != std::string::npos) {
      // The chart's dense-data warning stands in the default section and is explained.
      EXPECT_EQ(a.outcome, Outcome::kCaution);
      ASSERT_TRUE(a.deep);
      EXPECT_EQ(a.deep->explained, std::vector<std::size_t>{0});
      EXPECT_NE(a.text.find("[정보] BIN0001.OLE: 기본 검사의 고밀도 데이터 경고 설명: 압축된 차트 "
                            "개체이며 내부에서 위협이 발견되지 않았습니다\n"),
                std::string::npos)
          << a.text;
    }
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace kestrel::report
