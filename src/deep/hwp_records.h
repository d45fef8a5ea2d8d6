// The record structure of an HWP 5 record stream (DocInfo, a BodyText or ViewText section, once
// inflated): a sequence of records, each a 32-bit header (tag: bits 0-9, level: bits 10-19,
// size: bits 20-31; a size of 0xFFF is followed by the real size as a 32-bit word) and its data.
// The word processor's own parser trusts these sizes; the known attacks on it were records whose
// sizes, nesting or layout it did not expect. This walk says where a stream first departs from
// the structure, and how often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel::deep {

struct RecordHeader {
  std::uint16_t tag = 0;
  std::uint16_t level = 0;
  std::uint32_t size = 0;       // of the data after the header; declared, not trusted
  std::size_t offset = 0;       // of the header in the stream
  std::size_t header_size = 4;  // 4, or 8 with the extended size word
};

// The record header at `offset`, or nothing when fewer bytes than the header remain.
[[nodiscard]] std::optional<RecordHeader> ReadRecordHeader(std::span<const std::uint8_t> data,
                                                           std::size_t offset);

enum class RecordFault {
  kSizePastEnd,    // the record's data runs past the end of the stream
  kLevelJump,      // nested more than one level deeper than the record before it
  kLayoutSize,     // a record of a fixed layout whose size is far from that layout
  kTrailingBytes,  // bytes after the last record, too few for a header
};

struct RecordWalk {
  std::size_t records = 0;  // headers read
  std::size_t faults = 0;   // departures found, the first included
  // The first departure: what it is, and the offset of the record (or trailing bytes) it is in.
  std::optional<RecordFault> first;
  std::size_t first_offset = 0;
  std::uint16_t first_tag = 0;
};

// Walks every record of `data`, which must be the whole stream. The walk ends at the first record
// whose size runs past the end (nothing after it can be placed). Linear in data.size().
[[nodiscard]] RecordWalk WalkRecords(std::span<const std::uint8_t> data);

}  // namespace kestrel::deep
