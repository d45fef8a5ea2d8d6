// The small texts that findings are made of: hex excerpts, lower-cased names, entropies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::detect {

// Lower-case hex of the first min(n, 16) bytes.
[[nodiscard]] std::string hexExcerpt(std::span<const std::uint8_t> data);

// Unicode simple lower-case mapping of a UTF-8 name, as far as any ASCII test can tell: ASCII
// letters, U+0130 (to i) and U+212A (to k) are mapped; every other byte is kept as it stands.
[[nodiscard]] std::string lowerName(std::string_view name);

// "%.2f" of an entropy: fixed point, two decimals, correctly rounded (ties to even).
[[nodiscard]] std::string formatEntropy(double entropy);

}  // namespace kestrel::detect
