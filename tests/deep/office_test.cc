// Office and RTF objects inside documents: the RTF \objdata reader, OLE1 objects, relationship
// parts, and what the deep pass finds of each technique (remote templates, macros, Equation
// Editor objects, RTF objects) wherever the object sits, with the default report unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "deep/deep.h"
#include "deep/link_target.h"
#include "deep/ole1_header.h"
#include "deep/ooxml_rels.h"
#include "deep/rtf_objdata.h"
#include "deep/texts.h"
#include "deep_fixtures.h"
#include "support/cfb_writer.h"
#include "support/hwp_builder.h"
#include "support/office_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::Bytes;
using testing::HexPadding;
using testing::RtfObjectSpec;
using testing::ToBytes;

Bytes Sample() {
  Bytes b;
  for (int i = 0; i < 61; ++i) b.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return b;
}

TEST(RtfObjdata, DecodesPaddedHexAsTheWordProcessorDoes) {
  const Bytes data = Sample();
  for (HexPadding padding :
       {HexPadding::kPlain, HexPadding::kLineBreaks, HexPadding::kBlanks, HexPadding::kGroupNoise,
        HexPadding::kControlWords, HexPadding::kOddNibble, HexPadding::kEverything}) {
    SCOPED_TRACE(static_cast<int>(padding));
    const auto objects = FindRtfObjects(
        testing::RtfDocument({{"Package", data, padding, true}, {"", {1, 2}, padding}}), 16);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].data, data);
    EXPECT_EQ(objects[0].class_name, "Package");
    EXPECT_TRUE(objects[0].updates);
    EXPECT_EQ(objects[1].data, (Bytes{1, 2}));
    EXPECT_FALSE(objects[1].updates);
  }
}

