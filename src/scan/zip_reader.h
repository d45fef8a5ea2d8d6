// A read-only ZIP archive reader written for the HWPX scanner: it lists the central directory in
// stored order (duplicates and directory entries kept, names byte for byte) and reads stored and
// Deflate entries with their length and CRC-32 checks. It reads the file only through
// RandomAccessFile::ReadAt, so tests and fuzzers can back it with memory.
//
// Opening failures carry the texts that reach the report:
//   "zip: not a valid zip file"  no usable end of central directory record, a malformed ZIP64 end
//                                record, a central directory outside the file, or a malformed
//                                central directory header before the entry count was reached;
//   "unexpected EOF"             the file ends inside a central directory header before the entry
//                                count was reached;
//   "EOF"                        the file ends exactly where a central directory header, or its
//                                name, extra field and comment, should begin;
//   "open/stat/read PATH: ..."   a failure of the operating system, as the file layer words it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/inflate.h"
#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::scan {

inline constexpr std::string_view kZipNotValid = "zip: not a valid zip file";
inline constexpr std::string_view kZipUnexpectedEof = "unexpected EOF";
inline constexpr std::string_view kZipEof = "EOF";
inline constexpr std::string_view kZipTooManyEntries = "zip: more entries than allowed";

// One central directory header, as stored. The sizes and the offset are the ZIP64 values where the
// 32-bit fields say so. Every field is declared by the file and not trusted.
struct ZipEntry {
  std::string name;  // byte for byte, not validated as UTF-8
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  // A name that ends with "/" names a folder; such an entry is never decompressed.
  [[nodiscard]] bool is_directory() const noexcept;
};

// How a ZipEntryReader::Read step ended.
enum class ZipReadStatus {
  kMore,           // the output was filled; the entry may go on
  kEnd,            // end of data: exactly the declared size, and every CRC-32 check passed
  kUnexpectedEnd,  // the data, or its data descriptor, ended early; the bytes delivered are valid
  kFailed,         // overrun of the declared size, CRC-32 mismatch, corrupt Deflate data, or a
                   // read failure of the file; nothing delivered is to be used
};

// Why a read ended in kFailed.
enum class ZipFailure {
  kNone,
  kCrc,      // the data is whole but its CRC-32 is not the declared one
  kSize,     // the data runs past the declared uncompressed size (or a folder claims data)
  kCorrupt,  // the Deflate data is corrupt
  kRead,     // the file could not be read
};

// "CRC-32 mismatch", "size mismatch", "corrupt data", "read error" ("" for kNone).
[[nodiscard]] std::string_view ZipFailureText(ZipFailure failure) noexcept;

struct ZipReadStep {
  std::size_t count = 0;  // bytes written to the front of the output
  ZipReadStatus status = ZipReadStatus::kMore;
};

// The decompressed bytes of one opened entry, in order. The first read of a Deflate entry decodes
// into the caller's buffer in one go; reads after it go on with a decoder that keeps its place.
// Closing is destruction. The file must outlive the reader.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Delivers the next bytes into `out`. Returns kMore with `out` filled, or the outcome that ended
  // the entry together with the bytes of this step (also on a failure found after them, such as
  // a CRC-32 mismatch or corrupt data further on). The length and CRC-32 checks run when the
  // stored data or the Deflate stream ends; compressed data is read only within the entry's
  // compressed size. A step that would run past the declared uncompressed size delivers nothing
  // and fails. After the end, every further call returns the same outcome with no bytes.
  [[nodiscard]] ZipReadStep Read(std::span<std::uint8_t> out);

  // An upper bound for the bytes this entry can deliver, from its declared uncompressed size and
  // from how much compressed data the file actually holds for it. Used to size buffers.
  [[nodiscard]] std::uint64_t MaxDeliverable() const noexcept;

  // Compressed bytes of this entry that lie inside the file.
  [[nodiscard]] std::uint64_t input_available() const noexcept { return data_available_; }
  // Compressed bytes that went into the bytes delivered so far: those the decoder has taken in
  // (Deflate), or the bytes delivered (stored). Another entry with the same local header and
  // method reads the same bytes from the same place, so it delivers the same bytes up to here
  // whenever at least this much of its compressed data lies inside the file.
  [[nodiscard]] std::uint64_t input_used() const noexcept;
  // Why the read failed, once a step returned kFailed (kNone before that).
  [[nodiscard]] ZipFailure failure() const noexcept { return failure_; }
  // Where this entry's compressed data starts in the file.
  [[nodiscard]] std::uint64_t data_offset() const noexcept { return data_offset_; }

  // For a caller that decoded this entry's compressed data itself (once for several entries that
  // share it): how a read ends whose stream ended after `delivered` bytes with CRC-32 `crc`, no
  // more than the declared size. The length, data descriptor and CRC-32 checks of a read's end;
  // the entry is finished afterwards.
  [[nodiscard]] ZipReadStatus EndOfStreamAfter(std::uint64_t delivered, std::uint32_t crc);

 private:
  friend class ZipArchive;
  ZipEntryReader(const RandomAccessFile& file, const ZipEntry& entry, std::uint64_t data_offset,
                 std::uint64_t data_available);

  ZipReadStep Finish(std::size_t count, ZipReadStatus status);
  ZipReadStep Fail(std::size_t count, ZipFailure why);
  ZipReadStep EndOfData(std::size_t count);
  ZipReadStep ReadStored(std::span<std::uint8_t> out);
  ZipReadStep ReadDeflated(std::span<std::uint8_t> out);
  // Reads the next compressed bytes that lie inside the file; 0 at their end.
  Result<std::size_t> ReadCompressed(std::span<std::uint8_t> buffer);
  friend class EntryInput;

  // Reads that go on after the first one filled its buffer.
  struct PieceFill {
    enum End { kFull, kStreamEnd, kTruncated, kCorrupt, kReadFailed };
    std::size_t produced = 0;
    End end = kFull;
  };
  PieceFill InflateInPieces(std::span<std::uint8_t> out);

  const RandomAccessFile* file_;
  std::uint16_t flags_;
  std::uint16_t method_;
  bool directory_;
  std::uint32_t expected_crc_;
  std::uint64_t declared_size_;       // declared uncompressed size; not trusted
  std::uint64_t data_offset_;         // first byte of the compressed data
  std::uint64_t compressed_size_;     // declared; not trusted
  std::uint64_t data_available_;      // bytes of compressed data that lie inside the file
  std::uint64_t input_consumed_ = 0;  // compressed bytes handed to the decompressor so far
  std::uint64_t delivered_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  ZipReadStatus final_status_ = ZipReadStatus::kMore;
  ZipFailure failure_ = ZipFailure::kNone;
  bool started_ = false;                // a Deflate entry's first read has run
  std::uint64_t whole_input_used_ = 0;  // compressed bytes the first read's decoder took in
  std::uint64_t skip_ = 0;              // bytes the decoder must decode again before it delivers
  std::unique_ptr<codec::Inflater> inflater_;
  std::vector<std::uint8_t> input_;
};

