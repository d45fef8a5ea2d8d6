// A file in memory that counts the reads reaching it, for tests of how often a reader reads.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "scan/file.h"

namespace kestrel::testing {

// Counts the reads that reach the file, the reads that start at each offset, and the bytes read.
class CountingFile final : public scan::RandomAccessFile {
 public:
  explicit CountingFile(std::span<const std::uint8_t> bytes) : inner_(bytes) {}
  scan::Result<std::size_t> ReadAt(std::uint64_t offset,
                                   std::span<std::uint8_t> buf) const override {
    ++reads;
    ++reads_at[offset];
    auto got = inner_.ReadAt(offset, buf);
    if (got) bytes_read += *got;
    return got;
  }
  scan::Result<std::uint64_t> Size() const override { return inner_.Size(); }
  mutable int reads = 0;
  mutable std::map<std::uint64_t, int> reads_at;
  mutable std::uint64_t bytes_read = 0;

 private:
  scan::MemoryFile inner_;
};

}  // namespace kestrel::testing
