// Byte counting and the Shannon entropy of the counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::detect {

// Shannon entropy of the byte values, in bits per byte (0.0 for empty data).
[[nodiscard]] double calculateEntropy(std::span<const std::uint8_t> data);

// How often each byte value occurs.
using ByteCounts = std::array<std::uint64_t, 256>;

// Counts byte values over data handed in pieces. Eight tables of 32-bit counters take the bytes
// of each 8-byte word in turn, so that runs of one value do not wait on each other's stores; the
// tables are added into 64-bit totals before any counter could overflow.
class ByteCounter {
 public:
  void Add(std::span<const std::uint8_t> data);
  // The counts of everything added so far.
  [[nodiscard]] ByteCounts Totals();

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 30;
  void Flush();

  std::array<std::array<std::uint32_t, 256>, 8> tables_{};
  ByteCounts totals_{};
  std::size_t pending_ = 0;  // bytes counted in the tables since the last flush
};

// The Shannon entropy of counted bytes: for each value in ascending order, p * log2(p) is taken
// from a sum that starts at 0.0 (0.0 when nothing was counted).
[[nodiscard]] double entropyOfCounts(const ByteCounts& counts);

}  // namespace kestrel::detect
