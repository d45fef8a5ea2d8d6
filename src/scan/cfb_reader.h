// A reader of Compound File Binary (MS-CFB, "OLE2") containers, the format of HWP 5.x documents.
//
// The reader reads the file only at absolute offsets, through RandomAccessFile, and holds nothing
// but memory. Opening checks the header, builds the FAT index (the header's 109 DIFAT entries and
// the DIFAT sector chain), reads the directory, locates the mini FAT and the mini stream, and lists
// the directory entries in depth-first order of their sibling and child links: the walk list.
// A cursor then moves along the walk list, and each entry is read from its own read position.
//
// Every opening failure is an Error whose text is "cfb: " message "; " value, the value printed as
// a signed decimal; a failure inside another one is embedded in its message whole, tag and value
// included, e.g. "cfb: directory entries read error (cfb: EOF; 2048); 2048".
//
// Nothing that the file declares is trusted: counts are bounded by the file's size before any
// table is built from them, sector chains cannot loop without bound, and the directory tree is
// walked with an explicit stack. The reader allocates at most a small multiple of the file's size
// (a stream is read into the caller's buffer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::scan::cfb {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kDirectoryEntrySize = 128;
inline constexpr std::size_t kHeaderDifatEntries = 109;
inline constexpr std::uint64_t kMiniSectorSize = 64;
// Streams below this size live in the mini stream. Fixed; the header's Mini Stream Cutoff Size
// field is not consulted.
inline constexpr std::uint64_t kMiniStreamCutoff = 4096;

// Special sector numbers and the "no entry" link.
inline constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Object Type values of a directory entry.
inline constexpr std::uint8_t kObjectUnallocated = 0;
inline constexpr std::uint8_t kObjectStorage = 1;
inline constexpr std::uint8_t kObjectStream = 2;
inline constexpr std::uint8_t kObjectRoot = 5;

// The text of a reader failure: "cfb: " message "; " value.
[[nodiscard]] Error CfbError(std::string_view message, std::int64_t value);

// One directory entry, decoded.
struct DirectoryEntry {
  std::string name;  // decoded as DecodeEntryName does, UTF-8
  std::uint8_t object_type = kObjectUnallocated;
  std::uint32_t left_sibling = kNoStream;
  std::uint32_t right_sibling = kNoStream;
  std::uint32_t child = kNoStream;
  std::uint32_t starting_sector = kEndOfChain;
  // Declared; not trusted. 0 for everything but a stream. With Major Version 3 or lower the low
  // 32 bits of the field, unsigned; otherwise all 64 bits, signed, so it may be negative.
  std::int64_t stream_size = 0;
};

// The name of a directory entry from its 64-byte Directory Entry Name field and its Name Length
// field (bytes, terminating null included). A length below 4 or above 64 gives the empty name.
// Otherwise the first (length / 2 - 1) UTF-16LE code units are taken, the first of them dropped
// when it is not printable (the 0x0005 in front of "\x05HwpSummaryInformation"), and the rest
// decoded with surrogate pairs joined and every unpaired surrogate as U+FFFD. Code units are not
// otherwise filtered: a null inside the counted length stays in the name.
[[nodiscard]] std::string DecodeEntryName(std::span<const std::uint8_t> name_field,
                                          std::uint16_t name_length);

// The three links of a directory entry, which are all the walk looks at.
struct TreeLinks {
  std::uint32_t left_sibling = kNoStream;
  std::uint32_t right_sibling = kNoStream;
  std::uint32_t child = kNoStream;
};

