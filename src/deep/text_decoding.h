// Names and paths as objects store them, made into UTF-8 for judging and for the report: ANSI
// text in the writer's code page (CP949 on Korean Windows) and UTF-16LE text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::deep {

// Whether `text` is well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
[[nodiscard]] bool IsUtf8(std::string_view text);

// ANSI text: as it is when it is already UTF-8 (ASCII included), else decoded as CP949, else the
// bytes as they are (the report prints the bytes that are not UTF-8 as \x{..} escapes). Text of
// more than kMaxNameBytes keeps its first and last kMaxNameBytes / 2 bytes around "…", so that
// both the start a report quotes and the extension a check judges survive.
[[nodiscard]] std::string DecodeAnsi(std::string_view bytes);

// UTF-16LE text (an odd last byte is dropped); a unit that is not part of a well-formed pair
// becomes U+FFFD. Cut as DecodeAnsi cuts, by units.
[[nodiscard]] std::string DecodeUtf16Le(std::span<const std::uint8_t> bytes);

// The longest name or path kept whole, in bytes (UTF-16 units for DecodeUtf16Le): well past the
// longest path Windows accepts.
inline constexpr std::size_t kMaxNameBytes = 4096;

}  // namespace kestrel::deep
