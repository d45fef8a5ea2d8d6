// InspectDeep over documents built the way the word processor stores their parts: every case the
// default walk reports as safe, each part of the pass, and that the default walk's findings of
// the same bytes stay what they were.
#include "deep/deep.h"

#include <gtest/gtest.h>

#include "deep_fixtures.h"
#include "support/cfb_writer.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::HwpPart;
using testing::ToBytes;
using testing::Utf16Le;
using testing::ZipEntrySpec;

const std::string kHeader = "HWP 5.0.3.0 문서 (압축)";

Bytes Zip(std::vector<ZipEntrySpec> entries) { return testing::WriteZip(entries).bytes; }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An embedded compound file holding an OLE package of `data` named `label`.
Bytes PackageObject(std::string_view label, const Bytes& data) {
  return BuildCompoundFile({{u"",
                             u"\x01"
                             u"CompObj",
                             Bytes(60, 1)},
                            {u"",
                             u"\x01"
                             u"Ole10Native",
                             testing::OlePackage(label, "C:\\tmp\\x", data)}});
}

// A minimal HWPX package around the given entries.
Bytes Hwpx(std::vector<ZipEntrySpec> more) {
  std::vector<ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
      {.name = "version.xml", .data = ToBytes("<?xml version=\"1.0\"?><hv:HCFVersion/>")}};
  entries.insert(entries.end(), more.begin(), more.end());
  return Zip(entries);
}

std::string HwpxHyperlinkXml(std::string_view command, std::string_view shown) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hs:sec><hp:p><hp:run><hp:ctrl>"
         "<hp:fieldBegin id=\"1\" type=\"HYPERLINK\" name=\"\"><hp:parameters cnt=\"2\">"
         "<hp:integerParam name=\"Prop\">0</hp:integerParam><hp:stringParam name=\"Command\">" +
         std::string(command) +
         "</hp:stringParam></hp:parameters></hp:fieldBegin></hp:ctrl><hp:t>" + std::string(shown) +
         "</hp:t><hp:ctrl><hp:fieldEnd beginIDRef=\"1\"/></hp:ctrl></hp:run></hp:p></hs:sec>";
}

struct Row {
  const char* name;
  Bytes bytes;
  Container container;
  std::vector<Seen> deep;
  std::vector<Seen> by_default;  // what ScanHWP / ScanHWPX report of the same bytes
};

