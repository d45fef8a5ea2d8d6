#include "detect/entropy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrel::detect {

void ByteCounter::Add(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    // Each table takes at most one byte in eight: flushing before kFlushBytes keeps every 32-bit
    // counter far from overflow.
    const std::size_t k = std::min(n, kFlushBytes - pending_);
    std::size_t i = 0;
    for (; i + 8 <= k; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Little-endian or not, every byte is counted once; only the table it lands in differs.
      ++tables_[0][w & 0xFF];
      ++tables_[1][(w >> 8) & 0xFF];
      ++tables_[2][(w >> 16) & 0xFF];
      ++tables_[3][(w >> 24) & 0xFF];
      ++tables_[4][(w >> 32) & 0xFF];
      ++tables_[5][(w >> 40) & 0xFF];
      ++tables_[6][(w >> 48) & 0xFF];
      ++tables_[7][w >> 56];
    }
    for (; i < k; ++i) ++tables_[0][p[i]];
    p += k;
    n -= k;
    pending_ += k;
    if (pending_ == kFlushBytes) Flush();
  }
}

void ByteCounter::Flush() {
  for (std::size_t v = 0; v < 256; ++v) {
    std::uint64_t sum = 0;
    for (auto& table : tables_) {
      sum += table[v];
      table[v] = 0;
    }
    totals_[v] += sum;
  }
  pending_ = 0;
}

ByteCounts ByteCounter::Totals() {
  Flush();
  return totals_;
}

double entropyOfCounts(const ByteCounts& counts) {
  std::uint64_t n = 0;
  for (std::uint64_t c : counts) n += c;
  if (n == 0) return 0.0;
  const double total = static_cast<double>(n);
  double sum = 0.0;
  for (std::size_t v = 0; v < 256; ++v) {
    const std::uint64_t c = counts[v];
    if (c == 0) continue;
    double prob = static_cast<double>(c) / total;
    sum -= prob * std::log2(prob);
  }
  return sum;
}

double calculateEntropy(std::span<const std::uint8_t> data) {
  ByteCounter counter;
  counter.Add(data);
  return entropyOfCounts(counter.Totals());
}

}  // namespace kestrel::detect
