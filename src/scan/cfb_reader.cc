#include "scan/cfb_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "scan/byte_reader.h"
#include "scan/unicode_printable.h"
#include "scan/utf16.h"

namespace kestrel::scan::cfb {
namespace {

// Header Signature D0 CF 11 E0 A1 B1 1A E1, read as a little-endian integer.
constexpr std::uint64_t kSignature = 0xE11AB1A1E011CFD0;

// Header fields.
constexpr std::uint64_t kHeaderMajorVersion = 26;
constexpr std::uint64_t kHeaderSectorShift = 30;
constexpr std::uint64_t kHeaderNumFatSectors = 44;
constexpr std::uint64_t kHeaderFirstDirectorySector = 48;
constexpr std::uint64_t kHeaderFirstMiniFatSector = 60;
constexpr std::uint64_t kHeaderNumMiniFatSectors = 64;
constexpr std::uint64_t kHeaderFirstDifatSector = 68;
constexpr std::uint64_t kHeaderNumDifatSectors = 72;
constexpr std::uint64_t kHeaderDifat = 76;

// Directory entry fields.
constexpr std::uint64_t kEntryNameSize = 64;
constexpr std::uint64_t kEntryNameLength = 64;
constexpr std::uint64_t kEntryObjectType = 66;
constexpr std::uint64_t kEntryLeftSibling = 68;
constexpr std::uint64_t kEntryRightSibling = 72;
constexpr std::uint64_t kEntryChild = 76;
constexpr std::uint64_t kEntryClsid = 80;
constexpr std::uint64_t kEntryStartingSector = 116;
constexpr std::uint64_t kEntryStreamSize = 120;

// Most bytes of FAT or mini FAT read at once when adjacent table sectors follow the one needed.
constexpr std::uint64_t kTableReadAhead = 256 * 1024;

std::int64_t AsValue(std::uint64_t v) noexcept { return static_cast<std::int64_t>(v); }

// Reads exactly buf.size() bytes at `offset`. A read that meets the end of the file fails with
// "EOF", one that the file refuses with the file's failure text; the value is the offset.
std::optional<Error> ReadExactly(const RandomAccessFile& file, std::uint64_t offset,
                                 std::span<std::uint8_t> buf) {
  Result<std::size_t> got = file.ReadAt(offset, buf);
  if (!got.ok()) return CfbError(got.error().message(), AsValue(offset));
  if (*got < buf.size()) return CfbError("EOF", AsValue(offset));
  return std::nullopt;
}

std::string Embed(std::string_view message, const Error& inner) {
  std::string text(message);
  text += '(';
  text += inner.message();
  text += ')';
  return text;
}

// The targets of the backward steps already taken along one sector chain. Open addressing keeps
// it at a few bytes per step, whatever shape of chain a file makes.
class SectorSet {
 public:
  // Adds `sector`; false when it was present already.
  bool Insert(std::uint32_t sector) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Slot(sector, mask);; i = (i + 1) & mask) {
      if (slots_[i] == kEmpty) {
        slots_[i] = sector;
        ++size_;
        return true;
      }
      if (slots_[i] == sector) return false;
    }
  }

 private:
  // Never a target: a backward step goes below the sector it leaves, and end of chain ends the
  // chain before the step is judged.
  static constexpr std::uint32_t kEmpty = kFreeSect;

  static std::size_t Slot(std::uint32_t sector, std::size_t mask) noexcept {
    return static_cast<std::size_t>((std::uint64_t{sector} * 0x9E3779B97F4A7C15u) >> 32) & mask;
  }

