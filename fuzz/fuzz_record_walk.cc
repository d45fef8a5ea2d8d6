// The record walk of HWP streams over arbitrary bytes. What must hold: the first departure lies
// in the data and is counted; a walk without one reads records that cover the data exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deep/hwp_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const RecordWalk walk = WalkRecords(bytes);
  if (walk.first.has_value() != (walk.faults > 0)) std::abort();
  if (walk.first && walk.first_offset >= size) std::abort();
  if (walk.records > size / 4) std::abort();
  if (walk.first) return 0;
  std::size_t at = 0, records = 0;
  while (at < size) {
    const auto header = ReadRecordHeader(bytes, at);
    if (!header) std::abort();
    at += header->header_size + header->size;
    ++records;
  }
  if (at != size || records != walk.records) std::abort();
  return 0;
}
