// Whether one UTF-16 code unit is a printable character, as the compound-file reader needs it to
// decide whether the first code unit of a directory entry name is kept.
#pragma once

#include <cstdint>

namespace kestrel::scan {

// True for letters, marks, numbers, punctuation and symbols (Unicode general categories L, M, N,
// P and S, Unicode 15.0) and for U+0020; false for controls, format characters, every other space
// and separator, surrogates, private use and unassigned code points. Only the one code unit is
// classified: a surrogate half is never printable.
[[nodiscard]] bool IsPrintableCodeUnit(std::uint16_t unit) noexcept;

}  // namespace kestrel::scan
