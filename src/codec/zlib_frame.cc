#include "codec/zlib_frame.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTREL_HAVE_SSE2 1
#endif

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
#ifdef KESTREL_HAVE_SSE2
  // Sixteen bytes at a time. Over a run of blocks k of 16 bytes x[k][i], B grows by n * A (n the
  // run's bytes), by 16 times the sum over k of the bytes of the blocks before k, and by the sum
  // of (16 - i) * x[k][i]; A by the sum of the bytes. Within kMaxRun bytes every lane's partial
  // sum fits 32 bits.
  const __m128i zero = _mm_setzero_si128();
  const __m128i taps_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i taps_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  const auto lanes = [](__m128i v) {
    alignas(16) std::uint32_t x[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), v);
    return std::uint64_t{x[0]} + x[1] + x[2] + x[3];
  };
  while (data.size() >= 16) {
    const std::size_t n = std::min(data.size(), kMaxRun) & ~std::size_t{15};
    __m128i sums = zero;     // the bytes
    __m128i before = zero;   // for each block, the bytes of the blocks before it
    __m128i weighted = zero;  // (16 - i) * x[i]
    for (std::size_t i = 0; i < n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
      before = _mm_add_epi32(before, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
      weighted = _mm_add_epi32(weighted,
                               _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), taps_low));
      weighted = _mm_add_epi32(weighted,
                               _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), taps_high));
    }
    b = static_cast<std::uint32_t>((b + std::uint64_t{n} * a + 16 * lanes(before) + lanes(weighted)) %
                                   kBase);
    a = static_cast<std::uint32_t>((a + lanes(sums)) % kBase);
    data = data.subspan(n);
  }
#endif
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

std::uint32_t Adler32Repeat(std::uint32_t before, std::uint32_t after, std::uint64_t length,
                            std::uint64_t times) {
  // A copy of the run adds its sum S to A, and to B it adds length * A (A as it stood before the
  // copy) and a constant C, the sum of the run's running sums. Both come from one copy:
  // S = A1 - A0 and C = B1 - B0 - length * A0. After t more copies from (A1, B1):
  // A = A1 + t * S and B = B1 + t * C + length * (t * A1 + S * t * (t - 1) / 2).
  constexpr std::uint64_t M = kBase;
  const std::uint64_t a0 = before & 0xFFFF;
  const std::uint64_t b0 = before >> 16;
  const std::uint64_t a1 = after & 0xFFFF;
  const std::uint64_t b1 = after >> 16;
  const std::uint64_t n = length % M;
  const std::uint64_t s = (a1 + M - a0) % M;
  const std::uint64_t c = (b1 + M - b0 + M - n * a0 % M) % M;
  const std::uint64_t t = times % M;
  // t * (t - 1) / 2 of the full count, halving whichever factor is even before reducing.
  const std::uint64_t pairs = times % 2 == 0 ? (times / 2) % M * ((times - 1) % M) % M
                                             : times % M * (((times - 1) / 2) % M) % M;
  const std::uint64_t a = (a1 + t * s) % M;
  const std::uint64_t b = (b1 + t * c + n * ((t * a1 + s * pairs) % M)) % M;
  return static_cast<std::uint32_t>(b << 16 | a);
}

}  // namespace kestrel::codec