  void Grow() {
    std::vector<std::uint32_t> old = std::exchange(
        slots_, std::vector<std::uint32_t>(std::max<std::size_t>(16, slots_.size() * 2), kEmpty));
    size_ = 0;
    for (std::uint32_t s : old) {
      if (s != kEmpty) Insert(s);
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t size_ = 0;
};

// The cycle rule of the directory and mini stream chains: a step forward (to a higher sector) is
// always taken; a step to the same sector is a cycle; a step backward is taken once per target.
bool IsCycle(std::uint32_t from, std::uint32_t to, SectorSet& backward_targets) {
  if (to == from) return true;
  if (to < from) return !backward_targets.Insert(to);
  return false;
}

// The stream size of one 128-byte directory entry, by the header's Major Version.
std::int64_t StreamSize(ByteReader entry, std::uint16_t major_version) noexcept {
  if (entry.U8(kEntryObjectType).value_or(0) != kObjectStream) return 0;
  if (major_version <= 3) return std::int64_t{entry.Le32(kEntryStreamSize)};
  return static_cast<std::int64_t>(entry.Le64(kEntryStreamSize));
}

}  // namespace

Error CfbError(std::string_view message, std::int64_t value) {
  return ReaderError("cfb", message, value);
}

std::string DecodeEntryName(std::span<const std::uint8_t> name_field, std::uint16_t name_length) {
  if (name_length < 4 || name_length > kEntryNameSize) return {};
  ByteReader field(name_field);
  const std::size_t units = std::min<std::size_t>(name_length / 2 - 1, field.size() / 2);
  std::array<std::uint16_t, kEntryNameSize / 2> stored{};
  for (std::size_t k = 0; k < units; ++k) stored[k] = field.Le16(2 * k);
  const std::span<const std::uint16_t> name(stored.data(), units);
  std::string out;
  std::size_t i = 0;
  if (units > 0 && !IsPrintableCodeUnit(name[0])) i = 1;  // e.g. the 0x0005 of "\x05Hwp..."
  while (i < units) {
    const CodePoint cp = CodePointAt(name, i);
    AppendUtf8(out, cp.value);
    i += cp.units;
  }
  return out;
}

namespace {
std::vector<std::uint32_t> WalkListOf(std::span<const TreeLinks> links,
                                      std::optional<Error>& failed);
}  // namespace

Result<std::vector<std::uint32_t>> BuildWalkList(std::span<const TreeLinks> links) {
  std::optional<Error> failed;
  std::vector<std::uint32_t> walk = WalkListOf(links, failed);
  if (failed) return std::move(*failed);
  return walk;
}

namespace {
// BuildWalkList, which gives up the list when a visit fails; `failed` then holds the failure
// and the list holds what the other visits listed.
std::vector<std::uint32_t> WalkListOf(std::span<const TreeLinks> links,
                                      std::optional<Error>& failed) {
  // The visit, written recursively, is:
  //   visit(i): count a step; fail when steps > n, else when i >= n; otherwise
  //             visit(left(i)), list i, visit(child(i)), visit(right(i)).
  // The stack holds what remains to be done, the next task on top: "visit i" or "list i and go on
  // with its child and right sibling".
  struct Task {
    std::uint32_t position;
    bool visited;  // the left sibling's subtree is done: list the position next
  };
  const std::uint64_t n = links.size();
  std::vector<std::uint32_t> walk;
  std::vector<Task> stack{{0, false}};
  std::uint64_t steps = 0;
  std::string_view failure;
  std::uint32_t failure_value = 0;
  while (!stack.empty()) {
    const Task task = stack.back();
    stack.pop_back();
    if (task.visited) {
      walk.push_back(task.position);
      const TreeLinks& e = links[task.position];
      if (e.right_sibling != kNoStream) stack.push_back({e.right_sibling, false});
      if (e.child != kNoStream) stack.push_back({e.child, false});
      continue;
    }
    ++steps;
    if (steps > n) {
      failure = "traversal counter overflow";
      failure_value = task.position;
      continue;
    }
    if (task.position >= n) {
      failure = "illegal traversal index";
      failure_value = task.position;
      continue;
    }
    stack.push_back({task.position, true});
    const std::uint32_t left = links[task.position].left_sibling;
    if (left != kNoStream) stack.push_back({left, false});
  }
  if (!failure.empty()) failed = CfbError(failure, std::int64_t{failure_value});
  return walk;
}
}  // namespace

Result<Reader> Reader::Open(const RandomAccessFile& file) { return Open(file, false); }

Result<Reader> Reader::OpenKeepingWalk(const RandomAccessFile& file) { return Open(file, true); }

Result<Reader> Reader::Open(const RandomAccessFile& file, bool keep_walk) {
  std::array<std::uint8_t, kHeaderSize> header_bytes{};
  if (auto err = ReadExactly(file, 0, header_bytes)) return std::move(*err);
  const ByteReader header(header_bytes);

  const std::uint64_t signature = header.Le64(0);
  if (signature != kSignature) {
    return CfbError("bad signature", static_cast<std::int64_t>(signature));
  }
  const std::uint16_t sector_shift = header.Le16(kHeaderSectorShift);
  if (sector_shift != 9 && sector_shift != 12) {
    return CfbError("illegal sector size", std::int64_t{sector_shift});
  }

  Reader reader;
  reader.file_ = &file;
  reader.sector_size_ = std::uint32_t{1} << sector_shift;
  reader.major_version_ = header.Le16(kHeaderMajorVersion);
  const std::uint64_t sector_size = reader.sector_size_;
  const std::uint64_t per_sector = reader.EntriesPerSector();

  // Declared counts; not trusted. All products below fit in 64 bits: the counts are 32-bit.
  const std::uint64_t num_fat = header.Le32(kHeaderNumFatSectors);
  const std::uint64_t num_difat = header.Le32(kHeaderNumDifatSectors);
  const std::uint64_t num_mini_fat = header.Le32(kHeaderNumMiniFatSectors);
  if (num_difat != 0 &&
      num_difat * (per_sector - 1) + kHeaderDifatEntries > num_fat + per_sector - 1) {
    return CfbError("num DIFATs exceeds FAT sectors", AsValue(num_difat));
  }
  if (num_mini_fat != 0 && num_mini_fat > num_fat * (sector_size / kMiniSectorSize)) {
    return CfbError("num mini FATs exceeds FAT sectors", AsValue(num_fat));
  }
  Result<std::uint64_t> file_size = file.Size();
  if (!file_size.ok()) return CfbError(file_size.error().message(), 0);
  reader.file_size_ = *file_size;
  // Tables that the file cannot hold are refused before they are built.
  if (num_difat * sector_size > reader.file_size_) {
    return CfbError("num DIFATs exceeds file size", AsValue(num_difat));
  }
  if (num_mini_fat * sector_size > reader.file_size_) {
    return CfbError("num mini FATs exceeds file size", AsValue(num_mini_fat));
  }

  // The FAT index: the header's 109 entries, then S/4 - 1 entries of each DIFAT sector, whose
  // last four bytes give the next DIFAT sector.
  reader.fat_index_.reserve(kHeaderDifatEntries + num_difat * (per_sector - 1));
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) {
    reader.fat_index_.push_back(header.Le32(kHeaderDifat + 4 * i));
  }
  std::vector<std::uint8_t> sector(reader.sector_size_);
  std::uint32_t difat_sector = header.Le32(kHeaderFirstDifatSector);
  for (std::uint64_t i = 0; i < num_difat; ++i) {
    if (auto err = ReadExactly(file, reader.SectorOffset(difat_sector), sector)) {
      return CfbError(Embed("error setting DIFAT", *err), std::int64_t{difat_sector});
    }
    const ByteReader difat(sector);
    for (std::uint64_t j = 0; j + 1 < per_sector; ++j) {
      reader.fat_index_.push_back(difat.Le32(4 * j));
    }
    difat_sector = difat.Le32(sector_size - 4);
  }

