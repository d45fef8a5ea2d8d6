// The deep pass's bounds: nesting depth, the budget of bytes taken out of streams, the size of an
// embedded container held in memory, the bytes analysed of one stream; each says what it left
// unopened. And cut-off documents, which must come out without a crash or a misleading error.
#include <gtest/gtest.h>

#include "deep/deep.h"
#include "deep_fixtures.h"
#include "support/cfb_writer.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::ToBytes;
using testing::ZipEntrySpec;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
const Seen kHeader{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축)"};

// An executable wrapped in `levels` compound files, each the stream "Inner" of the next.
Bytes Nested(int levels) {
  Bytes inner = BuildCompoundFile({{u"", u"Leaf", Executable()}});
  for (int i = 0; i < levels; ++i) inner = BuildCompoundFile({{u"", u"Inner", inner}});
  return testing::PrefixedCompoundFile(inner);
}

TEST(DeepBounds, NestingPastTheDepthLimitIsNotOpened) {
  const Bytes document = BuildHwp({{u"BinData", u"BIN0001.OLE", Nested(2)}});
  const std::string leaf = Path({"BIN0001.OLE", "Inner", "Inner", "Leaf"});
  struct Case {
    int max_depth;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {4, {kHeader, {leaf, "CRITICAL", std::string(kHiddenExecutable)}}},
      {3, {kHeader, {leaf, "CRITICAL", std::string(kHiddenExecutable)}}},
      {2,
       {kHeader,
        {Path({"BIN0001.OLE", "Inner", "Inner"}), "WARNING",
         "중첩 한도(2단계)를 넘는 내장 개체라 열지 않았습니다"}}},
      {0,
       {kHeader,
        {"BIN0001.OLE", "WARNING", "중첩 한도(0단계)를 넘는 내장 개체라 열지 않았습니다"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_depth);
    Limits limits;
    limits.max_depth = c.max_depth;
    const DeepResult result = Deep(document, Container::kHwp, limits);
    ASSERT_FALSE(result.error);
    EXPECT_THAT(Compact(result.findings), ::testing::ElementsAreArray(c.expected));
  }
}

TEST(DeepBounds, FindingsPastTheCapAreCountedWithTheWorstLevel) {
  // Three dangerous hyperlinks in one section, then an executable: with room for two findings,
  // the rest is one last finding that counts them and keeps the verdict at danger.
  Bytes section;
  for (int i = 0; i < 3; ++i) {
    const Bytes one = testing::HyperlinkSection(u"javascript\\:go();1;0;0;", u"click");
    section.insert(section.end(), one.begin(), one.end());
  }
  const Bytes document = BuildHwp({{u"BodyText", u"Section0", section},
                                   {u"BinData", u"BIN0001.bin", Executable()}});
  Limits limits;
  limits.max_findings = 2;
  const DeepResult capped = Deep(document, Container::kHwp, limits);
  ASSERT_FALSE(capped.error);
  ASSERT_EQ(capped.findings.size(), 3u) << ::testing::PrintToString(Compact(capped.findings));
  EXPECT_EQ(capped.findings[0].StreamName, "FileHeader");
  EXPECT_EQ(capped.findings[1].StreamName, "Section0");
  EXPECT_EQ(Compact({capped.findings[2]}),
            (std::vector<Seen>{{"Section0", "CRITICAL",
                                "이후 심층 탐지 항목 3개를 생략했습니다 (CRITICAL 3개, WARNING 0개, "
                                "INFO 0개)"}}));
  // Without the cap the same findings are all listed.
  const DeepResult all = Deep(document, Container::kHwp);
  ASSERT_EQ(all.findings.size(), 5u);
  EXPECT_EQ(all.findings[4].StreamName, "BIN0001.bin");

  // Only INFO findings left out: the last one is INFO too.
  limits.max_findings = 0;
  const DeepResult none = Deep(BuildHwp({}), Container::kHwp, limits);
  EXPECT_EQ(Compact(none.findings),
            (std::vector<Seen>{{"FileHeader", "INFO",
                                "이후 심층 탐지 항목 1개를 생략했습니다 (CRITICAL 0개, WARNING 0개, "
                                "INFO 1개)"}}));
}

TEST(DeepBounds, DeepNestingCostsNoMoreThanTheLimitAllows) {
  // Forty levels, each opened only as far as the default limit.
  const DeepResult result =
      Deep(BuildHwp({{u"BinData", u"BIN0001.OLE", Nested(40)}}), Container::kHwp);
  ASSERT_FALSE(result.error);
  const std::vector<Seen> seen = Compact(result.findings);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, Path({"BIN0001.OLE", "Inner", "Inner", "Inner", "Inner"}));
  EXPECT_EQ(seen[1].reason, "중첩 한도(4단계)를 넘는 내장 개체라 열지 않았습니다");
  // Besides: the four objects that were opened, each said once.
  EXPECT_EQ(result.findings.size(), 6u);
}

TEST(DeepBounds, BudgetOfInflatedBytesEndsInflatingForTheFile) {
  Limits limits;
  limits.inflated_budget = kMiB;
  const Bytes document = BuildHwp({{u"BinData", u"BIN0001.dat", Bytes(3 * kMiB, 0)},
                                   {u"BinData", u"BIN0002.dat", Executable()}});
  const DeepResult result = Deep(document, Container::kHwp, limits);
  ASSERT_FALSE(result.error);
  EXPECT_THAT(
      Compact(result.findings),
      ::testing::ElementsAre(
          kHeader, Seen{"BIN0001.dat", "WARNING",
                        "압축 해제 한도(1 MiB)에 이르러 나머지 내용은 검사하지 않았습니다"}));
}

TEST(DeepBounds, CompressedBytesThatProduceNothingCountToo) {
  // Empty stored blocks, none of them the last: Deflate data that zlib reads on and on.
  Bytes empty_blocks;
  for (int i = 0; i < 300'000; ++i)
    empty_blocks.insert(empty_blocks.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
  Limits limits;
  limits.inflated_budget = kMiB;
  const Bytes document = BuildCompoundFile(
      {{u"", u"FileHeader", testing::HwpFileHeader()}, {u"BinData", u"BIN0001.dat", empty_blocks}});
  EXPECT_THAT(
      Compact(Deep(document, Container::kHwp, limits).findings),
      ::testing::ElementsAre(
          kHeader, Seen{"BIN0001.dat", "WARNING",
                        "압축 해제 한도(1 MiB)에 이르러 나머지 내용은 검사하지 않았습니다"}));
}

TEST(DeepBounds, StreamLongerThanTheCapIsAnalysedInPart) {
  Limits limits;
  limits.stream_cap = kMiB;
  Bytes content(2 * kMiB, 0);
  const DeepResult result =
      Deep(BuildHwp({{u"BinData", u"BIN0001.dat", content}}), Container::kHwp, limits);
  ASSERT_FALSE(result.error);
  EXPECT_THAT(Compact(result.findings),
              ::testing::ElementsAre(
                  kHeader, Seen{"BIN0001.dat", "INFO",
                                "압축 해제된 내용이 1 MiB를 넘어 앞부분만 검사했습니다"}));
  // Up to the cap exactly: nothing said.
  content.resize(kMiB);
  EXPECT_THAT(
      Compact(Deep(BuildHwp({{u"BinData", u"BIN0001.dat", content}}), Container::kHwp, limits)
                  .findings),
      ::testing::ElementsAre(kHeader));
}

TEST(DeepBounds, ContainerAboveTheCapIsAnalysedAsAStream) {
  Limits limits;
  limits.container_cap = kMiB;
  Bytes big(kMiB + 4096, 'a');
  big[0] = 'M';
  big[1] = 'Z';
  const Bytes object = testing::PrefixedCompoundFile(BuildCompoundFile({{u"", u"Big", big}}));
  const DeepResult result =
      Deep(BuildHwp({{u"BinData", u"BIN0001.OLE", object}}), Container::kHwp, limits);
  ASSERT_FALSE(result.error);
  EXPECT_THAT(Compact(result.findings),
              ::testing::ElementsAre(
                  kHeader, Seen{"BIN0001.OLE", "WARNING",
                                "내장 개체가 너무 커서(1 MiB 초과) 내부를 열지 않았습니다"}));
  // With room for it, the executable inside is found.
  EXPECT_THAT(
      Compact(Deep(BuildHwp({{u"BinData", u"BIN0001.OLE", object}}), Container::kHwp).findings),
      ::testing::ElementsAre(
          kHeader, Seen{Path({"BIN0001.OLE", "Big"}), "CRITICAL", std::string(kHiddenExecutable)}));
}

TEST(DeepBounds, ZipBombInsideStopsAtTheCapsAndTheBudget) {
  // Twenty entries of 16 MiB of zeros each, sharing one compressed stream, in an archive stored
  // inside the package.
  const Bytes zeros(16 * kMiB, 0);
  const Bytes deflated = testing::RawDeflate(zeros, 9);
  const std::uint32_t crc = testing::Crc32(zeros);
  std::vector<ZipEntrySpec> bomb;
  for (int i = 0; i < 20; ++i) {
    bomb.push_back({.name = "e" + std::to_string(i),
                    .data = {},
                    .raw = deflated,
                    .crc32 = crc,
                    .uncompressed_size = zeros.size()});
  }
  const Bytes inner = testing::WriteZip(bomb).bytes;
  const Bytes hwpx =
      testing::WriteZip({{.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
                         {.name = "Contents/bomb.zip", .data = inner, .method = 0}})
          .bytes;
  Limits limits;
  limits.stream_cap = kMiB;
  limits.inflated_budget = 8 * kMiB;
  const DeepResult result = Deep(hwpx, Container::kHwpx, limits);
  ASSERT_FALSE(result.error);
  std::vector<Seen> expected;
  for (int i = 0; i < 7; ++i) {
    expected.push_back({Path({"Contents/bomb.zip", "e" + std::to_string(i)}), "INFO",
                        "압축 해제된 내용이 1 MiB를 넘어 앞부분만 검사했습니다"});
  }
  expected.push_back({Path({"Contents/bomb.zip", "e7"}), "WARNING",
                      "압축 해제 한도(8 MiB)에 이르러 나머지 내용은 검사하지 않았습니다"});
  EXPECT_THAT(Compact(result.findings), ::testing::ElementsAreArray(expected));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_DEEP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_DEEP_ASAN 1
#endif

TEST(DeepBounds, MemoryThatCannotBeHadIsAFailureOfThePass) {
#ifdef KESTREL_DEEP_ASAN
  GTEST_SKIP() << "the address sanitizer stops at an allocation this large instead of failing it";
#else
  // Room for a container as large as the limits allow is asked for at once.
  Limits limits;
  limits.container_cap = std::uint64_t{1} << 50;
  const Bytes document =
      BuildHwp({{u"BinData", u"BIN0001.OLE",
                 testing::PrefixedCompoundFile(BuildCompoundFile({{u"", u"A", Bytes(10, 1)}}))}});
  const DeepResult result = Deep(document, Container::kHwp, limits);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "deep: memory exhausted while inspecting BIN0001.OLE");
  EXPECT_TRUE(result.findings.empty());
#endif
}

TEST(DeepBounds, CutOffDocumentsNeverFailThePass) {
  const Bytes exe = Executable();
  const Bytes object = testing::PrefixedCompoundFile(
      BuildCompoundFile({{u"",
                          u"\x01"
                          u"Ole10Native",
                          testing::OlePackage("payload.exe", "C:\\x\\payload.exe", exe)}}));
  const Bytes documents[] = {
      BuildHwp({{u"BinData", u"BIN0001.OLE", object},
                {u"BodyText", u"Section0", testing::HyperlinkSection(u"javascript\\:x", u"x")}}),
      BuildHwp({{u"BinData", u"BIN0001.OLE", object}}, 0),
  };
  // Cut inside the embedded object's own bytes, where its parsers meet the cut.
  for (std::size_t cut = 0; cut < object.size(); cut += 13) {
    const Bytes cut_object(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(cut));
    const DeepResult result =
        Deep(BuildHwp({{u"BinData", u"BIN0001.OLE", cut_object}}), Container::kHwp);
    ASSERT_FALSE(result.error) << cut;
  }
  for (const Bytes& document : documents) {
    for (std::size_t cut = 0; cut < document.size(); cut += 61) {
      const Bytes cut_document(document.begin(),
                               document.begin() + static_cast<std::ptrdiff_t>(cut));
      const DeepResult result = Deep(cut_document, Container::kHwp);
      // Only the document itself may fail to open, and then nothing else is said.
      if (result.error) {
        EXPECT_TRUE(result.findings.empty()) << cut;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::deep
