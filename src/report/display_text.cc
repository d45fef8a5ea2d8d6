#include "report/display_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel::report {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Closed ranges of the code points that are escaped although their UTF-8 is valid: every code
// point of Unicode 15.0's general categories Cc (C0 controls, DEL, C1 controls), Cf (format
// controls: soft hyphen, bidirectional marks, embeddings, overrides and isolates, zero-width
// characters, the byte order mark, interlinear annotation, tags), Zl and Zp (line and paragraph
// separators, which break a line in text widgets). Ascending and disjoint.
constexpr std::array<Range, 23> kEscaped = {{
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
}};

bool IsEscaped(char32_t cp) noexcept {
  // The first range whose last code point is not below `cp`.
  auto it = std::lower_bound(kEscaped.begin(), kEscaped.end(), cp,
                             [](const Range& r, char32_t c) { return r.last < c; });
  return it != kEscaped.end() && it->first <= cp;
}

struct Decoded {
  char32_t cp = 0;
  std::size_t length = 0;  // 0: the first byte starts no well-formed sequence
};

bool Continuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) noexcept {
  return b >= low && b <= high;
}

// The well-formed UTF-8 sequence at the start of `s` (The Unicode Standard, table 3-7): no
// overlong forms, no surrogates, nothing above U+10FFFF, nothing cut off.
Decoded DecodeUtf8(std::string_view s) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) low = 0xA0;   // overlong below U+0800
    if (b0 == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) low = 0x90;   // overlong below U+10000
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  if (s.size() < length || !Continuation(byte(1), low, high)) return {};
  cp = (cp << 6) | (byte(1) & 0x3Fu);
  for (std::size_t i = 2; i < length; ++i) {
    if (!Continuation(byte(i))) return {};
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  return {cp, length};
}

void AppendHex(std::string& out, std::uint32_t value, int min_digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 8> buf{};
  int n = 0;
  do {
    buf[static_cast<std::size_t>(n++)] = kDigits[value & 0xFu];
    value >>= 4;
  } while (value != 0 || n < min_digits);
  while (n > 0) out.push_back(buf[static_cast<std::size_t>(--n)]);
}

}  // namespace

std::string DisplayText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII, the common case
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Decoded d = DecodeUtf8(raw.substr(i));
    if (d.length == 0) {
      out.append("\\x{");
      AppendHex(out, b, 2);
      out.push_back('}');
      ++i;
    } else if (IsEscaped(d.cp)) {
      out.append("\\u{");
      AppendHex(out, d.cp, 4);
      out.push_back('}');
      i += d.length;
    } else {
      out.append(raw.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

}  // namespace kestrel::report