  // The directory: every sector of its chain, read whole. Each sector read lies inside the file,
  // and by the cycle rule a chain revisits its sectors for at most one more round, so the
  // directory holds at most about twice the file.
  const std::uint32_t first_directory = header.Le32(kHeaderFirstDirectorySector);
  if (first_directory == kEndOfChain) return CfbError("directory holds no entry", 0);
  SectorSet backward_targets;
  for (std::uint32_t s = first_directory;;) {
    const std::uint64_t offset = reader.SectorOffset(s);
    const std::size_t end = reader.directory_.size();
    reader.directory_.resize(end + reader.sector_size_);
    if (auto err = ReadExactly(
            file, offset, std::span<std::uint8_t>(reader.directory_).subspan(end, sector.size()))) {
      return CfbError(Embed("directory entries read error ", *err), AsValue(offset));
    }
    Result<std::uint32_t> next = reader.NextSector(s);
    if (!next.ok()) {
      return CfbError(Embed("directory entries error finding sector ", next.error()), 0);
    }
    if (*next == kEndOfChain) break;
    if (IsCycle(s, *next, backward_targets)) {
      return CfbError("directory entries sector cycle", std::int64_t{*next});
    }
    s = *next;
  }
  const ByteReader directory(reader.directory_);
  const std::size_t entry_count = reader.entry_count();