TEST(RtfObjdata, ReadsTheDestinationsRules) {
  struct Case {
    const char* name;
    std::string rtf;
    std::vector<Bytes> data;
  };
  const Case cases[] = {
      {"\\bin takes raw bytes, a pending digit is dropped",
       "{\\rtf{\\object{\\*\\objdata 01 2\\bin3 \x7f{}\x05 0a}}}",
       {{0x01, 0x7f, '{', '}', 0x0a}}},
      {"\\bin larger than the rest takes the rest",
       "{\\rtf{\\*\\objdata 0a\\bin99999999999999999 zz",
       {{0x0a, 'z', 'z'}}},
      {"a parameter's digits are no data, letters after it are",
       "{\\rt{\\*\\objdata \\foo12ab\\'ffcd}}",
       {{0xab, 0xcd}}},
      {"escaped braces and backslashes", "{\\rt{\\*\\objdata 0\\{1\\}\\\\2}}", {{0x01}}},
      {"objdata outside an object, cut off", "{\\rt{\\*\\objdata 0102030", {{1, 2, 3}}},
      {"nested ignorable groups", "{\\rt{\\*\\objdata 01{\\*\\x {\\y 99}88}02{ 03}}}", {{1, 2, 3}}},
      {"\\bin bytes in an ignorable group are passed over",
       "{\\rt{\\*\\objdata 01{\\*\\x \\bin2 }}}02}}",
       {{1, 2}}},
      {"no object data", "{\\rtf1 {\\pict\\pngblip 89504e47}}", {}},
      {"empty object data", "{\\rtf1 {\\*\\objdata }}", {}},
      {"unbalanced closing braces", "}}}{\\rt}}}{\\*\\objdata 0b}", {{0x0b}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> data;
    for (const RtfObject& o : FindRtfObjects(ToBytes(c.rtf), 16)) data.push_back(o.data);
    EXPECT_EQ(data, c.data);
  }
  EXPECT_TRUE(LooksRtf(ToBytes("{\\rtvpn")));
  EXPECT_TRUE(LooksRtf(ToBytes("\xEF\xBB\xBF{\\rtf1")));
  EXPECT_FALSE(LooksRtf(ToBytes(" {\\rtf1")));
  EXPECT_FALSE(LooksRtf(ToBytes("{\\r")));
  // The objects are capped.
  std::vector<RtfObjectSpec> many(20, RtfObjectSpec{"x", {1}});
  EXPECT_EQ(FindRtfObjects(testing::RtfDocument(many), 5).size(), 5u);
}

TEST(RtfObjdata, CutAnywhereGivesWhatWasDecodedSoFar) {
  const Bytes data = Sample();
  const Bytes rtf = testing::RtfDocument({{"Package", data, HexPadding::kEverything, true}});
  for (std::size_t cut = 0; cut <= rtf.size(); ++cut) {
    const auto objects = FindRtfObjects(std::span(rtf).first(cut), 4);
    ASSERT_LE(objects.size(), 1u) << cut;
    if (objects.empty()) continue;
    const Bytes& got = objects[0].data;
    ASSERT_LE(got.size(), data.size()) << cut;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << cut;
  }
}

TEST(Ole1Header, ReadsTheHeaderOrNothing) {
  const Bytes native = {9, 8, 7};
  const Bytes bytes = testing::Ole1Embedded("Equation.3", native);  // the native data lies in it
  const auto embedded = ParseOle1Header(bytes);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->format_id, kOle1HeaderEmbedded);
  EXPECT_EQ(embedded->class_name, "Equation.3");
  EXPECT_EQ(Bytes(embedded->native.begin(), embedded->native.end()), native);
  EXPECT_FALSE(embedded->cut);
  const auto linked = ParseOle1Header(testing::Ole1Linked("Word.Document.8", "\\\\h\\s\\a.doc"));
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->format_id, kOle1HeaderLinked);
  EXPECT_EQ(linked->topic, "\\\\h\\s\\a.doc");

  // A declared native size past the end takes what is there.
  Bytes longer = testing::Ole1Embedded("Package", native);
  longer[longer.size() - 7] = 0xFF;
  const auto cut = ParseOle1Header(longer);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->native.size(), 3u);

  Bytes other_format = testing::Ole1Embedded("Package", native);
  other_format[4] = 5;
  EXPECT_FALSE(ParseOle1Header(other_format));
  EXPECT_FALSE(ParseOle1Header(testing::Ole1Embedded("", native)));
  // Cut anywhere before the native data's size, it is no object.
  const Bytes whole = testing::Ole1Embedded("Package", native);
  for (std::size_t n = 0; n + 3 + 4 < whole.size(); ++n) {
    EXPECT_FALSE(ParseOle1Header(std::span(whole).first(n))) << n;
  }
}