// The walk list of a directory given as an array of entries by position. A depth-first visit from
// position 0: visiting a position first visits its left sibling, then lists the position, then
// visits its child, then its right sibling (a link of kNoStream is not followed). Object types
// play no part. Every visit counts one step; a visit whose step count exceeds links.size() fails
// with "traversal counter overflow" (value: the position), otherwise one whose position lies
// outside the array fails with "illegal traversal index" (value: the link). A failed visit lists
// nothing and the other branches are still visited; if any visit failed, the one that failed last
// is returned. Uses an explicit stack: nesting as deep as the directory is long costs no call
// stack, and the step limit bounds the work to about three visits per entry.
[[nodiscard]] Result<std::vector<std::uint32_t>> BuildWalkList(std::span<const TreeLinks> links);

// How a read of an entry ended.
enum class ReadStatus {
  kSuccess,         // the whole buffer was delivered
  kEndOfData,       // all that remained was delivered (possibly nothing), less than the buffer
  kChainEnded,      // failure: end of chain before the length was reached
  kOutsideFat,      // failure: a sector whose successor was needed lies beyond the FAT index
  kOutsideMiniFat,  // failure: a mini sector whose successor was needed lies beyond the mini FAT
  kNoMiniStream,    // failure: a stream below 4,096 bytes in a file without mini stream
  kMiniStreamTooShort,  // failure: a mini sector lies beyond the end of the mini stream
  kFileRead,            // failure: the file ends before the data, or reading the file failed
};

// "broken sector chain", "sector outside the FAT", "sector outside the mini FAT",
// "no mini stream", "mini stream too short", "cut short" for the failures ("" otherwise).
[[nodiscard]] std::string_view ReadStatusText(ReadStatus status) noexcept;

struct ReadResult {
  ReadStatus status = ReadStatus::kEndOfData;
  std::size_t count = 0;  // bytes delivered into the buffer (0 after a failure)

  [[nodiscard]] bool failed() const noexcept {
    return status != ReadStatus::kSuccess && status != ReadStatus::kEndOfData;
  }
};

// Bytes [begin, end) of a read.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What Reader::ReadChain found: the chain holds its first `chain_end` bytes (or breaks there),
// and the file could not deliver the bytes of `holes` (sectors past its end).
struct ChainBytes {
  std::size_t chain_end = 0;
  std::vector<ByteRange> holes;

  // True when bytes [offset, offset + length) lie inside the chain and were all delivered.
  [[nodiscard]] bool Holds(std::size_t offset, std::size_t length) const noexcept;
};

class Reader {
 public:
  // Opens the compound file in `file`, which must outlive the reader. Checks, in this order: the
  // 512-byte header can be read ("EOF" or the file's own failure text, value 0); the Header
  // Signature ("bad signature", value: the first eight bytes as a little-endian signed integer);
  // the Sector Shift is 9 or 12 ("illegal sector size"); the DIFAT and mini FAT counts against the
  // FAT count ("num DIFATs exceeds FAT sectors", "num mini FATs exceeds FAT sectors") and against
  // the file's size ("num DIFATs exceeds file size", "num mini FATs exceeds file size"); then reads
  // the DIFAT sectors ("error setting DIFAT(...)"), the directory chain ("directory holds no
  // entry", "directory entries read error (...)", "directory entries error finding sector (...)",
  // "directory entries sector cycle"), the mini FAT and mini stream chains ("setting mini stream
  // (...)", "cycle detected in mini stream") and builds the walk list (BuildWalkList). A failure to
  // query the file's size gives the file's failure text with value 0.
  [[nodiscard]] static Result<Reader> Open(const RandomAccessFile& file);
  // Open, for a caller that walks what can be reached: a directory tree that BuildWalkList fails
  // on (a loop, a link outside the directory) does not fail the opening; the walk list holds what
  // the visits that did not fail listed (an entry a loop reaches may be listed more than once),
  // and walk_failure() the failure.
  [[nodiscard]] static Result<Reader> OpenKeepingWalk(const RandomAccessFile& file);
  // What BuildWalkList failed with, after OpenKeepingWalk.
  [[nodiscard]] const std::optional<Error>& walk_failure() const noexcept { return walk_failure_; }

