// The real documents of the shared corpus (see its README.md), each with the verdict and the
// findings its report must give: the document the word processor typically saves comes out safe,
// the DRM wrapper that is named .hwp fails cleanly on its signature, the embedded chart is dense
// data, images that are not what their names say are only noted. Skips when the corpus is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "detect/detect.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "support/test_files.h"

namespace kestrel::detect {
void PrintTo(const DetectionDetail& d, std::ostream* os) {
  *os << "{" << d.StreamName << ", " << d.RiskLevel << ", " << d.Reason << ", " << d.HexDump << "}";
}
}  // namespace kestrel::detect

namespace kestrel::report {
namespace {

using detect::DetectionDetail;

constexpr char kNonStandardImage[] = "비표준 이미지 포맷 (특이사항 없음)";

DetectionDetail NonStandardImage(const char* stream, const char* hex) {
  return {stream, "INFO", kNonStandardImage, hex};
}

struct Expected {
  Outcome outcome;
  std::vector<DetectionDetail> findings;
  std::optional<std::string> error;  // the text after "분석 중 오류 발생: "
};

Expected Safe(std::vector<DetectionDetail> findings = {}) {
  return {Outcome::kSafe, std::move(findings), std::nullopt};
}
Expected Caution(std::vector<DetectionDetail> findings) {
  return {Outcome::kCaution, std::move(findings), std::nullopt};
}
Expected Failed(std::string error) { return {Outcome::kFailed, {}, std::move(error)}; }

// Every document of the corpus, by its path under the corpus folder.
std::map<std::string, Expected> Table() {
  return {
      // Images kept deflated in the document (raw Deflate, which the inflate probe does not
      // read): no signature shows in their bytes, so they are only noted.
      {"hwp/hwpjs_basicsReport_6458ad26.hwp",
       Safe({NonStandardImage("BIN0001.bmp", "72f2fdb68b010ccc80580388ef02b107"),
             NonStandardImage("BIN0002.bmp", "72f29d65ca00066640ac01c42e40ec0c"),
             NonStandardImage("BIN0003.bmp", "72f29d76898b0104cc80580388e59881"),
             NonStandardImage("BIN0003.jpg", "9c95675493d9d6c79fe4490835104890")})},
      // The typical document, the baseline that must come out safe.
      {"hwp/hwplib_02-010000000000021103_70673c07.hwp", Safe()},
      // A MarkAny DocumentSafer wrapper named .hwp: no compound file, a clean failure that names
      // the signature it found ("<MARKANY" read as a little-endian number).
      {"hwp/hwplib_02-010000000000147207_1e79aae4.hwp",
       Failed("cfb: bad signature; 6435152709317381436")},
      {"hwp/hwplib_distribution_76377f4c.hwp", Safe()},
      {"hwp/hwplib_source_516f376b.hwp", Safe()},
      // The embedded OLE chart is compressed data with nothing to tell what it is: dense data.
      {"hwp/hwplib_test-chateu_7cba50f5.hwp",
       Caution(
           {{"BIN0001.OLE", "WARNING", "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: 7.93)",
             "ec574d6c5455143e777e4a7fa6d399c2"}})},
      {"hwp/hwplib_test-ole_df4ea013.hwp", Safe()},
      {"hwp/hwplib_test-target-add-paragraph_b2db2ead.hwp", Safe()},
      // Encrypted streams: the image's bytes no longer carry its signature.
      {"hwp/pyhwp_password-12345_e86aac42.hwp",
       Safe({NonStandardImage("BIN0001.png", "77139072a992e50bf989a38702509a52")})},
      {"hwpx/hwpxlib_error-20230426-HwpxTest1_162d89ce.hwpx", Safe()},
      {"hwpx/hwpxlib_error-20240626-no-manifest_7ab3a6c9.hwpx", Safe()},
      {"hwpx/hwpxlib_error-20241104-mot_69aae287.hwpx", Safe()},
      // The only real script code of the corpus is harmless.
      {"hwpx/hwpxlib_reader-writer-SimpleComboBox_bb8b3d1f.hwpx", Safe()},
      // 46:1 deflated OLE object: a high ratio is no finding.
      {"hwpx/hwpxlib_reader-writer-SimpleOLE_bc4a7620.hwpx", Safe()},
      {"hwpx/hwpxlib_reader-writer-SimplePicture_7ed3bdf8.hwpx", Safe()},
      {"hwpx/pyhwpx_m2-corpus-gov-donation-report-form_8a32197e.hwpx", Safe()},
      {"hwpx/pyhwpx_reader-robustness-irb-form-filled_3a40a748.hwpx", Safe()},
  };
}

// The report's analysis with the scanners' own result kept beside it.
struct Seen {
  Analysis analysis;
  std::optional<scan::ScanResult> scan;
};

Seen Analyze(const std::string& path) {
  const Scanners real = DefaultScanners();
  Seen seen;
  Scanners recording = real;
  recording.hwpx = [&](const scan::RandomAccessFile& f) { return *(seen.scan = real.hwpx(f)); };
  recording.hwp = [&](const scan::RandomAccessFile& f) { return *(seen.scan = real.hwp(f)); };
  seen.analysis = AnalyzeFileWith(path, LocalTime{}, recording);
  return seen;
}

TEST(CorpusVerdicts, EveryDocumentGivesItsVerdictAndFindings) {
  const std::filesystem::path corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " << KESTREL_CORPUS_DIR;
  const std::map<std::string, Expected> table = Table();

  std::vector<std::string> present;
  for (const std::filesystem::path& file : testing::FilesUnder(corpus)) {
    if (file.extension() == ".hwp" || file.extension() == ".hwpx") {
      present.push_back(file.lexically_relative(corpus).generic_string());
    }
  }
  for (const std::string& name : present) {
    EXPECT_TRUE(table.contains(name)) << name << " is in the corpus but not in the table";
  }

  for (const auto& [name, expected] : table) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = corpus / name;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "missing from the corpus";
    const Seen seen = Analyze(path.string());
    EXPECT_EQ(seen.analysis.outcome, expected.outcome) << seen.analysis.text;
    ASSERT_TRUE(seen.scan.has_value()) << seen.analysis.text;
    EXPECT_EQ(seen.scan->findings, expected.findings);
    if (expected.error) {
      ASSERT_TRUE(seen.scan->error.has_value());
      EXPECT_EQ(seen.scan->error->message(), *expected.error);
      EXPECT_TRUE(seen.analysis.text.ends_with("분석 중 오류 발생: " + *expected.error + "\n"))
          << seen.analysis.text;
    } else {
      EXPECT_FALSE(seen.scan->error.has_value()) << seen.scan->error->message();
    }
  }
}

}  // namespace
}  // namespace kestrel::report