  // The mini stream, when the root entry has one and the header gives a mini FAT. The mini FAT is
  // the first Number of Mini FAT Sectors sectors of its chain; the successor of the last one is
  // not looked up. The mini stream's chain follows the cycle rule of the directory's.
  const std::uint32_t root_start = directory.Le32(kEntryStartingSector);
  const std::uint32_t first_mini_fat = header.Le32(kHeaderFirstMiniFatSector);
  if (root_start != kEndOfChain && first_mini_fat != kEndOfChain && num_mini_fat != 0) {
    reader.mini_fat_chain_.push_back(first_mini_fat);
    while (reader.mini_fat_chain_.size() < num_mini_fat) {
      const std::uint32_t s = reader.mini_fat_chain_.back();
      Result<std::uint32_t> next = reader.NextSector(s);
      if (!next.ok()) return CfbError(Embed("setting mini stream ", next.error()), std::int64_t{s});
      reader.mini_fat_chain_.push_back(*next);
    }
    // Every lookup depends only on the sector, so a chain that comes back to a sector goes round
    // the same loop again and meets its backward step twice: the chain ends, or fails, after at
    // most one more round than the file has FAT entries.
    SectorSet mini_backward_targets;
    for (std::uint32_t s = root_start;;) {
      reader.mini_stream_chain_.push_back(s);
      Result<std::uint32_t> next = reader.NextSector(s);
      if (!next.ok()) return CfbError(Embed("setting mini stream ", next.error()), std::int64_t{s});
      if (*next == kEndOfChain) break;
      if (IsCycle(s, *next, mini_backward_targets)) {
        return CfbError("cycle detected in mini stream", std::int64_t{*next});
      }
      s = *next;
    }
  }

  std::vector<TreeLinks> links(entry_count);
  for (std::size_t i = 0; i < entry_count; ++i) {
    const std::uint64_t at = std::uint64_t{i} * kDirectoryEntrySize;
    links[i] = {directory.Le32(at + kEntryLeftSibling), directory.Le32(at + kEntryRightSibling),
                directory.Le32(at + kEntryChild)};
  }
  std::optional<Error> walk_failed;
  reader.walk_ = WalkListOf(links, walk_failed);
  if (walk_failed) {
    if (!keep_walk) return std::move(*walk_failed);
    // The cursor starts on the first element: one that no visit listed is a position of its own.
    if (reader.walk_.empty()) reader.walk_.push_back(0);
    reader.walk_failure_ = std::move(walk_failed);
  }
  reader.read_positions_.assign(entry_count, 0);
  return reader;
}