TEST(Relationships, ReadsTheElementsTolerantly) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::tuple<std::string, std::string, bool>> rels;  // kind, target, external
  };
  const Case cases[] = {
      {"as written",
       testing::RelsXml({{"attachedTemplate", "http://a/t.dotm", true}, {"styles", "styles.xml"}}),
       {{"attachedTemplate", "http://a/t.dotm", true}, {"styles", "styles.xml", false}}},
      {"prefix, single quotes, blanks, other order, mode in another case",
       "<r:Relationships><r:Relationship TargetMode = ' external ' Target='\\\\h\\s' "
       "Type='http://purl.oclc.org/ooxml/officeDocument/relationships/frame'  "
       "Id='x'></r:Relationship>",
       {{"frame", "\\\\h\\s", true}}},
      {"entities decoded once",
       "<Relationship Type=\"t/oleObject\" "
       "Target=\"&#104;ttp://a/?q=1&amp;amp;r&#x3D;&bogus;&amp;#x41;\" "
       "TargetMode=\"External\"/>",
       {{"oleObject", "http://a/?q=1&amp;r=&bogus;&#x41;", true}}},
      {"cut inside an element drops it",
       "<Relationship Type=\"t/frame\" Target=\"http://a\" TargetM",
       {}},
      {"cut inside a value", "<Relationship Type=\"t/frame\" Target=\"http://a", {}},
      {"other elements and look-alikes",
       "<Relationships/><RelationshipX Target='a'/><Relationship/>",
       {{"", "", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::tuple<std::string, std::string, bool>> rels;
    for (const Relationship& r : ParseRelationships(c.xml, 16)) {
      rels.emplace_back(std::string(RelationshipKind(r.type)), r.target, r.external);
    }
    EXPECT_EQ(rels, c.rels);
  }
}

// ---- The techniques, and the benign objects beside them, through the whole deep pass.

Bytes Hwpx(std::vector<testing::ZipEntrySpec> more) {
  std::vector<testing::ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
      {.name = "version.xml", .data = ToBytes("<?xml version=\"1.0\"?><hv:HCFVersion/>")}};
  entries.insert(entries.end(), more.begin(), more.end());
  return testing::WriteZip(entries).bytes;
}

// An HWP document whose BinData holds `object` as an embedded compound file. Stored, not
// compressed: the default walk then judges the very bytes the deep pass opens.
Bytes HwpWithObject(const Bytes& compound_file) {
  return testing::BuildHwp(
      {{u"BinData", u"BIN0001.OLE", testing::PrefixedCompoundFile(compound_file)}}, 0);
}

// A compound file holding an Office Open XML document in its "Package" stream, as Word's
// embedded documents are stored.
Bytes PackageStreamObject(const Bytes& docx) {
  return testing::BuildCompoundFile(
      {{u"",
        u"\x01"
        u"CompObj",
        testing::CompObj("Microsoft Word Document", "Word.Document.12")},
       {u"", u"Package", docx}});
}

// An Equation Editor 3.0 object as a compound file: its class id and its native stream.
Bytes EquationObject(bool clsid, bool comp_obj) {
  std::vector<testing::CfbEntry> entries = {
      testing::CfbRoot(1), testing::CfbStream(u"Equation Native", Bytes(40, 0x1C))};
  if (comp_obj) {
    entries[1].left = 2;
    entries.push_back(
        testing::CfbStream(u"\x01"
                           u"CompObj",
                           testing::CompObj("Microsoft Equation 3.0", "Equation.3")));
  }
  return testing::CompoundFileWithClsid(
      entries, 0, clsid ? testing::kEquationClsid : std::array<std::uint8_t, 16>{});
}

// A VBA project as a compound file (vbaProject.bin, or the Macros storage's content).
std::vector<testing::CfbEntry> VbaEntries() {
  return {testing::CfbRoot(1), testing::CfbStorage(u"VBA", 2),
          testing::CfbStream(u"_VBA_PROJECT", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00})};
}

// What the judge of link targets says of `target` at `path`: the rows take its text as it is, so
// that they check only that its judgement is given beside the object's own.
Seen LinkJudgement(const std::string& path, std::string_view target) {
  const auto judged = JudgeLinkTarget(target, "");
  if (!judged) return {path, "(none)", std::string(target)};
  return {path, std::string(judged->level), judged->reason};
}

struct Row {
  const char* name;
  Bytes bytes;
  Container container;
  std::vector<Seen> deep;  // besides the FileHeader line of an HWP document
};

const std::string kTemplateUrl = "http://198.51.100.7/templates/Normal.dotm";

