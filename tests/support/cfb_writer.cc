/*
 * Builds a compound file image in memory from a flat list of directory entries, then lets callers
 * read and overwrite chosen fields in it. WriteCfb works out the size of every region first,
 * allocates a zeroed buffer once, and then hands out sector numbers in increasing order as it
 * writes the FAT, streams, mini stream, header and directory. The sector lists it records in
 * CfbFile are what the accessors use to turn a sector or entry number into a byte offset, so they
 * must be filled before those accessors run. Sibling and child links are copied as given, without
 * being checked.
 */
#include "support/cfb_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kestrel::testing {
namespace {

constexpr std::uint64_t kEntrySize = 128;
constexpr std::uint64_t kMiniSector = 64;
constexpr std::uint64_t kMiniCutoff = 4096;
constexpr std::uint32_t kHeaderDifatCount = 109;

// Rounds up, so 65 bytes in 64-byte units gives 2 and zero bytes gives 0. The result is narrowed
// to 32 bits.
std::uint32_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>((a + b - 1) / b);
}

}  // namespace

// Belongs at index 0 of the list, the slot to which WriteCfb assigns the start and size of the
// mini stream.
CfbEntry CfbRoot(std::uint32_t child) {
  CfbEntry e;
  e.name = u"Root Entry";
  e.type = 5;
  e.child = child;
  return e;
}

CfbEntry CfbStorage(std::u16string name, std::uint32_t child, std::uint32_t left,
                    std::uint32_t right) {
  CfbEntry e;
  e.name = std::move(name);
  e.type = 1;
  e.child = child;
  e.left = left;
  e.right = right;
  return e;
}

CfbEntry CfbStream(std::u16string name, Bytes data, std::uint32_t left, std::uint32_t right) {
  CfbEntry e;
  e.name = std::move(name);
  e.type = 2;
  e.data = std::move(data);
  e.left = left;
  e.right = right;
  return e;
}

// The header fills the space of one sector, hence the plus one: with 512-byte sectors, sector 0
// starts at byte 512. Widening before the addition keeps the largest sector numbers from wrapping
// to 0.
std::uint64_t CfbFile::SectorOffset(std::uint32_t sector) const {
  return (std::uint64_t{sector} + 1) * sector_size;
}

// Indexes straight on from the first directory sector, which works because WriteCfb places the
// directory sectors next to each other.
std::uint64_t CfbFile::EntryOffset(std::uint32_t position) const {
  return SectorOffset(directory_sectors.at(0)) + std::uint64_t{position} * kEntrySize;
}

// Each FAT entry takes 4 bytes. With 512-byte sectors there are 128 per FAT sector, so sector 130
// is found in the second FAT sector at byte 8. A sector beyond the FAT throws std::out_of_range.
std::uint32_t CfbFile::Fat(std::uint32_t sector) const {
  const std::uint32_t per = sector_size / 4;
  return Get32(SectorOffset(fat_sectors.at(sector / per)) + std::uint64_t{sector % per} * 4);
}

void CfbFile::SetFat(std::uint32_t sector, std::uint32_t next) {
  const std::uint32_t per = sector_size / 4;
  Put32(SectorOffset(fat_sectors.at(sector / per)) + std::uint64_t{sector % per} * 4, next);
}

void CfbFile::SetMiniFat(std::uint32_t mini_sector, std::uint32_t next) {
  const std::uint32_t per = sector_size / 4;
  Put32(SectorOffset(mini_fat_sectors.at(mini_sector / per)) + std::uint64_t{mini_sector % per} * 4,
        next);
}

// The field is a byte offset within the entry. It is not checked against the entry size, only
// against the end of the buffer.
void CfbFile::SetEntry32(std::uint32_t position, std::uint64_t field, std::uint32_t value) {
  Put32(EntryOffset(position) + field, value);
}

void CfbFile::SetEntry64(std::uint32_t position, std::uint64_t field, std::uint64_t value) {
  Put64(EntryOffset(position) + field, value);
}

