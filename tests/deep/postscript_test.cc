// PostScript by its content: the tokenizer's tokens, decodings and errors; where a program is
// found in an object; the judgement of exploit shapes and drawings, with the exact findings; and
// what the deep pass does with them inside a document (stages judged again, a drawing explaining
// the default EPS finding).
#include <gtest/gtest.h>

#include "deep/deep.h"
#include "deep/postscript_check.h"
#include "deep/postscript_tokenizer.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildHwp;
using testing::Bytes;
using testing::ToBytes;

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

// Type 1 eexec encryption of `plain` behind four zero bytes, as hex.
std::string EexecHex(std::string_view plain) {
  std::uint16_t r = 55665;
  std::string cipher;
  for (char ch : std::string(4, '\0') + std::string(plain)) {
    const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch) ^ (r >> 8));
    cipher.push_back(static_cast<char>(c));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  return Hex(cipher);
}

std::string Xor(std::string s, std::uint8_t key) {
  for (char& c : s) c = static_cast<char>(c ^ key);
  return s;
}

TEST(PsTokenizer, CutsTheTokensOfTheLanguage) {
  PsTokenizer tokens(
      "%!PS comment\n/name //imm 12 -3.5 16#7F 1e3 (a(b)c\\)) <41 42> <~87cURD]~> { } [ ] << >> "
      "moveto 3x");
  std::vector<std::pair<PsTokenKind, std::string>> seen;
  while (const auto t = tokens.Next()) seen.emplace_back(t->kind, std::string(t->text));
  using K = PsTokenKind;
  const std::vector<std::pair<PsTokenKind, std::string>> expected = {{K::kLiteralName, "name"},
                                                                     {K::kImmediateName, "imm"},
                                                                     {K::kNumber, "12"},
                                                                     {K::kNumber, "-3.5"},
                                                                     {K::kNumber, "16#7F"},
                                                                     {K::kNumber, "1e3"},
                                                                     {K::kString, "a(b)c\\)"},
                                                                     {K::kHexString, "41 42"},
                                                                     {K::kAscii85String, "87cURD]"},
                                                                     {K::kProcBegin, "{"},
                                                                     {K::kProcEnd, "}"},
                                                                     {K::kArrayBegin, "["},
                                                                     {K::kArrayEnd, "]"},
                                                                     {K::kDictBegin, "<<"},
                                                                     {K::kDictEnd, ">>"},
                                                                     {K::kName, "moveto"},
                                                                     {K::kName, "3x"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(tokens.error(), "");
}

TEST(PsTokenizer, SaysWhereTheTextStopsParsing) {
  const struct {
    const char* text;
    const char* error;
  } rows[] = {
      {"moveto (open (nested) string", "닫히지 않은 문자열"},
      {"<4142", "닫히지 않은 16진 문자열"},
      {"<41x2>", "16진 문자열에 16진 숫자가 아닌 문자"},
      {"<~87cURD", "닫히지 않은 ASCII85 문자열"},
      {"a ) b", "짝이 없는 )"},
      {"a > b", "짝이 없는 >"},
      {"{ a } }", "짝이 없는 }"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    PsTokenizer tokens(row.text);
    std::size_t count = 0;
    while (tokens.Next() && count < 100) ++count;
    EXPECT_EQ(tokens.error(), row.error);
    EXPECT_FALSE(tokens.Next());  // the error sticks
  }
}

TEST(PsTokenizer, DecodesTheStringForms) {
  EXPECT_EQ(DecodeLiteralString("a\\n\\(b\\)\\101\\\nc\\\\"), "a\n(b)Ac\\");
  EXPECT_EQ(DecodeHexString("48 65\n6c6c6f7"), std::string("Hello") + "\x70");
  EXPECT_EQ(DecodeAscii85("87cURD]i,\"Ebo80"), "Hello World!");
  EXPECT_EQ(DecodeAscii85("z"), std::string(4, '\0'));
  EXPECT_EQ(DecodeAscii85("87c"), "He");  // a short last group
  EXPECT_EQ(DecodeAscii85("8z"), std::nullopt);
  EXPECT_EQ(DecodeAscii85("uuuuu"), std::nullopt);  // past 2^32
  EXPECT_EQ(PsInteger("16#7a"), 0x7a);
  EXPECT_EQ(PsInteger("-12"), -12);
  EXPECT_EQ(PsInteger("1.5"), std::nullopt);
}

TEST(FindPostScript, FindsTheProgramWhereverTheObjectHoldsIt) {
  const std::string program = "%!PS-Adobe-3.0 EPSF-3.0\nnewpath 0 0 moveto stroke\n";
  // A DOS EPS binary: its header, a preview's worth of other bytes, then the program.
  std::string dos = "\xC5\xD0\xD3\xC6";
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dos.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(38);  // 30 header bytes, 8 of a preview
  put32(static_cast<std::uint32_t>(program.size()));
  for (int i = 0; i < 4; ++i) put32(0);
  dos += std::string(2, '\xFF') + std::string(8, '\x01') + program + "trailing bytes";
  std::string lying = dos;
  lying[8] = '\x7F';  // a length past the end: cut to the bytes there are
  const struct {
    const char* name;
    std::string object;
    std::string_view file_name;
    std::optional<std::string> program;
  } rows[] = {
      {"header at byte 0", program, "BIN0001.bin", program},
      {"after blank lines", "\r\n\n  \t" + program, "BIN0001.bin", program},
      {"blanks past the first KiB", std::string(1100, ' ') + program, "BIN0001.bin", std::nullopt},
      {"DOS EPS binary", dos, "BIN0001.bin", program},
      {"DOS EPS length past the end", lying, "BIN0001.bin", program + "trailing bytes"},
      {"headerless .ps", "newpath 0 0 moveto 1 1 lineto stroke", "BIN0001.ps",
       "newpath 0 0 moveto 1 1 lineto stroke"},
      {"headerless in an image name", "1 0 0 setrgbcolor 0 0 9 9 rectfill", "BIN0002.jpg",
       "1 0 0 setrgbcolor 0 0 9 9 rectfill"},
      {"headerless under another name", "newpath 0 0 moveto stroke", "BIN0001.txt", std::nullopt},
      {"prose in a .ps name", "Dear reader, this is not a program.", "a.ps", std::nullopt},
      {"binary in an image name", "\xFF\xD8\xFF\xE0 moveto lineto", "a.jpg", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = FindPostScript(row.file_name, AsBytes(row.object));
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, row.program);
  }
}

// A program that decodes and runs "(x) deletefile".
const std::string kPayload = "(x) deletefile";

TEST(JudgePostScript, TellsExploitShapesFromDrawings) {
  const std::string drawing =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
      "/box { newpath 0 0 moveto 100 0 lineto 100 100 lineto closepath } bind def\n"
      "gsave 0.5 setgray box fill grestore\n"
      "/Helvetica findfont 12 scalefont setfont 10 10 moveto (Hello \\(w\\)) show\nshowpage\n";
  const std::string image =
      "%!PS\n/picstr 2 string def\n2 2 8 [2 0 0 2 0 0] {currentfile picstr readhexstring pop} "
      "image\nffee\n0011\nshowpage\n";
  const std::string font =
      "%!PS-AdobeFont-1.0: Demo\n12 dict begin /FontName /Demo def /FontType 1 def\n"
      "currentdict end currentfile eexec\n" +
      EexecHex("dup /Private 8 dict dup begin end mark currentfile closefile\n") + "\n" +
      std::string(64, '0') + "\ncleartomark\n/Demo findfont 10 scalefont setfont (A) show\n";
  const std::string long_string(1500, 'A');
  const std::string shapes = "PostScript 공격 코드 형태 발견: ";
  const struct {
    const char* name;
    std::string program;
    std::string_view level;
    std::string reason;
    bool drawing;
    std::vector<std::string> stages;
  } rows[] = {
      {"paths, fills and text", drawing, detect::kInfo, "EPS 그림: 실행 코드 없음", true, {}},
      {"an image fed by currentfile readhexstring",
       image,
       detect::kInfo,
       "EPS 그림: 실행 코드 없음",
       true,
       {}},
      {"save and restore in a pair",
       "%!PS\n/s save def 1 0 0 setrgbcolor 0 0 10 10 rectfill s restore\n",
       detect::kInfo,
       "EPS 그림: 실행 코드 없음",
       true,
       {}},
      {"a font with its eexec part", font, detect::kInfo, "EPS 그림: 실행 코드 없음", true, {}},
      {"hex string made executable",
       "%!PS\n<" + Hex(kPayload) + "> cvx exec\n",
       detect::kCritical,
       shapes +
           "문자열을 실행 코드로 바꿔 실행(cvx exec): \"<2878292064656c6574656669…> cvx exec\"",
       false,
       {kPayload}},
      {"ASCII85 string made executable",
       "%!PS\n<~87cURD]i,\"Ebo80~> cvx exec\n",
       detect::kCritical,
       shapes + "문자열을 실행 코드로 바꿔 실행(cvx exec): \"<~87cURD]i,\"Ebo80~> cvx exec\"",
       false,
       {"Hello World!"}},
      {"currentfile through ASCIIHexDecode",
       "%!PS\ncurrentfile /ASCIIHexDecode filter cvx exec\n" + Hex(kPayload) + ">\n",
       detect::kCritical,
       shapes + "파일에 이어지는 데이터를 실행 코드로 실행(currentfile) (/ASCIIHexDecode): "
                "\"currentfile /ASCIIHexDecode filter cvx exec\"",
       false,
       {kPayload}},
      {"string through RunLengthDecode",
       "%!PS\n(\\015" + kPayload + "\\200) /RunLengthDecode filter cvx exec\n",
       detect::kCritical,
       shapes + "디코딩 필터의 출력을 실행 코드로 실행 (/RunLengthDecode): \"(\\015(x) "
                "deletefile\\200) /RunLengthDecode filter cvx exec\"",
       false,
       {kPayload}},
      {"XOR loop with a literal key",
       "%!PS\n/s <" + Hex(Xor(kPayload, 0x4a)) +
           "> def\n0 1 s length 1 sub { s exch 2 copy get 16#4a xor put } for\ns cvx exec\n",
       detect::kCritical,
       shapes +
           "문자열을 실행 코드로 바꿔 실행(cvx exec) (XOR 16#4a): \"xor put } for s cvx exec\"",
       false,
       {kPayload}},
      {"eexec outside a font",
       "%!PS\ncurrentfile eexec\n" + EexecHex(kPayload) + "\n",
       detect::kCritical,
       shapes + "폰트가 아닌 곳의 eexec 암호화 코드 실행: \"currentfile eexec\"",
       false,
       {kPayload}},
      {"file operator",
       "%!PS\n(/etc/passwd) (r) file\n",
       detect::kCritical,
       shapes + "파일 조작 연산자 (file): \"(/etc/passwd) (r) file\"",
       false,
       {}},
      {"%pipe% device",
       "%!PS\n<< /OutputFile (%pipe%calc) >> setpagedevice\n",
       detect::kCritical,
       shapes + "%pipe% 명령 실행: \"<< /OutputFile (%pipe%calc)\"",
       false,
       {}},
      {".eqproc",
       "%!PS\n/a {} def /a load /a load .eqproc\n",
       detect::kCritical,
       shapes + "인터프리터 내부 연산자(EPS 취약점 공격 형태) (.eqproc): \"} def /a load /a load "
                ".eqproc\"",
       false,
       {}},
      {"aload of a systemdict procedure",
       "%!PS\nsystemdict /findfont get aload pop\n",
       detect::kCritical,
       shapes + "systemdict 프로시저를 aload로 풀어 조작: \"systemdict /findfont get aload\"",
       false,
       {}},
      {"restore inside forall",
       "%!PS\n/s save def [1 2 3] { pop s restore } forall\n",
       detect::kCritical,
       shapes +
           "forall 반복 안에서 restore/putinterval로 객체 변조: \"] { pop s restore } forall\"",
       false,
       {}},
      {"a very long string written into a procedure",
       "%!PS\n/p { 1 2 3 } def /p load 0 (" + long_string + ") putinterval\n",
       detect::kCritical,
       shapes + "매우 긴 문자열을 프로시저에 기록(putinterval): \"} def /p load 0 (" +
           std::string(24, 'A') + "…) putinterval\"",
       false,
       {}},
      {"two shapes in one program",
       "%!PS\n(a) deletefile (b) (c) renamefile\n",
       detect::kCritical,
       shapes + "파일 조작 연산자 (deletefile), 파일 조작 연산자 (renamefile): \"(a) deletefile\"",
       false,
       {}},
      {"an object scanned out of a string by token",
       "%!PS\n({(x) deletefile}) token pop exec\n",
       detect::kCritical,
       shapes + "문자열을 실행 코드로 바꿔 실행(cvx exec): \"({(x) deletefile}) token pop exec\"",
       false,
       {"{(x) deletefile}"}},
      {"cvx exec of something unknown",
       "%!PS\nx cvx exec\n",
       detect::kWarning,
       shapes + "실행 코드로 바꿔 실행(cvx exec): \"x cvx exec\"",
       false,
       {}},
      {"an operator outside the list",
       "%!PS\n0 0 moveto (hi) print\n",
       detect::kWarning,
       "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 (print)",
       false,
       {}},
      {"an unknown name never defined",
       "%!PS\n0 0 moveto frobnicate\n",
       detect::kWarning,
       "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 "
       "(frobnicate)",
       false,
       {}},
      {"currentfile outside the image idiom",
       "%!PS\ncurrentfile 100 string readline\n",
       detect::kWarning,
       "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 "
       "(currentfile)",
       false,
       {}},
      {"restore without its save",
       "%!PS\nx restore\n",
       detect::kWarning,
       "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 (restore)",
       false,
       {}},
      {"a drawing that does not parse to its end",
       "%!PS\n0 0 moveto (cut off\n",
       detect::kWarning,
       "PostScript 프로그램을 끝까지 읽을 수 없어 그림으로 확인되지 않았습니다 (닫히지 않은 "
       "문자열)",
       false,
       {}},
      {"an open procedure at the end",
       "%!PS\n/p { 0 0 moveto\n",
       detect::kWarning,
       "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 ({)",
       false,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PsVerdict verdict = JudgePostScript(row.program);
    EXPECT_EQ(verdict.level, row.level);
    EXPECT_EQ(verdict.reason, row.reason);
    EXPECT_EQ(verdict.drawing, row.drawing);
    EXPECT_EQ(verdict.stages, row.stages);
  }
  // A drawing held only in part is not taken for a whole one.
  EXPECT_FALSE(JudgePostScript(drawing, false).drawing);
}

TEST(JudgePostScript, NoPrefixOfADrawingIsAnExploit) {
  const std::string drawing =
      "%!PS\n/picstr 2 string def /b { 0 0 moveto 9 9 lineto stroke } bind def\n"
      "/s save def b 2 2 8 [2 0 0 2 0 0] {currentfile picstr readhexstring pop} image\n"
      "ffee0011\n(a \\(b\\) <c>) show s restore showpage\n";
  for (std::size_t n = 0; n <= drawing.size(); ++n) {
    SCOPED_TRACE(n);
    const PsVerdict verdict = JudgePostScript(std::string_view(drawing).substr(0, n));
    EXPECT_NE(verdict.level, detect::kCritical) << verdict.reason;
    EXPECT_TRUE(verdict.stages.empty());
  }
}

Bytes HwpWith(std::u16string name, const std::string& data) {
  return BuildHwp({{u"BinData", std::move(name), ToBytes(data)}});
}

TEST(CheckPostScript, DecodedStagesAreJudgedAgainOneLevelDeeper) {
  const std::string inner = "%!PS\n<" + Hex(kPayload) + "> cvx exec\n";
  const DeepResult result =
      Deep(HwpWith(u"BIN0001.eps", "%!PS\n<" + Hex(inner) + "> cvx exec\n"), Container::kHwp);
  ASSERT_FALSE(result.error);
  const std::string shapes = "PostScript 공격 코드 형태 발견: ";
  const std::string stage = "BIN0001.eps › PostScript 복호화 단계";
  EXPECT_THAT(Compact(result.findings),
              ::testing::ElementsAre(
                  Seen{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축)"},
                  Seen{"BIN0001.eps", "CRITICAL", "EPS(PostScript) 취약점 벡터 발견"},
                  Seen{"BIN0001.eps", "CRITICAL",
                       shapes + "문자열을 실행 코드로 바꿔 실행(cvx exec): \"<252150530a3c3238"
                                "37383239…> cvx exec\""},
                  // The stage is judged by the cascade and by its tokens; the stage it decodes
                  // is judged, not handed on again.
                  Seen{stage, "CRITICAL", "EPS(PostScript) 취약점 벡터 발견"},
                  Seen{stage, "CRITICAL",
                       shapes + "문자열을 실행 코드로 바꿔 실행(cvx exec): \"<2878292064656c65"
                                "74656669…> cvx exec\""}));
}

TEST(CheckPostScript, ADrawingExplainsTheDefaultEpsFinding) {
  const std::string drawing = "%!PS-Adobe-3.0 EPSF-3.0\n0 0 moveto 9 9 lineto stroke showpage\n";
  const Bytes document = HwpWith(u"BIN0001.eps", drawing);
  const scan::MemoryFile file(document);
  const scan::ScanResult by_default = scan::ScanHWP(file);
  ASSERT_EQ(by_default.findings.size(), 1u);
  EXPECT_EQ(by_default.findings[0].Reason, "EPS(PostScript) 취약점 벡터 발견");

  const DeepResult explained = InspectDeep(file, Container::kHwp, {}, by_default.findings);
  EXPECT_EQ(explained.explained, std::vector<std::size_t>{0});
  EXPECT_THAT(Compact(explained.findings),
              ::testing::Contains(
                  Seen{"BIN0001.eps", "INFO",
                       "기본 검사의 EPS 경고 설명: 그리기 명령만 있는 EPS 그림이며 실행 코드가 "
                       "없습니다"}));

  // The same in an HWPX package, whose BinData entries the default walk has judged already (the
  // deep pass still holds their bytes for the check).
  const Bytes package =
      testing::WriteZip({{.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
                         {.name = "BinData/image1.eps", .data = ToBytes(drawing)}})
          .bytes;
  const scan::MemoryFile package_file(package);
  const scan::ScanResult package_default = scan::ScanHWPX(package_file);
  ASSERT_EQ(package_default.findings.size(), 1u);
  EXPECT_EQ(InspectDeep(package_file, Container::kHwpx, {}, package_default.findings).explained,
            std::vector<std::size_t>{0});

  // One operator outside the list leaves the default finding standing.
  const Bytes other = HwpWith(u"BIN0001.eps", drawing + "(x) print\n");
  const scan::MemoryFile other_file(other);
  const scan::ScanResult other_default = scan::ScanHWP(other_file);
  EXPECT_TRUE(
      InspectDeep(other_file, Container::kHwp, {}, other_default.findings).explained.empty());
}

}  // namespace
}  // namespace kestrel::deep