std::vector<Row> Rows() {
  const Bytes exe = Executable();
  const Bytes eps = ToBytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
  const Bytes jscript =
      Utf16Le(u"var shell = new ActiveXObject(\"WScript.Shell\"); // JScript\r\n");
  // The script check's judgement of `jscript`: its top-level code runs as the document loads.
  const std::string script_reason =
      "스스로 실행되는 스크립트의 위험 동작 발견: WScript.Shell(프로그램을 실행하는 개체); 근거: "
      "\"var shell = new ActiveXObject(\"WScript.Shell\");\"";
  const std::string link_reason =
      "위험한 하이퍼링크 대상 발견 (javascript:): javascript:alert(1), 표시 텍스트: \"여기를 "
      "누르세요\"";
  std::vector<Row> rows;

  // The cases the default walk reports as safe.
  rows.push_back({"executable in a raw-deflated BinData stream",
                  BuildHwp({{u"BinData", u"BIN0001.dat", exe}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", kHeader},
                   {"BIN0001.dat", "CRITICAL", std::string(kHiddenExecutable)}},
                  {}});
  rows.push_back({"EPS in a raw-deflated BinData stream",
                  BuildHwp({{u"BinData", u"BIN0002.ps", eps}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", kHeader},
                   {"BIN0002.ps", "CRITICAL", std::string(kEps)},
                   {"BIN0002.ps", "INFO", "EPS 그림: 실행 코드 없음"}},
                  {}});
  rows.push_back({"JScript in raw-deflated UTF-16LE Scripts/DefaultJScript",
                  BuildHwp({{u"Scripts", u"DefaultJScript", jscript}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", kHeader}, {"DefaultJScript", "CRITICAL", script_reason}},
                  {}});
  rows.push_back(
      {"javascript: hyperlink in a raw-deflated BodyText/Section0",
       BuildHwp({{u"BodyText", u"Section0",
                  testing::HyperlinkSection(u"javascript\\:alert(1);1;0;0;", u"여기를 누르세요")}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader}, {"Section0", "CRITICAL", link_reason}},
       {}});
  rows.push_back({"executable in an OLE package in an embedded compound file",
                  BuildHwp({{u"BinData", u"BIN0003.OLE",
                             testing::PrefixedCompoundFile(PackageObject("payload.exe", exe))}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", kHeader},
                   {Path({"BIN0003.OLE", "Ole10Native", "payload.exe"}), "CRITICAL",
                    "OLE 패키지에 실행 파일(payload.exe)이 들어 있습니다: 문서에서 두 번 누르면 "
                    "실행됩니다 (임시 경로: C:\\tmp\\x)"},
                   {Path({"BIN0003.OLE", "Ole10Native", "payload.exe"}), "CRITICAL",
                    std::string(kHiddenExecutable)}},
                  {}});
  rows.push_back(
      {"HWPX Scripts entry with JavaScript",
       Hwpx({{.name = "Scripts/sourceScripts.js",
              .data = Cat({0xFF, 0xFE}, Utf16Le(u"function OnDocument_Open() { Javascript; }"))}}),
       Container::kHwpx,
       {{"Scripts/sourceScripts.js", "INFO",
         "스크립트 발견 (위험 동작 없음): OnDocument_Open(문서를 열 때 자동 실행); 근거: "
         "\"function OnDocument_Open() { Javascript; }\""}},
       {}});
  rows.push_back({"HWPX javascript: link in Contents/section0.xml",
                  Hwpx({{.name = "Contents/section0.xml",
                         .data = ToBytes(HwpxHyperlinkXml("javascript\\:alert(1);1;0;0;",
                                                          "여기를 누르세요"))}}),
                  Container::kHwpx,
                  {{"Contents/section0.xml", "CRITICAL", link_reason}},
                  {}});

  // The FileHeader.
  rows.push_back({"uncompressed, no property",
                  BuildHwp({}, 0, 0x05010001),
                  Container::kHwp,
                  {{"FileHeader", "INFO", "HWP 5.1.0.1 문서 (속성 없음)"}},
                  {}});
  rows.push_back({"unknown property bits",
                  BuildHwp({}, 0x00108001 | 1u << 31, 0x05000506),
                  Container::kHwp,
                  {{"FileHeader", "INFO",
                    "HWP 5.0.5.6 문서 (압축, 공공누리(KOGL), 속성 비트 20, 속성 비트 31)"}},
                  {}});
  rows.push_back(
      {"password: its streams are not inflated",
       BuildHwp({{u"BinData", u"BIN0001.dat", exe}, {u"Scripts", u"DefaultJScript", jscript}}, 3),
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축, 암호 설정)"},
        {"FileHeader", "WARNING", "암호가 설정된 문서라 본문과 내장 데이터를 검사할 수 없습니다"}},
       {}});
  rows.push_back(
      {"distribution: BinData still inspected, ViewText and Scripts not",
       BuildHwp({{u"BinData", u"BIN0001.dat", exe},
                 {u"ViewText", u"Section0", testing::HyperlinkSection(u"javascript\\:x", u"x")},
                 {u"Scripts", u"DefaultJScript", jscript}},
                5),
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축, 배포용 문서)"},
        {"FileHeader", "WARNING",
         "배포용 문서라 본문(ViewText)과 스크립트가 암호화되어 있어 검사할 수 없습니다"},
        {"BIN0001.dat", "CRITICAL", std::string(kHiddenExecutable)}},
       {}});
  rows.push_back(
      {"DRM",
       BuildHwp({{u"BinData", u"BIN0001.dat", exe}}, 0x11),
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축, DRM 보안)"},
        {"FileHeader", "WARNING", "DRM으로 보호된 문서라 본문과 내장 데이터를 검사할 수 없습니다"}},
       {}});
  rows.push_back(
      {"certificate DRM",
       BuildHwp({}, 0x401),
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축, 공인 인증서 DRM)"},
        {"FileHeader", "WARNING", "DRM으로 보호된 문서라 본문과 내장 데이터를 검사할 수 없습니다"}},
       {}});
  const std::string no_header =
      "HWP 문서 헤더(FileHeader)가 없거나 손상되어 압축 여부를 알 수 없습니다";
  rows.push_back(
      {"no FileHeader: read as uncompressed",
       BuildCompoundFile({{u"Scripts", u"DefaultJScript", jscript}}),
       Container::kHwp,
       {{"FileHeader", "WARNING", no_header}, {"DefaultJScript", "CRITICAL", script_reason}},
       {}});
  Bytes bad_signature = testing::HwpFileHeader();
  bad_signature[0] = 'h';
  rows.push_back({"wrong signature",
                  BuildCompoundFile({{u"", u"FileHeader", bad_signature}}),
                  Container::kHwp,
                  {{"FileHeader", "WARNING", no_header}},
                  {}});
  const Bytes full_header = testing::HwpFileHeader();
  rows.push_back({"FileHeader cut short",
                  BuildCompoundFile(
                      {{u"", u"FileHeader", Bytes(full_header.begin(), full_header.begin() + 39)}}),
                  Container::kHwp,
                  {{"FileHeader", "WARNING", no_header}},
                  {}});

  // Raw inflating, and what is left to the default walk.
  {
    std::vector<HwpPart> parts = {{u"", u"FileHeader", testing::HwpFileHeader()},
                                  {u"BinData", u"BIN0001.exe", exe}};  // stored as is
    rows.push_back({"a BinData item that is not Deflate is judged as stored",
                    BuildCompoundFile(parts),
                    Container::kHwp,
                    {{"FileHeader", "INFO", kHeader}},
                    {{"BIN0001.exe", "CRITICAL", std::string(kHiddenExecutable)}}});
  }
  rows.push_back(
      {"uncompressed: stored bytes are not judged again, UTF-16LE text is searched",
       BuildHwp({{u"BinData", u"BIN0001.exe", exe},
                 {u"Scripts", u"DefaultJScript", jscript},
                 {u"BodyText", u"Section0", testing::HyperlinkSection(u"cmd\\:calc;1", u"calc")}},
                0),
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (속성 없음)"},
        {"DefaultJScript", "CRITICAL", script_reason},
        {"Section0", "CRITICAL",
         "위험한 하이퍼링크 대상 발견 (cmd:): cmd:calc, 표시 텍스트: \"calc\""}},
       {{"BIN0001.exe", "CRITICAL", std::string(kHiddenExecutable)}}});
  rows.push_back(
      {"a finding the inflated bytes give is not given again from the UTF-16LE text",
       BuildHwp({{u"Scripts", u"DefaultJScript", Cat(ToBytes("JScript "), jscript)}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader},
        {"DefaultJScript", "CRITICAL",
         "스스로 실행되는 스크립트의 위험 동작 발견: WScript.Shell(프로그램을 실행하는 개체); "
         "근거: \"\u7263\u7069\u2074var shell = new ActiveXObject(\"WScript.Shell\");\""}},
       {}});
  rows.push_back(
      {"UTF-16LE link words in DocInfo, a long s folded as the cascade folds it",
       BuildHwp({{u"", u"DocInfo", testing::HwpRecord(0x1B, 0, Utf16Le(u"xx vb\u017Fcript:run"))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader}, {"DocInfo", "CRITICAL", LinkReason("vb\u017Fcript:")}},
       {}});
  rows.push_back(
      {"UTF-16LE text at an odd byte offset",
       BuildHwp({{u"Scripts", u"JScriptVersion", Cat({0x20}, Utf16Le(u"a powershell b"))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader},
        {"JScriptVersion", "CRITICAL",
         "스스로 실행되는 스크립트의 위험 동작 발견: PowerShell(PowerShell 실행); 근거: "
         "\"a powershell b\""}},
       {}});
  rows.push_back(
      {"a safe hyperlink is listed",
       BuildHwp({{u"BodyText", u"Section0",
                  testing::HyperlinkSection(u"https\\://example.com/;1;0;0;", u"site")}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader},
        {"Section0", "INFO", "문서의 외부 링크: https://example.com/, 표시 텍스트: \"site\""}},
       {}});

  // Embedded objects.
  rows.push_back(
      {"a ZIP package inside an embedded compound file",
       BuildHwp({{u"BinData", u"BIN0004.OLE",
                  testing::PrefixedCompoundFile(BuildCompoundFile(
                      {{u"", u"Package",
                        Zip({{.name = "[Content_Types].xml", .data = ToBytes("<Types/>")},
                             {.name = "word/embeddings/run.exe", .data = exe}})}}))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader},
        {Path({"BIN0004.OLE", "Package", "word/embeddings/run.exe"}), "CRITICAL",
         std::string(kHiddenExecutable)}},
       {}});
  rows.push_back(
      {"an OLE package's file named by its path when it has no label",
       BuildHwp({{u"BinData", u"BIN0005.OLE",
                  testing::PrefixedCompoundFile(BuildCompoundFile(
                      {{u"",
                        u"\x01"
                        u"Ole10Native",
                        testing::OlePackage("", "C:\\Users\\a\\doc.eps", Bytes(40, 'a'))}}))}},
                0),
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (속성 없음)"},
        {Path({"BIN0005.OLE", "Ole10Native", "doc.eps"}), "CRITICAL", std::string(kEps)}},
       {}});
  rows.push_back(
      {"a malformed embedded compound file is said and judged as a stream",
       BuildHwp({{u"BinData", u"BIN0006.OLE",
                  testing::PrefixedCompoundFile(
                      Cat({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, Bytes(600, 'x')))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", kHeader},
        {"BIN0006.OLE", "WARNING",
         "내장 개체를 열 수 없어 검사하지 못했습니다: Compound File 구조가 손상되었습니다"}},
       {}});
  rows.push_back({"HWPX .ole entry: a compound file at offset 0",
                  Hwpx({{.name = "BinData/ole1.ole", .data = PackageObject("evil.exe", exe)}}),
                  Container::kHwpx,
                  {{Path({"BinData/ole1.ole", "Ole10Native", "evil.exe"}), "CRITICAL",
                    "OLE 패키지에 실행 파일(evil.exe)이 들어 있습니다: 문서에서 두 번 누르면 "
                    "실행됩니다 (임시 경로: C:\\tmp\\x)"},
                   {Path({"BinData/ole1.ole", "Ole10Native", "evil.exe"}), "CRITICAL",
                    std::string(kHiddenExecutable)}},
                  {}});

  // HWPX: every entry.
  rows.push_back(
      {"HWPX: entries the default walk judged are not judged again, the others are",
       Hwpx({{.name = "BinData/a.exe", .data = exe}, {.name = "Contents/b.bin", .data = exe}}),
       Container::kHwpx,
       {{"Contents/b.bin", "CRITICAL", std::string(kHiddenExecutable)}},
       {{"BinData/a.exe", "CRITICAL", std::string(kHiddenExecutable)}}});
  rows.push_back(
      {"HWPX: UTF-16LE XML part with a link word",
       Hwpx({{.name = "Contents/section1.xml",
              .data = Cat({0xFF, 0xFE}, Utf16Le(u"<?xml version=\"1.0\"?><p>vbscript:run</p>"))}}),
       Container::kHwpx,
       {{"Contents/section1.xml", "CRITICAL", LinkReason("vbscript:")}},
       {}});
  rows.push_back(
      {"HWPX: entities decoded in a hyperlink command and its text",
       Hwpx({{.name = "Contents/section0.xml",
              .data = ToBytes(
                  HwpxHyperlinkXml("&#x66;ile\\://evil/a&amp;b;1;0;0;", "a &lt;b&gt; &#54620;"))}}),
       Container::kHwpx,
       {{"Contents/section0.xml", "CRITICAL",
         "위험한 하이퍼링크 대상 발견 (file://): file://evil/a&b, 표시 텍스트: \"a <b> 한\""}},
       {}});
  return rows;
}

TEST(InspectDeep, FindsWhatTheDefaultWalkCannotSee) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_THAT(Compact(result.findings), ::testing::ElementsAreArray(row.deep));
    EXPECT_THAT(Default(row.bytes, row.container), ::testing::ElementsAreArray(row.by_default));
  }
}

TEST(InspectDeep, HexExcerptsAreOfTheContentJudged) {
  const Bytes exe = Executable();
  const std::string exe_hex = "4d5a0e151c232a31383f464d545b6269";
  struct Case {
    const char* name;
    Bytes bytes;
    Container container;
    std::vector<std::string> hex;
  };
  const Case cases[] = {
      {"inflated executable",
       BuildHwp({{u"BinData", u"BIN0001.dat", exe}}),
       Container::kHwp,
       {"48575020446f63756d656e742046696c", exe_hex}},
      {"packaged executable",
       BuildHwp({{u"BinData", u"BIN0003.OLE",
                  testing::PrefixedCompoundFile(PackageObject("p.exe", exe))}}),
       Container::kHwp,
       {"48575020446f63756d656e742046696c", exe_hex, exe_hex}},
      {"password: the property bytes",
       BuildHwp({}, 3),
       Container::kHwp,
       {"48575020446f63756d656e742046696c", "03000000"}},
      {"hyperlink: the section's first bytes",
       BuildHwp({{u"BodyText", u"Section0", testing::HyperlinkSection(u"cmd\\:x", u"x")}}),
       Container::kHwp,
       {"48575020446f63756d656e742046696c", "42006001000000000000000000000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeepResult result = Deep(c.bytes, c.container);
    std::vector<std::string> hex;
    for (const auto& f : result.findings) {
      if (!SaysWhatWasOpened(f)) hex.push_back(f.HexDump);
    }
    EXPECT_THAT(hex, ::testing::ElementsAreArray(c.hex));
  }
}

// Every embedded object that was opened is named for what it is, and an OLE package for the file
// it holds, so that a dense blob in the default report can be told apart.
TEST(InspectDeep, SaysWhatEachObjectIs) {
  const Bytes picture(64, 'p');
  const Bytes chart = BuildCompoundFile({{u"", u"Contents", Bytes(500, 'c')}});
  const Bytes document =
      BuildHwp({{u"BinData", u"BIN0001.OLE", testing::PrefixedCompoundFile(chart)},
                {u"BinData", u"BIN0002.OLE",
                 testing::PrefixedCompoundFile(PackageObject("picture.bmp", picture))}});
  const Bytes docx =
      testing::WriteZip({{.name = "word/document.xml", .data = ToBytes("<w/>")}}).bytes;
  const Bytes package = testing::WriteZip({{.name = "BinData/ole1.ole", .data = chart},
                                           {.name = "Contents/embedded.docx", .data = docx}})
                            .bytes;
  struct Case {
    const char* name;
    Bytes bytes;
    Container container;
    std::vector<Seen> expected;
  } cases[] = {
      {"compound files and a package in HWP",
       document,
       Container::kHwp,
       {{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축)"},
        {"BIN0001.OLE", "INFO", "내장 개체(Compound File)를 열어 안쪽 스트림까지 검사했습니다"},
        {Path({"BIN0002.OLE", "Ole10Native"}), "INFO",
         "OLE 패키지에 포함된 파일 검사: picture.bmp (64 bytes)"},
        {Path({"BIN0002.OLE", "Ole10Native", "picture.bmp"}), "INFO",
         "비표준 이미지 포맷 (특이사항 없음)"},
        {"BIN0002.OLE", "INFO", "내장 개체(Compound File)를 열어 안쪽 스트림까지 검사했습니다"}}},
      {"a compound file and a ZIP package in HWPX",
       package,
       Container::kHwpx,
       {{"BinData/ole1.ole", "INFO",
         "내장 개체(Compound File)를 열어 안쪽 스트림까지 검사했습니다"},
        {"Contents/embedded.docx", "INFO", "내장 개체(ZIP)를 열어 안쪽 항목까지 검사했습니다"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeepResult result = Deep(c.bytes, c.container);
    ASSERT_FALSE(result.error);
    std::vector<Seen> seen;
    for (const auto& f : result.findings) seen.push_back({f.StreamName, f.RiskLevel, f.Reason});
    EXPECT_THAT(seen, ::testing::ElementsAreArray(c.expected));
  }
}

TEST(InspectDeep, ContainerThatDoesNotOpenIsAnError) {
  const DeepResult hwp = Deep(ToBytes("not a compound file at all"), Container::kHwp);
  ASSERT_TRUE(hwp.error);
  EXPECT_EQ(hwp.error->message(), "cfb: EOF; 0");
  EXPECT_TRUE(hwp.findings.empty());
  const DeepResult hwpx = Deep(ToBytes("not a zip"), Container::kHwpx);
  ASSERT_TRUE(hwpx.error);
  EXPECT_TRUE(hwpx.findings.empty());
}

}  // namespace
}  // namespace kestrel::deep
