#include "deep/hwp_records.h"

#include <array>

#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

constexpr std::uint32_t kExtendedSize = 0xFFF;

// Records whose data has a fixed layout, by tag: the sizes the word processor's versions write
// lie in [least, most], and a record of units (one entry per character shape, line segment, ...)
// is a whole number of `unit` bytes. `most` leaves room for fields a later version appends; a
// size past it is no layout any writer produces.
struct Layout {
  std::uint16_t tag;
  std::uint32_t least;
  std::uint32_t most;
  std::uint32_t unit;
};
constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;
constexpr std::array<Layout, 15> kLayouts = {{
    {0x10, 26, 64, 0},           // DOCUMENT_PROPERTIES: 26 bytes
    {0x11, 32, 160, 4},          // ID_MAPPINGS: a count per kind, 15 to 18 kinds by version
    {0x15, 68, 160, 0},          // CHAR_SHAPE: 68 bytes, 70 and 74 in later versions
    {0x19, 42, 128, 0},          // PARA_SHAPE: 42 bytes, up to 58 in later versions
    {0x1C, 256, 512, 0},         // DISTRIBUTE_DOC_DATA: 256 bytes
    {0x1E, 4, 32, 0},            // COMPATIBLE_DOCUMENT: 4 bytes
    {0x1F, 20, 64, 0},           // LAYOUT_COMPATIBILITY: 20 bytes
    {0x42, 18, 64, 0},           // PARA_HEADER: 22 bytes, 24 since 5.0.3.2
    {0x43, 0, kUnbounded, 2},    // PARA_TEXT: UTF-16 code units
    {0x44, 8, kUnbounded, 8},    // PARA_CHAR_SHAPE: 8 bytes per shape
    {0x45, 36, kUnbounded, 36},  // PARA_LINE_SEG: 36 bytes per line segment
    {0x46, 12, kUnbounded, 12},  // PARA_RANGE_TAG: 12 bytes per tag
    {0x49, 40, 96, 0},           // PAGE_DEF: 40 bytes
    {0x4A, 26, 64, 0},           // FOOTNOTE_SHAPE: 26 bytes documented, 28 written
    {0x4B, 14, 64, 0},           // PAGE_BORDER_FILL: 14 bytes
}};

bool OffLayout(std::uint16_t tag, std::uint32_t size) {
  for (const Layout& layout : kLayouts) {
    if (layout.tag != tag) continue;
    if (size < layout.least || size > layout.most) return true;
    return layout.unit != 0 && size % layout.unit != 0;
  }
  return false;
}

}  // namespace

std::optional<RecordHeader> ReadRecordHeader(std::span<const std::uint8_t> data,
                                             std::size_t offset) {
  scan::Cursor cursor(data, offset);
  const std::uint32_t word = cursor.U32();
  if (!cursor.ok()) return std::nullopt;
  RecordHeader header;
  header.offset = offset;
  header.tag = static_cast<std::uint16_t>(word & 0x3FF);
  header.level = static_cast<std::uint16_t>((word >> 10) & 0x3FF);
  header.size = word >> 20;
  if (header.size == kExtendedSize) {
    header.size = cursor.U32();
    if (!cursor.ok()) return std::nullopt;
    header.header_size = 8;
  }
  return header;
}

RecordWalk WalkRecords(std::span<const std::uint8_t> data) {
  RecordWalk walk;
  const auto fault = [&](RecordFault what, std::size_t offset, std::uint16_t tag) {
    if (walk.faults++ == 0) {
      walk.first = what;
      walk.first_offset = offset;
      walk.first_tag = tag;
    }
  };
  std::size_t at = 0;
  std::uint16_t previous_level = 0;
  while (at < data.size()) {
    const auto header = ReadRecordHeader(data, at);
    if (!header) {
      fault(RecordFault::kTrailingBytes, at, 0);
      break;
    }
    ++walk.records;
    const std::size_t body = at + header->header_size;
    if (header->size > data.size() - body) {
      fault(RecordFault::kSizePastEnd, at, header->tag);
      break;
    }
    if (header->level > previous_level + 1) fault(RecordFault::kLevelJump, at, header->tag);
    if (OffLayout(header->tag, header->size)) fault(RecordFault::kLayoutSize, at, header->tag);
    previous_level = header->level;
    at = body + header->size;
  }
  return walk;
}

}  // namespace kestrel::deep