  // The directory positions in walk order; the first element is the cursor's starting place.
  [[nodiscard]] const std::vector<std::uint32_t>& walk_list() const noexcept { return walk_; }
  // Number of directory entries: every 128-byte slot of the directory chain, used or not.
  [[nodiscard]] std::size_t entry_count() const noexcept { return directory_.size() / 128; }
  // The entry at a directory position (< entry_count()).
  [[nodiscard]] DirectoryEntry Entry(std::uint32_t position) const;
  // The 16-byte CLSID field of the entry at a directory position (< entry_count()), as stored:
  // the class of the object a root or storage entry holds, all zero when none is named.
  [[nodiscard]] std::array<std::uint8_t, 16> Clsid(std::uint32_t position) const;

  [[nodiscard]] std::uint32_t sector_size() const noexcept { return sector_size_; }
  [[nodiscard]] std::uint16_t major_version() const noexcept { return major_version_; }
  [[nodiscard]] std::uint64_t file_size() const noexcept { return file_size_; }
  [[nodiscard]] bool has_mini_stream() const noexcept { return !mini_stream_chain_.empty(); }

  // Moves the cursor to the next element of the walk list and returns true, or returns false at
  // the end of the list. The cursor starts on the first element, so the first call yields the
  // second one: the first element is never visited.
  bool Next() noexcept;
  // The position, and the entry, under the cursor. Only after Next() returned true.
  [[nodiscard]] std::uint32_t current_position() const noexcept { return walk_[cursor_]; }
  [[nodiscard]] DirectoryEntry Current() const { return Entry(current_position()); }
  // The read position of the entry under the cursor.
  [[nodiscard]] std::uint64_t read_position() const noexcept {
    return read_positions_[current_position()];
  }

  // Reads from the entry under the cursor, at its read position, min(size - position, buf.size())
  // bytes: from the mini stream when the entry's size is below 4,096, from regular sectors
  // otherwise. Ends in end of data at once when the size is below 1 or the position has reached
  // it. The position advances by what was delivered; a failed read leaves it unchanged. The
  // sector chain for the whole length is followed (only as far as the length needs) before any
  // data is read, and runs of adjacent sectors are read with one file read each.
  [[nodiscard]] ReadResult Read(std::span<std::uint8_t> buf);

  // Reads the rest of the entry under the cursor, as Read with a buffer of exactly that size would,
  // a part at a time through `buf` (at least 4,096 bytes): sink(part) is handed each part, filled,
  // in order, so that a stream of any length is read with `buf` alone. Returns kSuccess when the
  // whole rest was delivered, or a failure; parts may have been handed over before a failure is
  // found, and then they count for nothing. The chain is followed as the parts need it, so a read
  // that fails in several ways may name another of them than Read would. The read position moves
  // to the entry's end on success only. kEndOfData when nothing is left to read.
  [[nodiscard]] ReadStatus ReadInParts(
      std::span<std::uint8_t> buf, const std::function<void(std::span<const std::uint8_t>)>& sink);

  // Reads from the start of the sector chain that begins at `start` (in the mini stream when
  // `mini`) as far as buf.size() and the chain allow, for a caller that serves several entries
  // from one read: an entry whose read would deliver bytes [offset, offset + n) of this chain (one
  // that starts at this chain's sector at that offset) succeeds exactly when Holds(offset, n), and
  // then delivers those bytes of `buf`. Moves no read position.
  [[nodiscard]] ChainBytes ReadChain(std::uint32_t start, bool mini, std::span<std::uint8_t> buf);

  // The sector after `sector` in its chain as a read follows it, or nothing where a read would
  // stop: end of chain, a sector beyond the FAT index, or a FAT entry that cannot be read.
  [[nodiscard]] std::optional<std::uint32_t> FollowChain(std::uint32_t sector);