std::vector<Row> TechniqueRows() {
  const Bytes exe = Executable();
  const Bytes settings_rels = ToBytes(testing::RelsXml({{"attachedTemplate", kTemplateUrl, true}}));
  std::vector<Row> rows;
  rows.push_back({"remote template in a Word document in an OLE Package stream",
                  HwpWithObject(PackageStreamObject(
                      testing::Docx({{"word/_rels/settings.xml.rels", settings_rels}}))),
                  Container::kHwp,
                  {{Path({"BIN0001.OLE", "Package", "word/_rels/settings.xml.rels"}), "CRITICAL",
                    RemoteTemplateReason("attachedTemplate", kTemplateUrl)}}});
  rows.push_back({"external frame and subDocument in a docx part of HWPX, UNC and entities",
                  Hwpx({{.name = "BinData/report.docx",
                         .data = testing::Docx(
                             {{"word/_rels/webSettings.xml.rels",
                               ToBytes(testing::RelsXml(
                                   {{"frame", "\\\\198.51.100.7@SSL\\DavWWWRoot\\f.htm", true},
                                    {"subDocument", "http://a.example/s.docx?x=1&amp;y=2", true},
                                    {"frame", "frame1.xml", false}}))}})}}),
                  Container::kHwpx,
                  {{Path({"BinData/report.docx", "word/_rels/webSettings.xml.rels"}), "CRITICAL",
                    RemoteTemplateReason("frame", "\\\\198.51.100.7@SSL\\DavWWWRoot\\f.htm")},
                   LinkJudgement(Path({"BinData/report.docx", "word/_rels/webSettings.xml.rels"}),
                                 "\\\\198.51.100.7@SSL\\DavWWWRoot\\f.htm"),
                   {Path({"BinData/report.docx", "word/_rels/webSettings.xml.rels"}), "CRITICAL",
                    RemoteTemplateReason("subDocument", "http://a.example/s.docx?x=1&y=2")}}});
  std::vector<testing::RelSpec> padded(5000, testing::RelSpec{"image", "media/image1.png", false});
  padded.push_back({"oleObject", "http://198.51.100.7/x.html!", true});
  rows.push_back({"remote OLE object after thousands of internal relationships",
                  Hwpx({{.name = "BinData/padded.docx",
                         .data = testing::Docx({{"word/_rels/document.xml.rels",
                                                 ToBytes(testing::RelsXml(padded))}})}}),
                  Container::kHwpx,
                  {{Path({"BinData/padded.docx", "word/_rels/document.xml.rels"}), "CRITICAL",
                    RemoteTemplateReason("oleObject", "http://198.51.100.7/x.html!")}}});
  rows.push_back({"vbaProject.bin in a docx in an OLE Package stream",
                  HwpWithObject(PackageStreamObject(testing::Docx(
                      {{"word/vbaProject.bin", testing::WriteCfb(VbaEntries()).bytes}}))),
                  Container::kHwp,
                  {{Path({"BIN0001.OLE", "Package", "word/vbaProject.bin"}), "WARNING",
                    MacroReason("word/vbaProject.bin")}}});
  std::vector<testing::CfbEntry> word97 = {
      testing::CfbRoot(1),
      testing::CfbStream(u"WordDocument", Bytes(600, 0x20), testing::kCfbNoStream, 2),
      testing::CfbStorage(u"Macros", 3)};
  for (testing::CfbEntry& e : VbaEntries()) {
    if (e.type != 5) word97.push_back(e);
  }
  word97[3].child = 4;
  rows.push_back({"Word 97 document with a Macros storage",
                  HwpWithObject(testing::WriteCfb(word97).bytes),
                  Container::kHwp,
                  {{"BIN0001.OLE", "WARNING", MacroReason("Macros")}}});
  std::vector<testing::CfbEntry> excel = {
      testing::CfbRoot(1),
      testing::CfbStream(u"Workbook", Bytes(600, 0x09), testing::kCfbNoStream, 2),
      testing::CfbStorage(u"_VBA_PROJECT_CUR", 3),
      testing::CfbStream(u"PROJECT", ToBytes("ID=\"{0}\""))};
  rows.push_back({"Excel 97 workbook with a _VBA_PROJECT_CUR storage",
                  HwpWithObject(testing::WriteCfb(excel).bytes),
                  Container::kHwp,
                  {{"BIN0001.OLE", "WARNING", MacroReason("_VBA_PROJECT_CUR")}}});
  // A Word 97 document whose ObjectPool holds an Equation Editor object's storage.
  const std::vector<testing::CfbEntry> pool = {
      testing::CfbRoot(1),
      testing::CfbStream(u"WordDocument", Bytes(600, 0x20), testing::kCfbNoStream, 2),
      testing::CfbStorage(u"ObjectPool", 3), testing::CfbStorage(u"_1234567890", 4),
      testing::CfbStream(u"Equation Native", Bytes(40, 0x1C))};
  rows.push_back({"Equation Editor class id of a storage in a Word document's ObjectPool",
                  HwpWithObject(testing::CompoundFileWithClsid(pool, 3, testing::kEquationClsid)),
                  Container::kHwp,
                  {{"BIN0001.OLE", "CRITICAL", std::string(kReasonEquationEditor)}}});
  rows.push_back({"Equation Editor class id of the root entry",
                  HwpWithObject(EquationObject(true, false)),
                  Container::kHwp,
                  {{"BIN0001.OLE", "CRITICAL", std::string(kReasonEquationEditor)}}});
  rows.push_back({"Equation.3 named by CompObj only",
                  HwpWithObject(EquationObject(false, true)),
                  Container::kHwp,
                  {{"BIN0001.OLE", "CRITICAL", std::string(kReasonEquationEditor)}}});
  const Bytes equation_rtf = testing::RtfDocument(
      {{"Equation.3", testing::Ole1Embedded("Equation.3", EquationObject(true, true)),
        HexPadding::kEverything, true}});
  rows.push_back({"RTF part of HWPX: padded Equation.3 object that updates on opening",
                  Hwpx({{.name = "BinData/invoice.rtf", .data = equation_rtf}}),
                  Container::kHwpx,
                  {{Path({"BinData/invoice.rtf", "objdata 1"}), "CRITICAL",
                    RtfUpdatesReason(kReasonEquationEditor)}}});
  rows.push_back(
      {"RTF object class mangled, Equation Editor class id inside",
       Hwpx({{.name = "Contents/a.rtf",
              .data = testing::RtfDocument(
                  {{"", testing::Ole1Embedded("eQuAtIoN.3\x01", EquationObject(true, false)),
                    HexPadding::kGroupNoise}})}}),
       Container::kHwpx,
       {{Path({"Contents/a.rtf", "objdata 1"}), "INFO", RtfObjectReason("eQuAtIoN.3\x01")},
        {Path({"Contents/a.rtf", "objdata 1", "eQuAtIoN.3\x01"}), "CRITICAL",
         std::string(kReasonEquationEditor)}}});
  rows.push_back(
      {"RTF as a raw-deflated BinData stream: Equation.3 named by \\objclass only",
       testing::BuildHwp(
           {{u"BinData", u"BIN0002.rtf",
             testing::RtfDocument({{"Equation.3", testing::Ole1Embedded("Equation3", {1, 2}),
                                    HexPadding::kBlanks}})}}),
       Container::kHwp,
       {{Path({"BIN0002.rtf", "objdata 1"}), "CRITICAL", std::string(kReasonEquationEditor)}}});
  const Bytes package_rtf = testing::RtfDocument(
      {{"Package",
        testing::Ole1Embedded("Package",
                              testing::Ole1PackagePayload("a.exe", "C:\\Users\\u\\a.exe", exe)),
        HexPadding::kLineBreaks, true}});
  rows.push_back(
      {"RTF in an OLE package: a Package object with an executable, \\objupdate",
       HwpWithObject(testing::BuildCompoundFile(
           {{u"",
             u"\x01"
             u"Ole10Native",
             testing::OlePackage("memo.rtf", "C:\\memo.rtf", package_rtf)}})),
       Container::kHwp,
       {{Path({"BIN0001.OLE", "Ole10Native", "memo.rtf", "objdata 1"}), "WARNING",
         RtfUpdatesReason(RtfObjectReason("Package"))},
        {Path({"BIN0001.OLE", "Ole10Native", "memo.rtf", "objdata 1", "a.exe"}), "CRITICAL",
         "OLE 패키지에 실행 파일(a.exe)이 들어 있습니다: 문서에서 두 번 누르면 "
         "실행됩니다 (임시 경로: C:\\Users\\u\\a.exe)"},
        {Path({"BIN0001.OLE", "Ole10Native", "memo.rtf", "objdata 1", "a.exe"}), "CRITICAL",
         std::string(kHiddenExecutable)}}});
  rows.push_back(
      {"RTF object data that is no OLE1 object, \\objupdate",
       Hwpx({{.name = "Contents/b.rtf",
              .data = testing::RtfDocument(
                  {{"Word.Document.8", exe, HexPadding::kControlWords, true}})}}),
       Container::kHwpx,
       {{Path({"Contents/b.rtf", "objdata 1"}), "CRITICAL",
         RtfUpdatesReason(kReasonRtfObjdataMalformed)},
        {Path({"Contents/b.rtf", "objdata 1"}), "CRITICAL", std::string(kHiddenExecutable)}}});
  rows.push_back(
      {"RTF linked object",
       Hwpx({{.name = "Contents/c.rtf",
              .data = testing::RtfDocument(
                  {{"", testing::Ole1Linked("Word.Document.8", "\\\\198.51.100.7\\s\\x.doc")}})}}),
       Container::kHwpx,
       {{Path({"Contents/c.rtf", "objdata 1"}), "WARNING",
         RtfLinkedObjectReason("Word.Document.8", "\\\\198.51.100.7\\s\\x.doc")},
        LinkJudgement(Path({"Contents/c.rtf", "objdata 1"}), "\\\\198.51.100.7\\s\\x.doc")}});
  return rows;
}

