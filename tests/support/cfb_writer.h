// A small writer of compound files (MS-CFB) for tests. It lays out a header, the FAT (with DIFAT
// sectors when more than 109 FAT sectors are asked for), the directory, the mini FAT, the mini
// stream and the regular streams, all in one pass, and hands back the bytes together with where
// everything went, so that a test can then break exactly one thing: a FAT entry, a link, a header
// field, the length of the file.
//
// The directory tree is given as it is stored: entry i of the list is directory position i, with
// its sibling and child links as written by the test. Nothing is sorted or balanced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace kestrel::testing {

inline constexpr std::uint32_t kCfbNoStream = 0xFFFFFFFF;
inline constexpr std::uint32_t kCfbFreeSect = 0xFFFFFFFF;
inline constexpr std::uint32_t kCfbEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kCfbFatSect = 0xFFFFFFFD;
inline constexpr std::uint32_t kCfbDifSect = 0xFFFFFFFC;

// Header fields, by byte offset.
inline constexpr std::uint64_t kCfbMajorVersionField = 26;
inline constexpr std::uint64_t kCfbSectorShiftField = 30;
inline constexpr std::uint64_t kCfbNumFatSectorsField = 44;
inline constexpr std::uint64_t kCfbFirstDirectorySectorField = 48;
inline constexpr std::uint64_t kCfbFirstMiniFatSectorField = 60;
inline constexpr std::uint64_t kCfbNumMiniFatSectorsField = 64;
inline constexpr std::uint64_t kCfbFirstDifatSectorField = 68;
inline constexpr std::uint64_t kCfbNumDifatSectorsField = 72;
inline constexpr std::uint64_t kCfbHeaderDifatField = 76;

// Directory entry fields, by byte offset inside the 128-byte entry.
inline constexpr std::uint64_t kCfbNameLengthField = 64;
inline constexpr std::uint64_t kCfbObjectTypeField = 66;
inline constexpr std::uint64_t kCfbLeftSiblingField = 68;
inline constexpr std::uint64_t kCfbRightSiblingField = 72;
inline constexpr std::uint64_t kCfbChildField = 76;
inline constexpr std::uint64_t kCfbStartingSectorField = 116;
inline constexpr std::uint64_t kCfbStreamSizeField = 120;

// One directory entry to write; its place in the list is its directory position.
struct CfbEntry {
  std::u16string name;    // stored name without terminator; at most 32 code units are stored
  std::uint8_t type = 2;  // 0 unallocated, 1 storage, 2 stream, 5 root
  std::uint32_t left = kCfbNoStream;
  std::uint32_t right = kCfbNoStream;
  std::uint32_t child = kCfbNoStream;
  Bytes data;  // a stream's content
  // Stored as given instead of what the layout implies.
  std::optional<std::uint16_t> name_length;  // default: (name length + 1) * 2, or 0 for no name
  std::optional<std::uint64_t> size;         // default: the data's size (the mini stream's: root)
  std::optional<std::uint32_t> start;        // default: where the data was put
};

CfbEntry CfbRoot(std::uint32_t child = kCfbNoStream);
CfbEntry CfbStorage(std::u16string name, std::uint32_t child, std::uint32_t left = kCfbNoStream,
                    std::uint32_t right = kCfbNoStream);
CfbEntry CfbStream(std::u16string name, Bytes data, std::uint32_t left = kCfbNoStream,
                   std::uint32_t right = kCfbNoStream);

struct CfbOptions {
  std::uint16_t sector_shift = 9;  // 9 (512-byte sectors) or 12 (4,096)
  std::uint16_t major_version = 3;
  // When false, streams below 4,096 bytes go to regular sectors and the file has no mini stream.
  bool mini_stream = true;
  // At least this many FAT sectors; more than 109 add DIFAT sectors.
  std::uint32_t min_fat_sectors = 0;
  // Unused directory slots all zero (links to position 0) instead of linking to no entry.
  bool zero_unused_slots = false;
};

// A written compound file and where its parts lie. Sectors are numbered as in the FAT; sector n
// lies at byte (n + 1) * sector_size.
struct CfbFile {
  Bytes bytes;
  std::uint32_t sector_size = 512;
  std::vector<std::uint32_t> fat_sectors;
  std::vector<std::uint32_t> difat_sectors;
  std::vector<std::uint32_t> directory_sectors;
  std::vector<std::uint32_t> mini_fat_sectors;
  std::vector<std::uint32_t> mini_stream_sectors;
  std::vector<std::uint32_t> starts;  // per entry: its first sector, or first mini sector

  [[nodiscard]] std::uint64_t SectorOffset(std::uint32_t sector) const;
  // Byte offset of the directory entry at `position` (the directory's sectors are adjacent).
  [[nodiscard]] std::uint64_t EntryOffset(std::uint32_t position) const;

  [[nodiscard]] std::uint32_t Fat(std::uint32_t sector) const;
  void SetFat(std::uint32_t sector, std::uint32_t next);
  void SetMiniFat(std::uint32_t mini_sector, std::uint32_t next);
  void SetEntry32(std::uint32_t position, std::uint64_t field, std::uint32_t value);
  void SetEntry64(std::uint32_t position, std::uint64_t field, std::uint64_t value);

  // Little-endian stores into the bytes; the offset must lie inside them.
  void Put16(std::uint64_t offset, std::uint16_t value);
  void Put32(std::uint64_t offset, std::uint32_t value);
  void Put64(std::uint64_t offset, std::uint64_t value);
  [[nodiscard]] std::uint32_t Get32(std::uint64_t offset) const;
};

CfbFile WriteCfb(const std::vector<CfbEntry>& entries, const CfbOptions& options = {});

}  // namespace kestrel::testing
