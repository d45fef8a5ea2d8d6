#include "codec/zlib_frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kestrel::codec {
namespace {

// Every pair of header bytes: accepted exactly when zlib's inflate gets past the header (it
// stops for a preset dictionary or for more input, never with a data error).
TEST(ZlibHeaderOk, AgreesWithZlibOnEveryHeader) {
  for (unsigned cmf = 0; cmf < 256; ++cmf) {
    for (unsigned flg = 0; flg < 256; ++flg) {
      z_stream zs{};
      ASSERT_EQ(inflateInit(&zs), Z_OK);
      std::uint8_t in[2] = {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
      std::uint8_t out[16];
      zs.next_in = in;
      zs.avail_in = 2;
      zs.next_out = out;
      zs.avail_out = sizeof out;
      const int ret = inflate(&zs, Z_NO_FLUSH);
      inflateEnd(&zs);
      const bool zlib_ok = ret != Z_DATA_ERROR;
      EXPECT_EQ(ZlibHeaderOk(in[0], in[1]), zlib_ok) << "CMF " << cmf << " FLG " << flg;
    }
  }
}

TEST(Adler32, AgreesWithZlib) {
  std::mt19937_64 rng(17);
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 5551u, 5552u, 5553u, 65521u, 200000u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    // All 0xFF bytes push the sums as high as they go between reductions.
    for (bool ones : {false, true}) {
      std::vector<std::uint8_t> data(size);
      for (auto& b : data) b = ones ? 0xFF : static_cast<std::uint8_t>(rng());
      const uLong want = adler32(1, data.data(), static_cast<uInt>(data.size()));
      EXPECT_EQ(Adler32(kAdler32Start, data), want);
      // In two runs, and the runs' checksums combined without the bytes.
      const std::size_t cut = size / 3;
      const std::span<const std::uint8_t> all(data);
      const std::uint32_t first = Adler32(kAdler32Start, all.first(cut));
      EXPECT_EQ(Adler32(first, all.subspan(cut)), want);
      const std::uint32_t second = Adler32(kAdler32Start, all.subspan(cut));
      EXPECT_EQ(Adler32Combine(first, second, size - cut), want);
    }
  }
}

TEST(Adler32Combine, AgreesWithZlibForAnyLength) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Valid checksums: both halves below 65521.
    const auto a = static_cast<std::uint32_t>((rng() % 65521) << 16 | rng() % 65521);
    const auto b = static_cast<std::uint32_t>((rng() % 65521) << 16 | rng() % 65521);
    const std::uint64_t length = i % 3 == 0 ? rng() % 70000 : rng() % (std::uint64_t{1} << 40);
    // zlib's length type is 32 bits on Windows; its result depends only on the length modulo
    // 65521, so a length it cannot hold is given to it reduced.
    const std::uint64_t zlib_length =
        length <= static_cast<std::uint64_t>(std::numeric_limits<z_off_t>::max()) ? length
                                                                                   : length % 65521;
    ASSERT_EQ(Adler32Combine(a, b, length), adler32_combine(a, b, static_cast<z_off_t>(zlib_length)))
        << a << " " << b << " " << length;
  }
}

// The checksum after more copies of a run, from how one copy moved it: as the bytes themselves
// give it for counts that can be laid out, and as copies combined by doubling for counts that
// cannot (up to 2^64 - 1, where t * (t - 1) / 2 overflows unless halved first).
TEST(Adler32Repeat, AgreesWithTheRepeatedBytes) {
  std::mt19937_64 rng(23);
  for (std::size_t length : {0u, 1u, 7u, 512u, 5553u, 65521u, 70000u}) {
    std::vector<std::uint8_t> run(length);
    for (auto& b : run) b = static_cast<std::uint8_t>(rng());
    for (bool ones : {false, true}) {
      if (ones) std::fill(run.begin(), run.end(), 0xFF);
      const std::vector<std::uint8_t> prefix = {0xFF, 3, 0x80};
      const std::uint32_t before = Adler32(kAdler32Start, prefix);
      const std::uint32_t after = Adler32(before, run);
      std::uint32_t laid_out = after;
      for (std::uint64_t times = 0; times <= 40; ++times) {
        SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(times) + " more");
        ASSERT_EQ(Adler32Repeat(before, after, length, times), laid_out);
        laid_out = Adler32(laid_out, run);
      }
      // Doubling: the checksum of 2^k copies on their own, combined for each bit of the count.
      const std::uint32_t one = Adler32(kAdler32Start, run);
      for (std::uint64_t times : {std::uint64_t{65521}, std::uint64_t{65522} * 65521 + 5,
                                  std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(times) + " more");
        std::uint32_t want = after;
        std::uint32_t copies = one;  // of 2^k copies
        std::uint64_t copies_length = length;
        for (std::uint64_t t = times; t != 0; t >>= 1) {
          if ((t & 1) != 0) want = Adler32Combine(want, copies, copies_length);
          copies = Adler32Combine(copies, copies, copies_length);
          copies_length *= 2;  // wraps; only its value modulo 65521 matters, kept below
          copies_length %= 65521;
        }
        ASSERT_EQ(Adler32Repeat(before, after, length, times), want);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::codec