  // Where the bytes of the stream under the cursor lie in the file when its regular sectors
  // (a stream of 4,096 bytes or more) follow one another from its starting sector to the one its
  // size ends in, all inside the file; nothing otherwise. For a caller that holds the file in
  // memory and can use the bytes where they are. Costs one FAT lookup per sector.
  [[nodiscard]] std::optional<ByteRange> ContiguousExtent();

  // Advances the read position of the entry under the cursor by `n` bytes (at most to its size)
  // without reading, for a caller that already holds the very same bytes from another entry.
  void Skip(std::uint64_t n) noexcept;
  // Moves the read position of the entry under the cursor back to its start, for a caller that
  // reads it a second way.
  void Rewind() noexcept { read_positions_[current_position()] = 0; }

 private:
  Reader() = default;
  [[nodiscard]] static Result<Reader> Open(const RandomAccessFile& file, bool keep_walk);

  // A run of the file to read into the caller's buffer.
  struct Piece {
    std::uint64_t offset;
    std::uint64_t length;
  };

  [[nodiscard]] std::uint64_t SectorOffset(std::uint32_t sector) const noexcept {
    return (std::uint64_t{sector} + 1) * sector_size_;
  }
  [[nodiscard]] std::uint32_t EntriesPerSector() const noexcept { return sector_size_ / 4; }
  // The 128 bytes of the entry at `position` (< entry_count()).
  [[nodiscard]] std::span<const std::uint8_t> EntryBytes(std::uint32_t position) const noexcept;
  static void AddPiece(std::vector<Piece>& pieces, std::uint64_t offset, std::uint64_t length);

  // Reads one 4-byte entry of a FAT or mini FAT sector: `table` lists the table's sectors in
  // order, `place` is the sector's index in it. Errors: "EOF" or the file's failure text, with
  // the entry's offset as value.
  [[nodiscard]] Result<std::uint32_t> ReadTableEntry(const std::vector<std::uint32_t>& table,
                                                     std::size_t place, std::uint32_t index);
  // The successor of `sector` in the FAT. Errors: "FAT index is outside DIFAT range" (value: the
  // place in the FAT index) or "bad read finding next sector (...)" (value: the entry's offset).
  [[nodiscard]] Result<std::uint32_t> NextSector(std::uint32_t sector);

  // Reads the pieces into the front of `buf` in order. Without `holes`, returns the bytes
  // delivered before the first file read that failed or came short. With it, goes on past such
  // reads, adds the bytes they did not deliver to `holes`, and returns the length of all pieces.
  [[nodiscard]] std::size_t ReadPieces(const std::vector<Piece>& pieces,
                                       std::span<std::uint8_t> buf, std::vector<ByteRange>* holes);

  [[nodiscard]] ReadStatus CollectSectors(std::uint32_t start, std::uint64_t position,
                                          std::uint64_t length, std::vector<Piece>& pieces);
  [[nodiscard]] ReadStatus CollectMiniSectors(std::uint32_t start, std::uint64_t position,
                                              std::uint64_t length, std::vector<Piece>& pieces);

  const RandomAccessFile* file_ = nullptr;
  std::uint64_t file_size_ = 0;
  std::uint32_t sector_size_ = 512;
  std::uint16_t major_version_ = 3;

  std::vector<std::uint32_t> fat_index_;          // FAT sector numbers, by place
  std::vector<std::uint8_t> directory_;           // every directory sector, in chain order
  std::vector<std::uint32_t> mini_fat_chain_;     // mini FAT sector numbers, in order
  std::vector<std::uint32_t> mini_stream_chain_;  // mini stream sector numbers, in order
  std::vector<std::uint32_t> walk_;
  std::optional<Error> walk_failure_;
  std::size_t cursor_ = 0;
  std::vector<std::uint64_t> read_positions_;  // by directory position

  // Bytes of FAT and mini FAT sectors already read (fewer than a sector where the file ends).
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> table_sectors_;
};

}  // namespace kestrel::scan::cfb