std::span<const std::uint8_t> Reader::EntryBytes(std::uint32_t position) const noexcept {
  return ByteReader(directory_)
      .Span(std::uint64_t{position} * kDirectoryEntrySize, kDirectoryEntrySize)
      .value_or(std::span<const std::uint8_t>());
}

DirectoryEntry Reader::Entry(std::uint32_t position) const {
  const ByteReader entry(EntryBytes(position));
  DirectoryEntry e;
  e.name = DecodeEntryName(entry.Span(0, kEntryNameSize).value_or(std::span<const std::uint8_t>()),
                           entry.Le16(kEntryNameLength));
  e.object_type = entry.U8(kEntryObjectType).value_or(kObjectUnallocated);
  e.left_sibling = entry.Le32(kEntryLeftSibling);
  e.right_sibling = entry.Le32(kEntryRightSibling);
  e.child = entry.Le32(kEntryChild);
  e.starting_sector = entry.Le32(kEntryStartingSector);
  e.stream_size = StreamSize(entry, major_version_);
  return e;
}

std::array<std::uint8_t, 16> Reader::Clsid(std::uint32_t position) const {
  std::array<std::uint8_t, 16> clsid{};
  if (const auto field = ByteReader(EntryBytes(position)).Span(kEntryClsid, clsid.size())) {
    std::copy(field->begin(), field->end(), clsid.begin());
  }
  return clsid;
}

std::optional<ByteRange> Reader::ContiguousExtent() {
  const DirectoryEntry entry = Current();
  if (entry.stream_size < static_cast<std::int64_t>(kMiniStreamCutoff)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(entry.stream_size);
  const std::uint32_t first = entry.starting_sector;
  if (first >= kDifSect || size > file_size_) return std::nullopt;
  const std::uint64_t offset = SectorOffset(first);
  if (offset > file_size_ || size > file_size_ - offset) return std::nullopt;
  const std::uint64_t sectors = (size + sector_size_ - 1) / sector_size_;
  std::uint32_t s = first;
  for (std::uint64_t k = 1; k < sectors; ++k) {
    const std::optional<std::uint32_t> next = FollowChain(s);
    if (!next || *next != s + 1) return std::nullopt;
    s = *next;
  }
  return ByteRange{static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + size)};
}

std::string_view ReadStatusText(ReadStatus status) noexcept {
  switch (status) {
    case ReadStatus::kChainEnded:
      return "broken sector chain";
    case ReadStatus::kOutsideFat:
      return "sector outside the FAT";
    case ReadStatus::kOutsideMiniFat:
      return "sector outside the mini FAT";
    case ReadStatus::kNoMiniStream:
      return "no mini stream";
    case ReadStatus::kMiniStreamTooShort:
      return "mini stream too short";
    case ReadStatus::kFileRead:
      return "cut short";
    case ReadStatus::kSuccess:
    case ReadStatus::kEndOfData:
      break;
  }
  return "";
}

bool Reader::Next() noexcept {
  if (cursor_ + 1 >= walk_.size()) {
    cursor_ = walk_.size();
    return false;
  }
  ++cursor_;
  return true;
}