// Stores the low byte first whatever the host byte order, so 0x1234 becomes 34 12.
void CfbFile::Put16(std::uint64_t offset, std::uint16_t value) {
  for (std::uint64_t i = 0; i < 2; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void CfbFile::Put32(std::uint64_t offset, std::uint32_t value) {
  for (std::uint64_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void CfbFile::Put64(std::uint64_t offset, std::uint64_t value) {
  for (std::uint64_t i = 0; i < 8; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t CfbFile::Get32(std::uint64_t offset) const {
  std::uint32_t v = 0;
  for (std::uint64_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes.at(offset + i)} << (8 * i);
  return v;
}

CfbFile WriteCfb(const std::vector<CfbEntry>& entries, const CfbOptions& options) {
  if (entries.empty()) throw std::invalid_argument("a compound file needs a root entry");
  if (options.sector_shift != 9 && options.sector_shift != 12) {
    throw std::invalid_argument("sector shift must be 9 or 12");
  }
  CfbFile f;
  f.sector_size = std::uint32_t{1} << options.sector_shift;
  const std::uint64_t s = f.sector_size;
  const std::uint32_t per = f.sector_size / 4;
  const auto n = static_cast<std::uint32_t>(entries.size());

  // Which streams go to the mini stream, and where each one starts.
  auto in_mini = [&](const CfbEntry& e, std::uint32_t i) {
    // A stream of 4095 bytes qualifies and one of 4096 does not. Empty streams get no sectors at
    // all and keep the end-of-chain start assigned below.
    return i != 0 && options.mini_stream && e.type == 2 && !e.data.empty() &&
           e.data.size() < kMiniCutoff;
  };
  f.starts.assign(n, kCfbEndOfChain);
  std::vector<std::uint32_t> mini_fat;
  Bytes mini_stream;
  for (std::uint32_t i = 0; i < n; ++i) {
    const CfbEntry& e = entries[i];
    if (!in_mini(e, i)) continue;
    // The mini FAT has one entry per mini sector, so its current length is the next free mini
    // sector. If one is already used, a 130-byte stream starts at 1, takes three, and appends the
    // links 2, 3 and end of chain.
    const auto first = static_cast<std::uint32_t>(mini_fat.size());
    const std::uint32_t count = CeilDiv(e.data.size(), kMiniSector);
    for (std::uint32_t k = 0; k < count; ++k) {
      mini_fat.push_back(k + 1 < count ? first + k + 1 : kCfbEndOfChain);
    }
    f.starts[i] = first;
    mini_stream.insert(mini_stream.end(), e.data.begin(), e.data.end());
    // Pads to a mini sector boundary so that the next stream's data begins exactly at its recorded
    // start.
    mini_stream.resize(std::uint64_t{first + count} * kMiniSector, 0);
  }

  const std::uint32_t directory_count = CeilDiv(std::uint64_t{n} * kEntrySize, s);
  const std::uint32_t mini_fat_count = CeilDiv(mini_fat.size() * 4, s);
  const std::uint32_t mini_stream_count = CeilDiv(mini_stream.size(), s);
  std::uint32_t stream_count = 0;
  for (std::uint32_t i = 1; i < n; ++i) {
    const CfbEntry& e = entries[i];
    // This test must select the same streams as the later copying loop, or the buffer size would
    // not match the sectors handed out.
    if (e.type == 2 && !in_mini(e, i)) stream_count += CeilDiv(e.data.size(), s);
  }
  const std::uint32_t others = directory_count + mini_fat_count + mini_stream_count + stream_count;

  std::uint32_t fat_count = std::max<std::uint32_t>(options.min_fat_sectors, 1);
  std::uint32_t difat_count = 0;
  // The FAT must also cover its own sectors and the DIFAT, so the count grows until it fits. With
  // 128 entries per sector, 127 other sectors fit with one FAT sector, while 128 need two.
  for (;; ++fat_count) {
    // Only FAT sectors beyond the 109 listed in the header need DIFAT space. One slot per DIFAT
    // sector is kept for the link to the next.
    difat_count =
        fat_count > kHeaderDifatCount ? CeilDiv(fat_count - kHeaderDifatCount, per - 1) : 0;
    if (std::uint64_t{fat_count} * per >= std::uint64_t{others} + fat_count + difat_count) break;
  }
  const std::uint32_t total = fat_count + difat_count + others;
  f.bytes.assign((std::uint64_t{total} + 1) * s, 0);

  std::uint32_t next = 0;
  auto take = [&next](std::vector<std::uint32_t>& into, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) into.push_back(next++);
  };
  // The FAT must be taken first: the fill loop below uses its index directly as a sector number.
  take(f.fat_sectors, fat_count);
  take(f.difat_sectors, difat_count);
  take(f.directory_sectors, directory_count);
  take(f.mini_fat_sectors, mini_fat_count);
  take(f.mini_stream_sectors, mini_stream_count);

  // The FAT: everything free, then the special sectors and the chains.
  for (std::uint32_t k = 0; k < fat_count; ++k) {
    for (std::uint32_t j = 0; j < per; ++j)
      f.Put32(f.SectorOffset(k) + std::uint64_t{j} * 4, kCfbFreeSect);
  }
  for (std::uint32_t sector : f.fat_sectors) f.SetFat(sector, kCfbFatSect);
  for (std::uint32_t sector : f.difat_sectors) f.SetFat(sector, kCfbDifSect);
  auto chain = [&f](const std::vector<std::uint32_t>& sectors) {
    for (std::size_t k = 0; k < sectors.size(); ++k) {
      f.SetFat(sectors[k], k + 1 < sectors.size() ? sectors[k + 1] : kCfbEndOfChain);
    }
  };
  chain(f.directory_sectors);
  chain(f.mini_fat_sectors);
  chain(f.mini_stream_sectors);

  // Regular streams, each in adjacent sectors.
  for (std::uint32_t i = 1; i < n; ++i) {
    const CfbEntry& e = entries[i];
    if (e.type != 2 || in_mini(e, i) || e.data.empty()) continue;
    std::vector<std::uint32_t> sectors;
    // Continues after the mini stream sectors, since the counter is shared by every call.
    take(sectors, CeilDiv(e.data.size(), s));
    chain(sectors);
    f.starts[i] = sectors[0];
    std::copy(e.data.begin(), e.data.end(),
              f.bytes.begin() + static_cast<std::ptrdiff_t>(f.SectorOffset(sectors[0])));
  }

  // Mini FAT and mini stream.
  for (std::uint32_t k = 0; k < mini_fat_count * per; ++k) {
    const std::uint32_t value = k < mini_fat.size() ? mini_fat[k] : kCfbFreeSect;
    f.Put32(f.SectorOffset(f.mini_fat_sectors[k / per]) + std::uint64_t{k % per} * 4, value);
  }
  for (std::size_t k = 0; k < mini_stream.size(); ++k) {
    f.bytes.at(f.SectorOffset(f.mini_stream_sectors[k / s]) + k % s) = mini_stream[k];
  }
  // The root's start locates the mini stream. Without one it stays at end of chain.
  if (mini_stream_count > 0) f.starts[0] = f.mini_stream_sectors[0];

  // Header.
  const Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature.begin(), signature.end(), f.bytes.begin());
  f.Put16(24, 0x003E);
  f.Put16(kCfbMajorVersionField, options.major_version);
  f.Put16(28, 0xFFFE);
  f.Put16(kCfbSectorShiftField, options.sector_shift);
  f.Put16(32, 6);
  // Depends on the version option alone, not on the sector size, as the two are set independently.
  f.Put32(40, options.major_version >= 4 ? directory_count : 0);
  f.Put32(kCfbNumFatSectorsField, fat_count);
  f.Put32(kCfbFirstDirectorySectorField, f.directory_sectors[0]);
  f.Put32(56, static_cast<std::uint32_t>(kMiniCutoff));
  f.Put32(kCfbFirstMiniFatSectorField, mini_fat_count > 0 ? f.mini_fat_sectors[0] : kCfbEndOfChain);
  f.Put32(kCfbNumMiniFatSectorsField, mini_fat_count);
  f.Put32(kCfbFirstDifatSectorField, difat_count > 0 ? f.difat_sectors[0] : kCfbEndOfChain);
  f.Put32(kCfbNumDifatSectorsField, difat_count);
  for (std::uint32_t k = 0; k < kHeaderDifatCount; ++k) {
    f.Put32(kCfbHeaderDifatField + std::uint64_t{k} * 4,
            k < fat_count ? f.fat_sectors[k] : kCfbFreeSect);
  }
  for (std::uint32_t d = 0; d < difat_count; ++d) {
    const std::uint64_t at = f.SectorOffset(f.difat_sectors[d]);
    for (std::uint32_t j = 0; j + 1 < per; ++j) {
      // Continues the numbering after the header's 109 entries. With 512-byte sectors, the second
      // DIFAT sector starts at FAT index 109 + 127 = 236.
      const std::uint64_t k = kHeaderDifatCount + std::uint64_t{d} * (per - 1) + j;
      f.Put32(at + std::uint64_t{j} * 4, k < fat_count ? f.fat_sectors[k] : kCfbFreeSect);
    }
    f.Put32(at + s - 4, d + 1 < difat_count ? f.difat_sectors[d + 1] : kCfbEndOfChain);
  }

  // Directory.
  const std::uint32_t slots =
      directory_count * (f.sector_size / static_cast<std::uint32_t>(kEntrySize));
  for (std::uint32_t i = 0; i < slots; ++i) {
    const std::uint64_t at = f.EntryOffset(i);
    // Slots are rounded up to whole sectors: five entries in 512-byte sectors occupy two sectors
    // and leave three slots over.
    if (i >= n) {
      if (!options.zero_unused_slots) {
        f.Put32(at + kCfbLeftSiblingField, kCfbNoStream);
        f.Put32(at + kCfbRightSiblingField, kCfbNoStream);
        f.Put32(at + kCfbChildField, kCfbNoStream);
      }
      continue;
    }
    const CfbEntry& e = entries[i];
    // Stops the name at 64 bytes so it cannot run into the fields that follow it.
    const std::size_t units = std::min<std::size_t>(e.name.size(), 32);
    for (std::size_t k = 0; k < units; ++k) f.Put16(at + 2 * k, e.name[k]);
    // Counts bytes including a terminator, so "Root Entry" gives 22. The length comes from the
    // full name, not the capped one.
    const auto length = static_cast<std::uint16_t>(e.name.empty() ? 0 : (e.name.size() + 1) * 2);
    f.Put16(at + kCfbNameLengthField, e.name_length.value_or(length));
    f.bytes.at(at + kCfbObjectTypeField) = e.type;
    f.bytes.at(at + 67) = 1;  // black
    f.Put32(at + kCfbLeftSiblingField, e.left);
    f.Put32(at + kCfbRightSiblingField, e.right);
    f.Put32(at + kCfbChildField, e.child);
    std::uint64_t size = 0;
    std::uint32_t start = 0;
    if (i == 0) {
      size = mini_stream.size();
      start = f.starts[0];
    } else if (e.type == 2) {
      size = e.data.size();
      start = f.starts[i];
    }
    // Overrides change only what the directory entry says. The data layout and the recorded starts
    // still follow the real contents.
    f.Put32(at + kCfbStartingSectorField, e.start.value_or(start));
    f.Put64(at + kCfbStreamSizeField, e.size.value_or(size));
  }
  return f;
}

}  // namespace kestrel::testing
