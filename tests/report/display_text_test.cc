// DisplayText: names and paths as the report prints them.
#include "report/display_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "support/text_checks.h"

namespace kestrel::report {
namespace {

using testing::PrintableTextFault;

std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// The bytes that an escaped text stands for: \x{HH} is one byte, \u{H...} one code point in
// UTF-8; everything else stands for itself. Only for texts without a backslash of their own.
std::string Unescape(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 2 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'u') &&
        s[i + 2] == '{') {
      const std::size_t close = s.find('}', i);
      const auto value = static_cast<char32_t>(
          std::stoul(std::string(s.substr(i + 3, close - i - 3)), nullptr, 16));
      out += s[i + 1] == 'x' ? std::string(1, static_cast<char>(value)) : Utf8(value);
      i = close + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

TEST(DisplayText, EscapesControlsFormatCharactersAndInvalidBytes) {
  struct Row {
    const char* label;
    std::string raw;
    std::string shown;
  } rows[] = {
      // Unchanged: printable text of any script, backslashes and braces included.
      {"empty", "", ""},
      {"ascii", "BinData/BIN0001.OLE", "BinData/BIN0001.OLE"},
      {"korean and emoji", "보고서 🟢 결과.hwp", "보고서 🟢 결과.hwp"},
      {"windows path", "C:\\Users\\a\\u{x}.hwp", "C:\\Users\\a\\u{x}.hwp"},
      {"no-break space, replacement char, noncharacter", "a\u00A0b\uFFFDc\xEF\xBF\xBE",
       "a\u00A0b\uFFFDc\xEF\xBF\xBE"},
      {"long s and kelvin sign", "java\u017Fcript:\u212A", "java\u017Fcript:\u212A"},
      // C0 controls, DEL and C1 controls.
      {"line feed", "a\nb", "a\\u{000A}b"},
      {"carriage return, tab, NUL", std::string("\r\t\0", 3), "\\u{000D}\\u{0009}\\u{0000}"},
      {"terminal escape", "\x1B[8mhidden", "\\u{001B}[8mhidden"},
      {"DEL", "\x7F", "\\u{007F}"},
      {"next line (C1)", "\xC2\x85", "\\u{0085}"},
      {"CSI (C1)",
       "\xC2\x9B"
       "2J",
       "\\u{009B}2J"},
      // Format characters and separators.
      {"soft hyphen", "\u00AD", "\\u{00AD}"},
      {"arabic letter mark", "\u061C", "\\u{061C}"},
      {"zero-width space and joiners", "\u200B\u200C\u200D", "\\u{200B}\\u{200C}\\u{200D}"},
      {"bidi marks", "\u200E\u200F", "\\u{200E}\\u{200F}"},
      {"line and paragraph separators", "\u2028\u2029", "\\u{2028}\\u{2029}"},
      {"right-to-left override", "evil\u202Egpj.exe", "evil\\u{202E}gpj.exe"},
      {"embeddings and pop", "\u202A\u202B\u202C\u202D", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
      {"isolates", "\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"word joiner", "\u2060", "\\u{2060}"},
      {"byte order mark", "\uFEFFname", "\\u{FEFF}name"},
      {"interlinear annotation", "\uFFF9", "\\u{FFF9}"},
      {"tag letter", "\U000E0041", "\\u{E0041}"},
      // Bytes that are not UTF-8, one escape per byte.
      {"lone continuation byte", "a\x80z", "a\\x{80}z"},
      {"C1 as a raw byte", "\x85", "\\x{85}"},
      {"latin-1 text", "caf\xE9", "caf\\x{E9}"},
      {"overlong slash", "\xC0\xAF", "\\x{C0}\\x{AF}"},
      {"overlong NUL", "\xC1\x80", "\\x{C1}\\x{80}"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\x{E0}\\x{80}\\x{AF}"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", "\\x{F0}\\x{8F}\\x{BF}\\x{BF}"},
      {"surrogate", "\xED\xA0\x80", "\\x{ED}\\x{A0}\\x{80}"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\x{F4}\\x{90}\\x{80}\\x{80}"},
      {"F5 to FF", "\xF5\xFE\xFF", "\\x{F5}\\x{FE}\\x{FF}"},
      {"cut off at the end", "\xEB\xB3", "\\x{EB}\\x{B3}"},
      {"cut off before ascii",
       "\xF0\x9F\x9F"
       "a",
       "\\x{F0}\\x{9F}\\x{9F}a"},
      {"cut off before a character", "\xE4\xEB\xB3\xB4", "\\x{E4}\uBCF4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string shown = DisplayText(r.raw);
    EXPECT_EQ(shown, r.shown);
    EXPECT_EQ(PrintableTextFault(shown), "");
  }
}

// Every character is either kept as it is or written as \u{} with its own number, which only
// needs at least four digits; the escaped ones are exactly the controls and format characters.
TEST(DisplayText, EveryCodePointKeptOrEscapedAsItself) {
  std::size_t escaped = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string raw = Utf8(cp);
    const std::string shown = DisplayText(raw);
    if (shown == raw) continue;
    ++escaped;
    char want[16];
    std::snprintf(want, sizeof want, "\\u{%04X}", static_cast<unsigned>(cp));
    ASSERT_EQ(shown, want) << std::hex << static_cast<unsigned>(cp);
  }
  // Unicode 15.0: 65 controls (Cc), 170 format characters (Cf), U+2028 and U+2029.
  EXPECT_EQ(escaped, 65u + 170u + 2u);
}

// Random bytes, mostly the troublesome ones: what is printed is clean, and it stands for exactly
// the bytes given (no byte lost, added or moved).
TEST(DisplayText, AnyBytesPrintCleanAndStandForThemselves) {
  const std::string pool[] = {"a",        "\n",       "\x1B",      "\x7F", "\xC2\x85",
                              "\xC2",     "\x80",     "\xE2\x80",  "\xAE", "\xED\xA0\x80",
                              "\xF0\x9F", "\x9F\xA2", "\xF4\x90",  "\xFF", "\uD55C",
                              "\u202E",   "\u2028",   "\U0001F7E2"};
  std::mt19937 rng(16);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string raw;
    for (int n = length(rng); n > 0; --n) raw += pool[pick(rng)];
    const std::string shown = DisplayText(raw);
    ASSERT_EQ(PrintableTextFault(shown), "") << ::testing::PrintToString(raw);
    ASSERT_EQ(Unescape(shown), raw) << ::testing::PrintToString(raw);
    ASSERT_EQ(DisplayText(shown), shown) << ::testing::PrintToString(raw);
  }
}

}  // namespace
}  // namespace kestrel::report
