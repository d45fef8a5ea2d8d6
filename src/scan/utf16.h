// UTF-16 to UTF-8, as stored names and text are decoded for the report: a surrogate pair is
// joined, an unpaired half becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrel::scan {

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code_point);

// The code point that starts at `units[i]` and how many code units it takes (1 or 2).
struct CodePoint {
  std::uint32_t value = 0;
  std::size_t units = 1;
};
[[nodiscard]] CodePoint CodePointAt(std::span<const std::uint16_t> units, std::size_t i);

}  // namespace kestrel::scan