Result<std::uint32_t> Reader::ReadTableEntry(const std::vector<std::uint32_t>& table,
                                             std::size_t place, std::uint32_t index) {
  const std::uint32_t sector = table[place];
  const std::uint64_t entry_offset = SectorOffset(sector) + std::uint64_t{index} * 4;
  auto cached = table_sectors_.find(sector);
  if (cached == table_sectors_.end()) {
    // Table sectors usually lie one after the other: read the ones that follow in the table and
    // in the file along with this one. Only the bytes the file holds are kept, so a lookup fails
    // exactly when its own four bytes lie beyond the end of the file.
    std::uint64_t run = 1;
    while (run < kTableReadAhead / sector_size_ && place + run < table.size() &&
           table[place + run] == std::uint64_t{sector} + run &&
           !table_sectors_.contains(static_cast<std::uint32_t>(sector + run))) {
      ++run;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(run * sector_size_));
    Result<std::size_t> got = file_->ReadAt(SectorOffset(sector), bytes);
    if (!got.ok() && run > 1) {
      run = 1;  // a failure further on is none of this lookup's business
      bytes.resize(sector_size_);
      got = file_->ReadAt(SectorOffset(sector), bytes);
    }
    if (!got.ok()) return CfbError(got.error().message(), AsValue(entry_offset));
    for (std::uint64_t i = 0; i < run; ++i) {
      const std::uint64_t begin = i * sector_size_;
      if (*got <= begin) break;
      const std::uint64_t end = std::min<std::uint64_t>(*got, begin + sector_size_);
      table_sectors_.emplace(
          static_cast<std::uint32_t>(sector + i),
          std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    cached = table_sectors_.find(sector);
    if (cached == table_sectors_.end()) return CfbError("EOF", AsValue(entry_offset));
  }
  std::optional<std::uint32_t> value = ByteReader(cached->second).U32(std::uint64_t{index} * 4);
  if (!value) return CfbError("EOF", AsValue(entry_offset));
  return *value;
}

Result<std::uint32_t> Reader::NextSector(std::uint32_t sector) {
  const std::size_t place = sector / EntriesPerSector();
  if (place >= fat_index_.size()) {
    return CfbError("FAT index is outside DIFAT range", AsValue(place));
  }
  const std::uint32_t index = sector % EntriesPerSector();
  Result<std::uint32_t> next = ReadTableEntry(fat_index_, place, index);
  if (!next.ok()) {
    return CfbError(Embed("bad read finding next sector ", next.error()),
                    AsValue(SectorOffset(fat_index_[place]) + std::uint64_t{index} * 4));
  }
  return next;
}

void Reader::AddPiece(std::vector<Piece>& pieces, std::uint64_t offset, std::uint64_t length) {
  if (!pieces.empty() && pieces.back().offset + pieces.back().length == offset) {
    pieces.back().length += length;
  } else {
    pieces.push_back({offset, length});
  }
}

ReadStatus Reader::CollectSectors(std::uint32_t start, std::uint64_t position, std::uint64_t length,
                                  std::vector<Piece>& pieces) {
  const std::uint64_t first = position / sector_size_;
  const std::uint64_t last = (position + length - 1) / sector_size_;
  std::uint32_t s = start;
  for (std::uint64_t k = 0;; ++k) {
    if (s == kEndOfChain) return ReadStatus::kChainEnded;
    if (k >= first) {
      const std::uint64_t begin = k == first ? position % sector_size_ : 0;
      const std::uint64_t end =
          k == last ? (position + length - 1) % sector_size_ + 1 : sector_size_;
      AddPiece(pieces, SectorOffset(s) + begin, end - begin);
    }
    if (k == last) return ReadStatus::kSuccess;
    if (s / EntriesPerSector() >= fat_index_.size()) return ReadStatus::kOutsideFat;
    Result<std::uint32_t> next = NextSector(s);
    if (!next.ok()) return ReadStatus::kFileRead;
    s = *next;
  }
}

ReadStatus Reader::CollectMiniSectors(std::uint32_t start, std::uint64_t position,
                                      std::uint64_t length, std::vector<Piece>& pieces) {
  if (mini_stream_chain_.empty()) return ReadStatus::kNoMiniStream;
  const std::uint64_t first = position / kMiniSectorSize;
  const std::uint64_t last = (position + length - 1) / kMiniSectorSize;
  std::uint32_t mini = start;
  for (std::uint64_t k = 0;; ++k) {
    if (mini == kEndOfChain) return ReadStatus::kChainEnded;
    if (k >= first) {
      const std::uint64_t begin = k == first ? position % kMiniSectorSize : 0;
      const std::uint64_t end =
          k == last ? (position + length - 1) % kMiniSectorSize + 1 : kMiniSectorSize;
      const std::uint64_t in_mini_stream = std::uint64_t{mini} * kMiniSectorSize;
      const std::uint64_t index = in_mini_stream / sector_size_;
      if (index >= mini_stream_chain_.size()) return ReadStatus::kMiniStreamTooShort;
      AddPiece(pieces,
               SectorOffset(mini_stream_chain_[index]) + in_mini_stream % sector_size_ + begin,
               end - begin);
    }
    if (k == last) return ReadStatus::kSuccess;
    const std::size_t place = mini / EntriesPerSector();
    if (place >= mini_fat_chain_.size()) return ReadStatus::kOutsideMiniFat;
    Result<std::uint32_t> next = ReadTableEntry(mini_fat_chain_, place, mini % EntriesPerSector());
    if (!next.ok()) return ReadStatus::kFileRead;
    mini = *next;
  }
}

ReadResult Reader::Read(std::span<std::uint8_t> buf) {
  const std::uint32_t position = current_position();
  const ByteReader entry(EntryBytes(position));
  const std::int64_t size = StreamSize(entry, major_version_);
  std::uint64_t& read_position = read_positions_[position];
  if (size < 1 || read_position >= static_cast<std::uint64_t>(size)) {
    return {ReadStatus::kEndOfData, 0};
  }
  const std::uint64_t length =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size) - read_position, buf.size());
  if (length == 0) return {ReadStatus::kSuccess, 0};

  const std::uint32_t start = entry.Le32(kEntryStartingSector);
  std::vector<Piece> pieces;
  const ReadStatus chain = static_cast<std::uint64_t>(size) < kMiniStreamCutoff
                               ? CollectMiniSectors(start, read_position, length, pieces)
                               : CollectSectors(start, read_position, length, pieces);
  if (chain != ReadStatus::kSuccess) return {chain, 0};
  if (ReadPieces(pieces, buf, nullptr) < length) return {ReadStatus::kFileRead, 0};
  read_position += length;
  const auto count = static_cast<std::size_t>(length);
  return {count == buf.size() ? ReadStatus::kSuccess : ReadStatus::kEndOfData, count};
}

