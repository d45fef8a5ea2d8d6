#include "detect/texts.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "detect/constants.h"

namespace kestrel::detect {

std::string hexExcerpt(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t k = std::min(data.size(), kHexExcerptBytes);
  std::string out(2 * k, '\0');
  for (std::size_t i = 0; i < k; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

std::string lowerName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      ++i;
    } else if (name.substr(i, 2) == "\xC4\xB0") {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      out.push_back('i');
      i += 2;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out.push_back('k');
      i += 3;
    } else {
      // Lead bytes are never continuation bytes, so the two sequences above are only ever seen
      // where a UTF-8 decoder would start a character. Everything else keeps its bytes: other
      // letters stay outside ASCII when lower-cased, so no ASCII test can tell the difference.
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

std::string formatEntropy(double entropy) {
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), entropy, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf.data(), end);
}

}  // namespace kestrel::detect
