#include "codec/zlib_frame.h"

namespace kestrel::codec {
namespace {

constexpr std::uint32_t kBase = 65521;  // the largest prime below 2^16
// The most bytes whose sums fit 32 bits before they must be reduced (as in zlib).
constexpr std::size_t kMaxRun = 5552;

}  // namespace

bool ZlibHeaderOk(std::uint8_t cmf, std::uint8_t flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (unsigned{cmf} * 256 + flg) % 31 == 0;
}

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> data) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  while (!data.empty()) {
    const std::size_t n = data.size() < kMaxRun ? data.size() : kMaxRun;
    for (std::size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= kBase;
    b %= kBase;
    data = data.subspan(n);
  }
  return b << 16 | a;
}

std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second,
                             std::uint64_t second_length) {
  // Every byte of the second run adds the first run's sum A once more to B.
  const std::uint64_t rem = second_length % kBase;
  std::uint64_t a = first & 0xFFFF;
  std::uint64_t b = (rem * a) % kBase;
  a += (second & 0xFFFF) + kBase - 1;
  b += (first >> 16) + (second >> 16) + kBase - rem;
  if (a >= kBase) a -= kBase;
  if (a >= kBase) a -= kBase;
  if (b >= 2 * std::uint64_t{kBase}) b -= 2 * std::uint64_t{kBase};
  if (b >= kBase) b -= kBase;
  return static_cast<std::uint32_t>(b << 16 | a);
}

}  // namespace kestrel::codec