std::vector<Seen> Findings(const Bytes& bytes, Container container) {
  const DeepResult result = Deep(bytes, container);
  EXPECT_FALSE(result.error) << result.error->message();
  std::vector<Seen> seen = Compact(result.findings);
  if (!seen.empty() && seen.front().name == "FileHeader") seen.erase(seen.begin());
  return seen;
}

TEST(OfficeObjects, EachTechniqueGivesItsFinding) {
  for (const Row& row : TechniqueRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(Findings(row.bytes, row.container), ::testing::ElementsAreArray(row.deep));
    // The default report of the same bytes is what it was before the deep pass judged them.
    EXPECT_THAT(Default(row.bytes, row.container), ::testing::IsEmpty());
  }
}

TEST(OfficeObjects, BenignObjectsGiveNoWarning) {
  const Bytes hyperlinks = ToBytes(
      testing::RelsXml({{"hyperlink", "https://www.example.go.kr/notice?id=7&amp;page=2", true},
                        {"hyperlink", "https://www.example.go.kr/notice?id=7&amp;page=2", true},
                        {"styles", "styles.xml", false},
                        {"image", "media/image1.png", false}}));
  const Bytes chart_rels =
      ToBytes(testing::RelsXml({{"package", "../embeddings/Sheet1.xlsx", false}}));
  const Bytes chart = testing::BuildCompoundFile(
      {{u"",
        u"\x01"
        u"CompObj",
        testing::CompObj("Microsoft Graph Chart", "MSGraph.Chart.8")},
       {u"", u"Package",
        testing::Docx({{"word/charts/_rels/chart1.xml.rels", chart_rels},
                       {"word/charts/chart1.xml", ToBytes("<c:chartSpace/>")}})}});
  const Bytes picture_rtf = ToBytes(
      "{\\rtf1\\ansi{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a0000000d49484452}Text\\par}");
  const std::string link_path = Path({"BIN0001.OLE", "Package", "word/_rels/document.xml.rels"});
  struct Case {
    const char* name;
    Bytes bytes;
    Container container;
    std::vector<Seen> deep;
  } cases[] = {
      {"embedded Word document with an ordinary https hyperlink",
       HwpWithObject(
           PackageStreamObject(testing::Docx({{"word/_rels/document.xml.rels", hyperlinks}}))),
       Container::kHwp,
       {LinkJudgement(link_path, "https://www.example.go.kr/notice?id=7&page=2")}},
      {"chart object", HwpWithObject(chart), Container::kHwp, {}},
      {"RTF with a picture",
       Hwpx({{.name = "Contents/p.rtf", .data = picture_rtf}}),
       Container::kHwpx,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Findings(c.bytes, c.container), ::testing::ElementsAreArray(c.deep));
    EXPECT_THAT(Default(c.bytes, c.container), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace kestrel::deep