std::size_t Reader::ReadPieces(const std::vector<Piece>& pieces, std::span<std::uint8_t> buf,
                               std::vector<ByteRange>* holes) {
  // A chain that comes back to sectors it has passed names the same bytes again: they are copied
  // from where this read put them before instead of being read from the file once per round.
  std::unordered_map<std::uint64_t, Piece> placed;  // file offset -> where in buf, how long
  std::size_t done = 0;
  for (const Piece& piece : pieces) {
    const std::span<std::uint8_t> part = buf.subspan(done, static_cast<std::size_t>(piece.length));
    if (auto earlier = placed.find(piece.offset);
        earlier != placed.end() && earlier->second.length >= piece.length) {
      std::copy_n(buf.begin() + static_cast<std::ptrdiff_t>(earlier->second.offset), part.size(),
                  part.begin());
    } else {
      Result<std::size_t> got = file_->ReadAt(piece.offset, part);
      const std::size_t count = got.ok() ? std::min(*got, part.size()) : 0;
      if (count < part.size()) {
        if (holes == nullptr) return done + count;
        holes->push_back({done + count, done + part.size()});
      } else {
        placed.insert_or_assign(piece.offset, Piece{done, piece.length});
      }
    }
    done += part.size();
  }
  return done;
}

ReadStatus Reader::ReadInParts(std::span<std::uint8_t> buf,
                               const std::function<void(std::span<const std::uint8_t>)>& sink) {
  const std::uint32_t position = current_position();
  const ByteReader entry(EntryBytes(position));
  const std::int64_t size = StreamSize(entry, major_version_);
  std::uint64_t& read_position = read_positions_[position];
  if (size < 1 || read_position >= static_cast<std::uint64_t>(size)) return ReadStatus::kEndOfData;
  const std::uint64_t length = static_cast<std::uint64_t>(size) - read_position;
  if (length <= buf.size()) {
    const ReadResult read = Read(buf.first(static_cast<std::size_t>(length)));
    if (read.status == ReadStatus::kSuccess) sink(buf.first(read.count));
    return read.status;
  }
  // Longer than `buf`, so at least 4,096 bytes: regular sectors, followed as far as each part
  // needs, and read with one file read per run of adjacent sectors in the part.
  const std::uint32_t start = entry.Le32(kEntryStartingSector);
  const std::uint64_t first = read_position / sector_size_;
  const std::uint64_t last = (read_position + length - 1) / sector_size_;
  std::vector<Piece> pieces;
  std::size_t batched = 0;
  const auto flush = [&] {
    if (ReadPieces(pieces, buf, nullptr) < batched) return false;
    sink(buf.first(batched));
    pieces.clear();
    batched = 0;
    return true;
  };
  std::uint32_t s = start;
  for (std::uint64_t k = 0;; ++k) {
    if (s == kEndOfChain) return ReadStatus::kChainEnded;
    if (k >= first) {
      std::uint64_t begin = k == first ? read_position % sector_size_ : 0;
      const std::uint64_t end =
          k == last ? (read_position + length - 1) % sector_size_ + 1 : sector_size_;
      while (begin < end) {
        const std::uint64_t take = std::min<std::uint64_t>(end - begin, buf.size() - batched);
        AddPiece(pieces, SectorOffset(s) + begin, take);
        batched += static_cast<std::size_t>(take);
        begin += take;
        if (batched == buf.size() && !flush()) return ReadStatus::kFileRead;
      }
    }
    if (k == last) break;
    if (s / EntriesPerSector() >= fat_index_.size()) return ReadStatus::kOutsideFat;
    Result<std::uint32_t> next = NextSector(s);
    if (!next.ok()) return ReadStatus::kFileRead;
    s = *next;
  }
  if (batched > 0 && !flush()) return ReadStatus::kFileRead;
  read_position += length;
  return ReadStatus::kSuccess;
}

