// The deep pass over the real documents of the shared corpus: nothing above INFO, except that the
// password and distribution documents could not be inspected in full. Skips when the corpus is
// absent.
#include <gtest/gtest.h>

#include "deep/deep.h"
#include "deep_fixtures.h"
#include "scan/file.h"

namespace kestrel::deep {
namespace {

TEST(DeepCorpus, RealDocumentsGiveNothingAboveInfo) {
  const auto corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  std::size_t inspected = 0;
  for (const auto& path : testing::FilesUnder(corpus)) {
    const std::string extension = path.extension().string();
    if (extension != ".hwp" && extension != ".hwpx") continue;
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    auto file = scan::File::Open(path.string());
    ASSERT_TRUE(file) << file.error().message();
    const DeepResult result =
        InspectDeep(*file, extension == ".hwp" ? Container::kHwp : Container::kHwpx);
    if (result.error) {
      // The DRM wrapper named .hwp is no compound file; the default walk says so too.
      EXPECT_NE(name.find("1e79aae4"), std::string::npos) << result.error->message();
      continue;
    }
    ++inspected;
    std::vector<Seen> above_info;
    for (const Seen& seen : Compact(result.findings)) {
      if (seen.level != "INFO") above_info.push_back(seen);
    }
    std::vector<Seen> expected;
    if (name.find("password") != std::string::npos) {
      expected.push_back({"FileHeader", "WARNING",
                          "암호가 설정된 문서라 본문과 내장 데이터를 검사할 수 없습니다"});
    }
    if (name.find("distribution") != std::string::npos) {
      expected.push_back(
          {"FileHeader", "WARNING",
           "배포용 문서라 본문(ViewText)과 스크립트가 암호화되어 있어 검사할 수 없습니다"});
    }
    EXPECT_THAT(above_info, ::testing::ElementsAreArray(expected));
  }
  EXPECT_GT(inspected, 0u);
}

}  // namespace
}  // namespace kestrel::deep
