// The time limit of one file: past it the analysis ends in a failure of its own, whichever part of
// the work it was in, and the report says so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "report/report.h"
#include "report/report_internal.h"
#include "support/hwp_builder.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::report {
namespace {

using testing::TempDir;

TEST(TimeLimit, FilePastItsLimitIsAFailureOfItsOwn) {
  TempDir dir;
  const std::string hwp =
      dir.Write("a.hwp", testing::BuildHwp({{u"BodyText", u"Section0", testing::ToBytes("text")}}));
  const std::string hwpx = dir.Write(
      "a.hwpx",
      testing::WriteZip({{.name = "BinData/a.bin", .data = testing::ToBytes("x")}}).bytes);
  const AnalysisOptions options{.deep = true, .file_timeout = std::chrono::seconds(7)};
  const std::string line =
      "분석 중 오류 발생: 파일당 분석 시간 제한(7초)을 넘어 분석을 중단했습니다\n";
  for (const std::string& path : {hwp, hwpx}) {
    SCOPED_TRACE(path);
    // A deadline already passed: every read fails from the start.
    const Deadline passed = std::chrono::steady_clock::now();
    const Analysis a = AnalyzeFileWith(path, LocalTime{}, DefaultScanners(passed), options, passed);
    EXPECT_TRUE(a.timed_out);
    EXPECT_EQ(a.outcome, Outcome::kFailed);
    EXPECT_EQ(a.cause, "timed out after 7 s");
    EXPECT_TRUE(a.text.ends_with(line)) << a.text;
    EXPECT_FALSE(a.deep);

    // Within the limit nothing changes.
    const Analysis in_time = AnalyzeFileAt(path, LocalTime{}, options);
    EXPECT_FALSE(in_time.timed_out);
    EXPECT_EQ(in_time.text, AnalyzeFileAt(path, LocalTime{}, {.deep = true}).text);
  }
}

}  // namespace
}  // namespace kestrel::report
