// Default findings the deep pass explains: the dense-data warning of the default walk on an
// embedded chart or Word document that the deep pass opens and finds to be only that, and not
// when anything about the object says otherwise.
#include "deep/explained.h"

#include <gtest/gtest.h>

#include "deep/deep.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"

namespace kestrel::deep {
namespace {

using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::HwpPart;

// Bytes of `bits` bits of entropy each: below the dense-data threshold as they are, dense once
// deflated (as a real chart's contents are).
Bytes Noise(std::size_t n, std::uint32_t seed, unsigned bits = 6) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((seed >> 16) & ((1u << bits) - 1));
  }
  return out;
}

// `compound_file` with the CLSID of its root entry set to `clsid` (its 16 stored bytes).
Bytes WithRootClsid(Bytes compound_file, const Bytes& clsid) {
  const std::uint32_t shift = compound_file[30];
  const std::uint32_t first =
      std::uint32_t{compound_file[48]} | std::uint32_t{compound_file[49]} << 8 |
      std::uint32_t{compound_file[50]} << 16 | std::uint32_t{compound_file[51]} << 24;
  const std::size_t at = ((first + 1) << shift) + 80;
  std::copy(clsid.begin(), clsid.end(), compound_file.begin() + static_cast<std::ptrdiff_t>(at));
  return compound_file;
}

Bytes ClsidBytes(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

const Bytes kChartClsid = ClsidBytes("8015725af05ace1183840020af2337f2");
const Bytes kWordClsid = ClsidBytes("0609020000000000c000000000000046");
const Bytes kOtherClsid = ClsidBytes("0c00030000000000c000000000000046");  // a package

Bytes Object(const Bytes& clsid, std::vector<HwpPart> streams) {
  return testing::PrefixedCompoundFile(WithRootClsid(BuildCompoundFile(streams), clsid));
}

struct Outcome {
  std::vector<Seen> default_findings;
  std::vector<std::size_t> explained;
  std::vector<Seen> explanations;  // the deep INFO lines that explain
};

Outcome Explain(const Bytes& document) {
  const scan::MemoryFile file(document);
  const scan::ScanResult by_default = scan::ScanHWP(file);
  const DeepResult deep = InspectDeep(file, Container::kHwp, {}, by_default.findings);
  Outcome o;
  o.default_findings = Compact(by_default.findings);
  o.explained = deep.explained;
  for (const Seen& s : Compact(deep.findings)) {
    if (s.reason.starts_with("기본 검사의")) o.explanations.push_back(s);
  }
  return o;
}

const std::string kDense = "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: ";

TEST(ExplainContainer, ExplainsOnlyAKnownBenignKindWithNothingInside) {
  const Bytes noise = Noise(12000, 7);
  const Bytes contents = noise;
  const std::string chart_info =
      "기본 검사의 고밀도 데이터 경고 설명: 압축된 차트 개체이며 내부에서 위협이 발견되지 "
      "않았습니다";
  const struct {
    const char* name;
    std::vector<HwpPart> parts;
    std::vector<Seen> explanations;
  } rows[] = {
      {"a chart",
       {{u"BinData", u"BIN0001.OLE", Object(kChartClsid, {{u"", u"Contents", contents}})}},
       {{"BIN0001.OLE", "INFO", chart_info}}},
      {"a chart with its presentation and OLE streams",
       {{u"BinData", u"BIN0001.OLE",
         Object(kChartClsid, {{u"", u"Contents", contents},
                              {u"", u"\x02OlePres000", Bytes(300, 2)},
                              {u"",
                               u"\x01"
                               u"CompObj",
                               Bytes(60, 1)}})}},
       {{"BIN0001.OLE", "INFO", chart_info}}},
      {"a Word document",
       {{u"BinData", u"BIN0001.OLE",
         Object(kWordClsid, {{u"", u"WordDocument", contents}, {u"", u"1Table", Bytes(600, 3)}})}},
       {{"BIN0001.OLE", "INFO",
         "기본 검사의 고밀도 데이터 경고 설명: 압축된 Word 문서 개체이며 내부에서 위협이 발견되지 "
         "않았습니다"}}},
      {"a CLSID of no known kind",
       {{u"BinData", u"BIN0001.OLE", Object(kOtherClsid, {{u"", u"Contents", contents}})}},
       {}},
      {"a Word document with macros",
       {{u"BinData", u"BIN0001.OLE",
         Object(kWordClsid,
                {{u"", u"WordDocument", contents}, {u"Macros", u"_VBA_PROJECT", Bytes(200, 4)}})}},
       {}},
      {"a chart with a stream of another kind",
       {{u"BinData", u"BIN0001.OLE",
         Object(kChartClsid, {{u"", u"Contents", contents}, {u"", u"payload", Bytes(100, 5)}})}},
       {}},
      {"a chart holding an executable",
       {{u"BinData", u"BIN0001.OLE",
         Object(kChartClsid, {{u"", u"Contents", contents}, {u"", u"Workbook", Executable()}})}},
       {}},
      {"a second dense stream under the same name",
       {{u"BinData", u"BIN0001.OLE", Object(kChartClsid, {{u"", u"Contents", contents}})},
        {u"Other", u"BIN0001.OLE", Noise(4000, 9, 8)}},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = Explain(BuildHwp(row.parts));
    ASSERT_FALSE(o.default_findings.empty());
    EXPECT_EQ(o.default_findings[0].name, "BIN0001.OLE");
    EXPECT_TRUE(o.default_findings[0].reason.starts_with(kDense)) << o.default_findings[0].reason;
    EXPECT_EQ(o.explanations, row.explanations);
    EXPECT_EQ(o.explained,
              row.explanations.empty() ? std::vector<std::size_t>{} : std::vector<std::size_t>{0});
  }
}

TEST(ExplainContainer, NothingIsExplainedWithoutTheDefaultFindings) {
  const Bytes document = BuildHwp(
      {{u"BinData", u"BIN0001.OLE", Object(kChartClsid, {{u"", u"Contents", Noise(12000, 7)}})}});
  const scan::MemoryFile file(document);
  const DeepResult deep = InspectDeep(file, Container::kHwp);
  EXPECT_TRUE(deep.explained.empty());
  for (const Seen& s : Compact(deep.findings)) EXPECT_FALSE(s.reason.starts_with("기본 검사의"));
}

}  // namespace
}  // namespace kestrel::deep