// Deflate data at one place in the file decoded once for several entries that read it, each up to
// its own length of compressed data (entries that share one local header but declare different
// compressed sizes, or whose data starts inside another entry's data). The decoder takes its input
// in order, so what an entry limited to n bytes delivers is what the shared decoder had delivered
// when it had been given n bytes.
struct SharedDeflate {
  enum class End {
    kTruncated,  // the input ended inside the stream
    kEnd,        // the final block ended
    kCorrupt,    // not Deflate data
    kCapped,     // `cap` bytes were delivered before the stream ended
  };
  struct Outcome {
    std::size_t produced = 0;  // bytes delivered, at most the cap
    End end = End::kTruncated;
  };
  std::vector<std::uint8_t> output;  // what the longest input delivered, up to the cap
  std::vector<Outcome> outcomes;     // by limit, in the order of the limits
  // The decoder stood at `boundary` between two blocks, after a block that is not the last, with
  // every bit before it taken: from there on the stream reads as a new stream that starts at the
  // boundary (one that another entry's data may start with). Only limits up to the boundary have
  // outcomes then, and `output` is what came before it.
  bool linked = false;
  // Ended as corrupt data by a distance that reaches back before the start of the output: a
  // stream that had more output before it (one that got here through an earlier boundary) reads on.
  bool corrupt_by_distance = false;
};

// Decodes the raw Deflate data at `data_offset` for each of `limits` (ascending input lengths,
// all inside the file), delivering at most `cap` bytes, and stops at `boundary` (0: none) when the
// decoder stands there between blocks. `history` (at most 32 KiB) is what came before the output,
// as for a stream that reached `data_offset` through a boundary; distances may reach into it.
// Fails when the file cannot be read.
[[nodiscard]] Result<SharedDeflate> DecodeShared(const RandomAccessFile& file,
                                                 std::uint64_t data_offset,
                                                 std::span<const std::uint64_t> limits,
                                                 std::size_t cap, std::uint64_t boundary = 0,
                                                 std::span<const std::uint8_t> history = {});

// An opened archive: the entry list of its central directory. Holds no handle of its own; the file
// must outlive the archive and its entry readers.
class ZipArchive {
 public:
  // Locates the end of central directory record (and the ZIP64 records it calls for) and reads the
  // central directory. Fails with one of the texts listed at the top of this file.
  [[nodiscard]] static Result<ZipArchive> Open(const RandomAccessFile& file);
  // The same, reading at most `max_entries` central directory headers: a directory that goes on
  // past them fails with kZipTooManyEntries, so that an archive held in memory costs no more
  // entries than the caller allows however many its bytes can list.
  [[nodiscard]] static Result<ZipArchive> Open(const RandomAccessFile& file,
                                               std::size_t max_entries);

  // The central directory headers in stored order.
  [[nodiscard]] const std::vector<ZipEntry>& entries() const noexcept { return entries_; }

  // Checks the entry's local file header (signature 50 4B 03 04) and, unless the entry is a
  // folder, its compression method (0 stored or 8 Deflate). The data starts after the local
  // header's 30 fixed bytes and the name and extra field whose lengths the local header gives.
  // The error's text is not shown to anyone (a scanner skips such an entry); it names what was
  // wrong and the offset of the local file header, as in
  // "zip: bad local file header signature 04034b51; 120".
  [[nodiscard]] Result<ZipEntryReader> OpenEntry(const ZipEntry& entry) const;

 private:
  ZipArchive(const RandomAccessFile& file, std::uint64_t size, std::vector<ZipEntry> entries)
      : file_(&file), size_(size), entries_(std::move(entries)) {}

  const RandomAccessFile* file_;
  std::uint64_t size_;
  std::vector<ZipEntry> entries_;
};

}  // namespace kestrel::scan
