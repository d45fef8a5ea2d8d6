// The cascade's script-marker and link/command searches over UTF-16LE text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "detect/detect.h"

namespace kestrel::deep {

// The bytes the cascade's searches see for UTF-16LE text read from byte `alignment` (0 or 1):
// each code unit below U+0080 becomes its byte, U+017F (long s, which the link search folds to
// s) its two UTF-8 bytes, every other unit a NUL, which is in no word. An odd byte at the end is
// dropped.
[[nodiscard]] std::vector<std::uint8_t> NarrowUtf16(std::span<const std::uint8_t> text,
                                                    std::size_t alignment);

// The facts of the UTF-16LE reading of `data` at both alignments whose only set members are
// hasScriptMarker and linkMatch (the leftmost match of the first alignment that has one), and
// rawExcerpt, the hex of data's first 16 bytes. Nothing when neither search matches.
[[nodiscard]] std::optional<detect::ContentFacts> Utf16Facts(std::span<const std::uint8_t> data);

// True when `data` reads as UTF-16LE text: a byte-order mark FF FE, or mostly NUL high bytes
// among its first 256 code units.
[[nodiscard]] bool LooksUtf16(std::span<const std::uint8_t> data);

}  // namespace kestrel::deep
