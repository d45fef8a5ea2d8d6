// The detector's fixed limits and thresholds, shared by its parts.
#pragma once

#include <cstddef>

namespace kestrel::detect {

inline constexpr std::size_t kHexExcerptBytes = 16;
inline constexpr std::size_t kMinInflateInput = 10;
inline constexpr std::size_t kInflateCap = 10'485'760;  // 10 MiB, 0xA00000
inline constexpr std::size_t kMinImageData = 4;
inline constexpr std::size_t kImageWindow = 512;
inline constexpr double kHighDensityEntropy = 7.8;
inline constexpr double kDllEntropy = 7.0;
inline constexpr std::size_t kPatternWindow = 1'048'576;  // 1 MiB, 0x100000
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
// The most bytes a script marker or a link/command match covers.
inline constexpr std::size_t kMaxWordBytes = 12;

}  // namespace kestrel::detect
