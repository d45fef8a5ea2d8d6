// Checksums out of the fuzzer's way. A mutated zlib stream almost never keeps a valid Adler-32,
// and a mutated ZIP entry almost never keeps its CRC-32, so without help the rules behind the
// checks would see hardly any input that decodes to its end. Every input of even size is read
// with the checksums out of the way: the detector leaves zlib's Adler-32 unchecked (the fuzz
// target hands it DetectOptionsFor(size), directly or through a scanner's options), and the CRC-32
// fields of a ZIP archive are rewritten to match the
// data each entry decodes to. Inputs of odd size are read exactly as given, so the mismatch
// paths are fuzzed too.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "detect/detect.h"

namespace kestrel::fuzzing {

[[nodiscard]] inline bool ChecksumsOutOfTheWay(std::size_t size) { return size % 2 == 0; }

// The detector's options for one input of `size` bytes.
[[nodiscard]] inline detect::DetectOptions DetectOptionsFor(std::size_t size) {
  return {.check_adler32 = !ChecksumsOutOfTheWay(size)};
}

namespace internal {

inline std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

inline void PutLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Entries larger than this keep their stored CRC-32: decoding them for every input would slow the
// fuzzer down more than they are worth.
constexpr std::uint32_t kMaxFixedEntry = 1 << 20;

// The CRC-32 of what an entry's data decodes to, when it decodes to exactly `size` bytes.
inline bool EntryCrc(std::span<const std::uint8_t> data, std::uint16_t method, std::uint32_t size,
                     std::uint32_t& crc) {
  std::vector<std::uint8_t> out;
  if (method == 0) {
    if (data.size() < size) return false;
    out.assign(data.begin(), data.begin() + size);
  } else if (method == 8) {
    out.resize(std::size_t{size} + 1);
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&zs, Z_FINISH);
    const std::size_t produced = out.size() - zs.avail_out;
    inflateEnd(&zs);
    if (ret != Z_STREAM_END || produced != size) return false;
    out.resize(size);
  } else {
    return false;
  }
  crc = static_cast<std::uint32_t>(crc32_z(0, out.data(), out.size()));
  return true;
}

}  // namespace internal

// The archive with the CRC-32 of every entry (central directory header, local file header and
// data descriptor) set to that of the data it decodes to, where it decodes to its declared size.
// Walks the central directory of the last end record; anything it does not understand (no end
// record, ZIP64 values, a header cut off) is left as it is.
inline std::vector<std::uint8_t> WithZipCrcsFixed(std::span<const std::uint8_t> in) {
  using internal::Le;
  std::vector<std::uint8_t> b(in.begin(), in.end());
  const std::size_t n = b.size();
  if (n < 22) return b;
  std::size_t end = n;
  for (std::size_t i = n - 22 + 1; i-- > (n > 22 + 65535 ? n - 22 - 65535 : 0);) {
    if (Le(b, i, 4) == 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end == n) return b;
  std::size_t p = Le(b, end + 16, 4);
  for (std::size_t count = 0; count < 65536 && p <= n && n - p >= 46; ++count) {
    if (Le(b, p, 4) != 0x02014b50) break;
    const auto flags = static_cast<std::uint16_t>(Le(b, p + 8, 2));
    const auto method = static_cast<std::uint16_t>(Le(b, p + 10, 2));
    const std::uint32_t compressed = Le(b, p + 20, 4);
    const std::uint32_t size = Le(b, p + 24, 4);
    const std::size_t local = Le(b, p + 42, 4);
    const std::size_t next = p + 46 + Le(b, p + 28, 2) + Le(b, p + 30, 2) + Le(b, p + 32, 2);
    std::uint32_t crc = 0;
    if (compressed != 0xFFFFFFFF && size <= internal::kMaxFixedEntry && local <= n &&
        n - local >= 30 && Le(b, local, 4) == 0x04034b50) {
      const std::size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
      if (data <= n) {
        const std::size_t available = std::min<std::size_t>(compressed, n - data);
        if (internal::EntryCrc(std::span(b).subspan(data, available), method, size, crc)) {
          internal::PutLe32(b, p + 16, crc);
          internal::PutLe32(b, local + 14, crc);
          const std::size_t descriptor = data + compressed;
          if ((flags & 0x0008) != 0 && descriptor <= n && n - descriptor >= 8) {
            const bool signed_descriptor = Le(b, descriptor, 4) == 0x08074b50;
            internal::PutLe32(b, descriptor + (signed_descriptor ? 4 : 0), crc);
          }
        }
      }
    }
    p = next;
  }
  return b;
}

// A document as a target that reads either container gets it: for what the report reads as a ZIP
// package ("PK" first), with the CRC-32s fixed when the size says so (the size is unchanged, so
// DetectOptionsFor(input.size()) goes with it).
inline std::vector<std::uint8_t> DocumentInput(std::span<const std::uint8_t> input) {
  const bool zip = input.size() >= 2 && input[0] == 'P' && input[1] == 'K';
  if (zip && ChecksumsOutOfTheWay(input.size())) return WithZipCrcsFixed(input);
  return std::vector<std::uint8_t>(input.begin(), input.end());
}

}  // namespace kestrel::fuzzing