ChainBytes Reader::ReadChain(std::uint32_t start, bool mini, std::span<std::uint8_t> buf) {
  ChainBytes result;
  if (buf.empty()) return result;
  std::vector<Piece> pieces;
  // A chain that fails leaves the pieces before the failure, and nothing after it is readable.
  (void)(mini ? CollectMiniSectors(start, 0, buf.size(), pieces)
              : CollectSectors(start, 0, buf.size(), pieces));
  result.chain_end = ReadPieces(pieces, buf, &result.holes);
  return result;
}

bool ChainBytes::Holds(std::size_t offset, std::size_t length) const noexcept {
  if (offset > chain_end || length > chain_end - offset) return false;
  return std::none_of(holes.begin(), holes.end(), [&](const ByteRange& h) {
    return h.begin < offset + length && h.end > offset;
  });
}

std::optional<std::uint32_t> Reader::FollowChain(std::uint32_t sector) {
  if (sector == kEndOfChain || sector / EntriesPerSector() >= fat_index_.size()) {
    return std::nullopt;
  }
  Result<std::uint32_t> next = NextSector(sector);
  if (!next.ok() || *next == kEndOfChain) return std::nullopt;
  return *next;
}

void Reader::Skip(std::uint64_t n) noexcept {
  const std::uint32_t position = current_position();
  const std::int64_t size = StreamSize(ByteReader(EntryBytes(position)), major_version_);
  if (size < 1) return;
  std::uint64_t& read_position = read_positions_[position];
  read_position = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                          CheckedAdd(read_position, n).value_or(~std::uint64_t{0}));
}

}  // namespace kestrel::scan::cfb
