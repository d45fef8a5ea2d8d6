/*
 * Walks a text once from front to back, decoding one UTF-8 sequence per turn of the loop, and
 * stops at the first that is malformed or gives a code point printed text must not hold.
 */
#include "support/text_checks.h"

#include <cstdint>

namespace kestrel::testing {

std::string PrintableTextFault(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // `i` moves on while a sequence is read, so `at` keeps its start: a bad third byte of a
    // sequence that begins at 10 is reported at byte 10.
    const std::size_t at = i;
    const auto fault = [&](const char* what) {
      return std::string(what) + " at byte " + std::to_string(at);
    };
    const auto lead = static_cast<std::uint8_t>(text[i++]);
    // Decode by the bit pattern of the lead byte, then reject by the value decoded.
    int more = 0;
    std::uint32_t cp = lead;
    std::uint32_t least = 0;
    if (lead >= 0xF0) {
      more = 3, cp = lead & 0x07u, least = 0x10000;
    } else if (lead >= 0xE0) {
      more = 2, cp = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xC0) {
      more = 1, cp = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0x80) {
      return fault("continuation byte without a lead byte");
    }
    // 0xF8 to 0xFF also take the four-byte branch above, so they are turned away here.
    if (lead >= 0xF8) return fault("invalid lead byte");
    for (int k = 0; k < more; ++k) {
      if (i >= text.size()) return fault("sequence cut off");
      const auto b = static_cast<std::uint8_t>(text[i++]);
      if ((b & 0xC0u) != 0x80u) return fault("sequence cut off");
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // C0 80 decodes to 0 while `least` is 0x80, so it is refused although its bit pattern is
    // valid.
    if (cp < least) return fault("overlong form");
    if (cp >= 0xD800 && cp <= 0xDFFF) return fault("surrogate");
    if (cp > 0x10FFFF) return fault("code point above U+10FFFF");
    if ((cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) return fault("control character");
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF) {
      return fault("format character or separator");
    }
  }
  return {};
}

}  // namespace kestrel::testing
