// Inputs that fuzz_deep once failed on, kept in fuzz/regressions/fuzz_deep/<name>: each named row
// gives the deep findings (or the failure) that InspectDeep must give for it. An input that
// starts with "PK" is read as an HWPX package, as the fuzz target reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "deep/deep.h"
#include "deep_fixtures.h"

namespace kestrel::deep {
namespace {

const std::filesystem::path kKept =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" /
    "regressions" / "fuzz_deep";

struct Regression {
  std::string file;
  std::vector<Seen> findings;
  std::string error;
};

TEST(DeepRegressions, EachKeptInputGivesItsFindings) {
  const std::string no_header =
      "HWP 문서 헤더(FileHeader)가 없거나 손상되어 압축 여부를 알 수 없습니다";
  const Regression rows[] = {
      // The fuzz target took every failure for one whose text starts with "zip: "; the ZIP
      // reader's own texts do not all do (it now compares with the reader's opening failure).
      {"zip-opening-failure-text", {}, "unexpected EOF"},
      // A stream whose directory entry has no name: judged under the empty name, as the default
      // walk judges it (the fuzz target wrongly required a path that is not empty). That stream
      // lies in the Scripts storage, so the script check judges it: the word "JScript" in it is
      // no indicator, and it gives nothing. Its DocInfo and Section0 hold script text, not
      // records.
      {"stream-without-a-name",
       {{"FileHeader", "WARNING", no_header},
        {"DocInfo", "CRITICAL", std::string(kScript)},
        {"DocInfo", "WARNING",
         RecordReason("오프셋 0, 태그 0x3ff: 레코드 크기가 스트림 끝을 넘습니다")},
        {"Section0", "CRITICAL", std::string(kScript)},
        {"Section0", "WARNING",
         RecordReason(
             "오프셋 0, 태그 0x043: 앞 레코드보다 두 단계 이상 깊은 레코드입니다, 이상 2곳")}},
       ""},
  };
  for (const Regression& r : rows) {
    SCOPED_TRACE(r.file);
    std::ifstream in(kKept / r.file, std::ios::binary);
    ASSERT_TRUE(in) << (kKept / r.file);
    const testing::Bytes bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const bool zip = bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K';
    const DeepResult result = Deep(bytes, zip ? Container::kHwpx : Container::kHwp);
    EXPECT_EQ(result.error ? result.error->message() : "", r.error);
    EXPECT_THAT(Compact(result.findings), ::testing::ElementsAreArray(r.findings));
  }
}

}  // namespace
}  // namespace kestrel::deep
