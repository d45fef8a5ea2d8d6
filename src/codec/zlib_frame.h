// The zlib (RFC 1950) frame around a Deflate stream: a two-byte header in front, the Adler-32 of
// the decoded bytes behind it (four bytes, most significant first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::codec {

inline constexpr std::size_t kZlibHeaderSize = 2;
inline constexpr std::size_t kZlibTrailerSize = 4;
// The Adler-32 of nothing, and the identifier of the empty preset dictionary.
inline constexpr std::uint32_t kAdler32Start = 1;

// Whether the header bytes CMF and FLG pass zlib's first checks: compression method 8, a window
// of at most 32 KiB, and CMF * 256 + FLG a multiple of 31. Whether FLG announces a preset
// dictionary is not looked at.
[[nodiscard]] bool ZlibHeaderOk(std::uint8_t cmf, std::uint8_t flg);

// The Adler-32 of `data` appended to bytes whose Adler-32 is `adler` (kAdler32Start for none).
[[nodiscard]] std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> data);

// The Adler-32 of two runs of bytes laid end to end, from the Adler-32 of each and the length of
// the second: zlib's adler32_combine, without the bytes.
[[nodiscard]] std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second,
                                           std::uint64_t second_length);

// The Adler-32 after `times` more copies of a run of `length` bytes, given the Adler-32 before
// one copy of it (`before`) and after it (`after`): the run's bytes are not needed, only how the
// run moved the checksum. For output that repeats a stretch the decoder has produced once.
[[nodiscard]] std::uint32_t Adler32Repeat(std::uint32_t before, std::uint32_t after,
                                          std::uint64_t length, std::uint64_t times);

}  // namespace kestrel::codec
