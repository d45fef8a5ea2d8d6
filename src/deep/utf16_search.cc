/*
 * Lets byte-oriented searches work on UTF-16LE text by first narrowing it to one byte for nearly
 * every unit. Utf16Facts narrows and searches at both alignments, since text embedded in binary
 * data may start at an odd offset.
 */
#include "deep/utf16_search.h"

#include <algorithm>

#include "detect/searches.h"
#include "detect/texts.h"

namespace kestrel::deep {

std::vector<std::uint8_t> NarrowUtf16(std::span<const std::uint8_t> text, std::size_t alignment) {
  std::vector<std::uint8_t> narrow;
  // Keeps the subtraction below from wrapping.
  if (alignment >= text.size()) return narrow;
  const std::size_t units = (text.size() - alignment) / 2;
  narrow.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const std::size_t at = alignment + 2 * i;
    const unsigned unit = unsigned{text[at]} | unsigned{text[at + 1]} << 8;
    if (unit < 0x80) {
      narrow.push_back(static_cast<std::uint8_t>(unit));
    } else if (unit == 0x017F) {
      narrow.push_back(0xC5);
      narrow.push_back(0xBF);
    } else {
      // A NUL keeps the neighbours apart; dropping the unit would join letters into words the text
      // does not contain.
      narrow.push_back(0);
    }
  }
  return narrow;
}

std::optional<detect::ContentFacts> Utf16Facts(std::span<const std::uint8_t> data) {
  detect::ContentFacts facts;
  for (std::size_t alignment = 0; alignment < 2; ++alignment) {
    const std::vector<std::uint8_t> narrow = NarrowUtf16(data, alignment);
    // A hit from alignment 0 is kept; alignment 1 only fills what is still missing.
    if (!facts.hasScriptMarker) facts.hasScriptMarker = detect::containsScriptMarker(narrow);
    if (!facts.linkMatch) facts.linkMatch = detect::findLinkPattern(narrow);
  }
  if (!facts.hasScriptMarker && !facts.linkMatch) return std::nullopt;
  facts.rawExcerpt = detect::hexExcerpt(data);
  return facts;
}

bool LooksUtf16(std::span<const std::uint8_t> data) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) return true;
  const std::size_t units = std::min<std::size_t>(data.size() / 2, 256);
  if (units < 4) return false;
  std::size_t nul_high = 0;
  for (std::size_t i = 0; i < units; ++i) nul_high += data[2 * i + 1] == 0 ? 1u : 0u;
  // At least three quarters must be zero: of 4 units, 3 pass (12 >= 12) and 2 do not (8 < 12).
  return nul_high * 4 >= units * 3;
}

}  // namespace kestrel::deep
