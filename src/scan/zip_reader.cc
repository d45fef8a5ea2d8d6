#include "scan/zip_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "codec/inflate.h"
#include "scan/byte_reader.h"

namespace kestrel::scan {
namespace {

// Record layouts of the ZIP application note (APPNOTE.TXT, sections 4.3.7 to 4.3.16).
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;     // 50 4B 03 04
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;   // 50 4B 01 02
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;       // 50 4B 05 06
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;  // 50 4B 06 06
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;    // 50 4B 06 07
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;  // 50 4B 07 08

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kDataDescriptorMaxSize = 16;  // signature, CRC-32 and two 32-bit sizes

// Field offsets in each record, every record beginning with its 4-byte signature. Fields that the
// reader does not use are not named.
// Local file header (4.3.7).
constexpr std::uint64_t kLocalNameLength = 26;
constexpr std::uint64_t kLocalExtraLength = 28;
// Central directory header (4.3.12).
constexpr std::uint64_t kCentralFlags = 8;
constexpr std::uint64_t kCentralMethod = 10;
constexpr std::uint64_t kCentralCrc32 = 16;
constexpr std::uint64_t kCentralCompressedSize = 20;
constexpr std::uint64_t kCentralUncompressedSize = 24;
constexpr std::uint64_t kCentralNameLength = 28;
constexpr std::uint64_t kCentralExtraLength = 30;
constexpr std::uint64_t kCentralCommentLength = 32;
constexpr std::uint64_t kCentralLocalHeaderOffset = 42;
// End of central directory record (4.3.16).
constexpr std::uint64_t kEndEntryCount = 10;  // total entries; the per-disk count at 8 is not used
constexpr std::uint64_t kEndDirectorySize = 12;
constexpr std::uint64_t kEndDirectoryOffset = 16;
constexpr std::uint64_t kEndCommentLength = 20;
// ZIP64 end of central directory locator (4.3.15).
constexpr std::uint64_t kLocatorDisk = 4;  // the disk that holds the ZIP64 end record
constexpr std::uint64_t kLocatorZip64EndOffset = 8;
constexpr std::uint64_t kLocatorDiskCount = 16;
// ZIP64 end of central directory record (4.3.14).
constexpr std::uint64_t kZip64EndEntryCount = 32;
constexpr std::uint64_t kZip64EndDirectorySize = 40;
constexpr std::uint64_t kZip64EndDirectoryOffset = 48;
// An extra field (4.5.1): a 2-byte id and a 2-byte length, then its data.
constexpr std::uint64_t kExtraFieldId = 0;
constexpr std::uint64_t kExtraFieldLength = 2;
constexpr std::uint64_t kExtraFieldHeaderSize = 4;
// Data descriptor (4.3.9): an optional signature, then the CRC-32 and the two sizes.
constexpr std::uint64_t kDescriptorCrc32AndSizes = 12;  // CRC-32 and two 32-bit sizes

// The end record is searched for in this many bytes at the end of the file: its 22 bytes and the
// largest possible comment, with room to spare.
constexpr std::size_t kEndSearchWindow = 65 * 1024;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint32_t kNeedsZip64 = 0xFFFFFFFF;
constexpr std::uint16_t kNeedsZip64Count = 0xFFFF;  // the 16-bit entry count at its mark

// Compressed data is read in pieces of this size.
constexpr std::size_t kInputChunk = 256 * 1024;
// The central directory is read through a buffer of this size.
constexpr std::size_t kDirectoryChunk = 64 * 1024;
// Deflate cannot expand one input byte to more than 1032 output bytes (a 1-bit length code for
// 258 bytes with a 1-bit distance code, four per byte).
constexpr std::uint64_t kMaxDeflateRatio = 1032;

Error NotValid() { return Error(std::string(kZipNotValid)); }

// A failure inside the reader that never reaches the report (a scanner skips such an entry): what
// was wrong, and the offset in the file of the field or data it was found at.
Error ZipError(std::string_view what, std::uint64_t offset) {
  return ReaderError("zip", what, offset);
}

// The CRC-32 of ZIP (and of zlib's crc32), continued from `crc` over `bytes`; libdeflate's
// carry-less multiplication version runs several times faster than zlib's.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

// Reads the file forwards from an offset through a buffer; used for the central directory, whose
// headers are small and many.
class SequentialReader {
 public:
  SequentialReader(const RandomAccessFile& file, std::uint64_t offset, std::uint64_t file_size)
      : file_(file),
        next_(offset),
        buf_(static_cast<std::size_t>(std::min<std::uint64_t>(
            kDirectoryChunk,
            std::max<std::uint64_t>(1, file_size - std::min(offset, file_size))))) {}

  // Fills `out` unless the file ends first; returns the count read.
  Result<std::size_t> Read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (pos_ == end_) {
        if (at_end_) break;
        auto got = file_.ReadAt(next_, buf_);
        if (!got) return std::move(got).error();
        pos_ = 0;
        end_ = *got;
        next_ += *got;
        if (end_ < buf_.size()) at_end_ = true;
        if (end_ == 0) break;
      }
      std::size_t k = std::min(out.size() - done, end_ - pos_);
      std::memcpy(out.data() + done, buf_.data() + pos_, k);
      pos_ += k;
      done += k;
    }
    return done;
  }

 private:
  const RandomAccessFile& file_;
  std::uint64_t next_;  // file offset of the byte after the buffered ones
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

// What the end of central directory record (or the ZIP64 end record that replaces it) declares.
struct DirectoryEnd {
  std::uint64_t entry_count = 0;  // total number of entries; declared, not trusted
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// Finds the end record: from the end of the file backwards over the last kEndSearchWindow bytes,
// the first signature whose 22 bytes and declared comment fit inside the file. Returns its offset.
Result<std::optional<std::uint64_t>> FindEndRecord(const RandomAccessFile& file,
                                                   std::uint64_t size) {
  const std::uint64_t start = size - std::min<std::uint64_t>(size, kEndSearchWindow);
  std::vector<std::uint8_t> window(static_cast<std::size_t>(size - start));
  auto got = file.ReadAt(start, window);
  if (!got) return std::move(got).error();
  window.resize(*got);  // a file that shrank since its size was taken ends earlier
  ByteReader r(window);
  if (window.size() < kEndRecordSize) return std::optional<std::uint64_t>();
  for (std::size_t i = window.size() - kEndRecordSize + 1; i-- > 0;) {
    if (window[i] != 0x50 || r.Le32(i) != kEndRecordSignature) continue;
    const std::uint16_t comment_length = r.Le16(i + kEndCommentLength);
    if (r.Contains(i + kEndRecordSize, comment_length))
      return std::optional<std::uint64_t>(start + i);
  }
  return std::optional<std::uint64_t>();
}

// Reads the end record at `end_offset` and, when one of its fields is at its ZIP64 mark, the ZIP64
// end record that the locator just before it points to.
Result<DirectoryEnd> ReadDirectoryEnd(const RandomAccessFile& file, std::uint64_t size,
                                      std::uint64_t end_offset) {
  std::array<std::uint8_t, kEndRecordSize> record{};
  auto got = file.ReadAt(end_offset, record);
  if (!got) return std::move(got).error();
  if (*got < record.size()) return NotValid();
  ByteReader r(record);
  DirectoryEnd end;
  end.entry_count = r.Le16(kEndEntryCount);
  end.directory_size = r.Le32(kEndDirectorySize);
  end.directory_offset = r.Le32(kEndDirectoryOffset);
  const bool zip64 = end.entry_count == kNeedsZip64Count || end.directory_size == kNeedsZip64 ||
                     end.directory_offset == kNeedsZip64;
  if (!zip64 || end_offset < kZip64LocatorSize) return end;

  std::array<std::uint8_t, kZip64LocatorSize> locator{};
  got = file.ReadAt(end_offset - kZip64LocatorSize, locator);
  if (!got) return std::move(got).error();
  ByteReader loc(locator);
  // A locator that names another disk, or more than one, belongs to a split archive that this
  // reader does not follow: it is ignored and the end record's own values stand.
  if (*got < locator.size() || loc.Le32(0) != kZip64LocatorSignature ||
      loc.Le32(kLocatorDisk) != 0 || loc.Le32(kLocatorDiskCount) != 1) {
    return end;
  }
  const std::uint64_t zip64_offset = loc.Le64(kLocatorZip64EndOffset);  // declared; not trusted
  if (zip64_offset > size || kZip64EndRecordSize > size - zip64_offset) return NotValid();
  std::array<std::uint8_t, kZip64EndRecordSize> record64{};
  got = file.ReadAt(zip64_offset, record64);
  if (!got) return std::move(got).error();
  ByteReader r64(record64);
  if (*got < record64.size() || r64.Le32(0) != kZip64EndRecordSignature) return NotValid();
  end.entry_count = r64.Le64(kZip64EndEntryCount);
  end.directory_size = r64.Le64(kZip64EndDirectorySize);
  end.directory_offset = r64.Le64(kZip64EndDirectoryOffset);
  return end;
}

// Replaces the 32-bit fields at their ZIP64 mark by the values of the first ZIP64 extended
// information field, which holds them in this order and only those that are marked. Returns false
// when the compressed size or the local header offset is marked but has no value. An uncompressed
// size that is marked but has no value stands as stored: old archives wrote 0xFFFFFFFF as a real
// size.
bool ApplyZip64Extra(ByteReader extra, ZipEntry& entry) {
  bool need_uncompressed = entry.uncompressed_size == kNeedsZip64;
  bool need_compressed = entry.compressed_size == kNeedsZip64;
  bool need_offset = entry.local_header_offset == kNeedsZip64;
  std::uint64_t pos = 0;
  while (extra.Contains(pos, kExtraFieldHeaderSize)) {
    const std::uint16_t id = extra.Le16(pos + kExtraFieldId);
    const std::uint16_t length = extra.Le16(pos + kExtraFieldLength);
    auto field = extra.Sub(pos + kExtraFieldHeaderSize, length);
    if (!field) break;
    pos += kExtraFieldHeaderSize + std::uint64_t{length};
    if (id != kZip64ExtraId) continue;
    std::uint64_t at = 0;
    auto take = [&](bool& need, std::uint64_t& value) {
      if (!need || !field->Contains(at, 8)) return;
      value = field->Le64(at);
      at += 8;
      need = false;
    };
    take(need_uncompressed, entry.uncompressed_size);
    take(need_compressed, entry.compressed_size);
    take(need_offset, entry.local_header_offset);
    break;
  }
  return !need_compressed && !need_offset;
}

enum class HeaderStop { kMalformed, kCutOff };

}  // namespace

bool ZipEntry::is_directory() const noexcept { return !name.empty() && name.back() == '/'; }

// ---- ZipArchive ----

Result<ZipArchive> ZipArchive::Open(const RandomAccessFile& file) {
  return Open(file, std::numeric_limits<std::size_t>::max());
}

Result<ZipArchive> ZipArchive::Open(const RandomAccessFile& file, std::size_t max_entries) {
  auto size_or = file.Size();
  if (!size_or) return std::move(size_or).error();
  const std::uint64_t size = *size_or;

  auto found = FindEndRecord(file, size);
  if (!found) return std::move(found).error();
  if (!found->has_value()) return NotValid();
  auto end_or = ReadDirectoryEnd(file, size, **found);
  if (!end_or) return std::move(end_or).error();
  const DirectoryEnd& end = *end_or;
  // Offsets are used as stored; the directory size is not used to bound the walk.
  if (end.directory_offset >= size) return NotValid();

  // Headers are read one after another until one is malformed or cut off by the end of the file.
  // The entry count sizes nothing: each header takes at least 46 bytes of the file.
  std::vector<ZipEntry> entries;
  SequentialReader in(file, end.directory_offset, size);
  std::array<std::uint8_t, kCentralHeaderSize> fixed{};
  std::vector<std::uint8_t> variable;
  HeaderStop stop = HeaderStop::kMalformed;
  for (;;) {
    auto got = in.Read(fixed);
    if (!got) return std::move(got).error();
    if (*got == 0) return Error(std::string(kZipEof));
    if (entries.size() == max_entries) {
      if (ByteReader(fixed).Le32(0) == kCentralHeaderSignature) {
        return Error(std::string(kZipTooManyEntries));
      }
    }
    if (*got < fixed.size()) {
      stop = HeaderStop::kCutOff;
      break;
    }
    ByteReader h(fixed);
    if (h.Le32(0) != kCentralHeaderSignature) {
      stop = HeaderStop::kMalformed;
      break;
    }
    const std::size_t name_length = h.Le16(kCentralNameLength);
    const std::size_t extra_length = h.Le16(kCentralExtraLength);
    const std::size_t comment_length = h.Le16(kCentralCommentLength);
    variable.resize(name_length + extra_length + comment_length);
    if (!variable.empty()) {
      got = in.Read(variable);
      if (!got) return std::move(got).error();
      if (*got == 0) return Error(std::string(kZipEof));
      if (*got < variable.size()) {
        stop = HeaderStop::kCutOff;
        break;
      }
    }
    ByteReader v(variable);
    ZipEntry entry;
    entry.flags = h.Le16(kCentralFlags);
    entry.method = h.Le16(kCentralMethod);
    entry.crc32 = h.Le32(kCentralCrc32);
    entry.compressed_size = h.Le32(kCentralCompressedSize);
    entry.uncompressed_size = h.Le32(kCentralUncompressedSize);
    entry.local_header_offset = h.Le32(kCentralLocalHeaderOffset);
    entry.name.assign(reinterpret_cast<const char*>(variable.data()), name_length);
    if (!ApplyZip64Extra(v.Sub(name_length, extra_length).value_or(ByteReader()), entry)) {
      stop = HeaderStop::kMalformed;
      break;
    }
    entries.push_back(std::move(entry));
  }
  if (entries.size() < end.entry_count) {
    return Error(std::string(stop == HeaderStop::kCutOff ? kZipUnexpectedEof : kZipNotValid));
  }
  return ZipArchive(file, size, std::move(entries));
}

Result<SharedDeflate> DecodeShared(const RandomAccessFile& file, std::uint64_t data_offset,
                                   std::span<const std::uint64_t> limits, std::size_t cap,
                                   std::uint64_t boundary, std::span<const std::uint8_t> history) {
  codec::Inflater inflater(codec::Inflater::Format::kRaw);
  if (!history.empty() && !inflater.SetDictionary(history)) {
    return ZipError("cannot start the Deflate decoder with a history", data_offset);
  }
  SharedDeflate shared;
  // Input is read in pieces that start small and double up to kInputChunk: a stream that ends
  // early (many of them, in a file made for it) reads little more than it holds.
  const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(kInputChunk);
  std::size_t piece = 4096;
  std::uint64_t fed = 0;
  bool wanting = true;  // the decoder has taken everything fed
  SharedDeflate::End end = SharedDeflate::End::kTruncated;
  // Decodes everything up to `limit`; false when the file cannot be read.
  auto decode_to = [&](std::uint64_t limit) {
    while (end == SharedDeflate::End::kTruncated) {
      if (wanting) {
        if (fed >= limit) break;  // everything up to this limit is in
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - fed));
        piece = std::min(2 * piece, kInputChunk);
        auto got = file.ReadAt(data_offset + fed, std::span(input.get(), want));
        if (!got || *got < want) return false;
        inflater.Feed(std::span<const std::uint8_t>(input.get(), want));
        fed += want;
        wanting = false;
      }
      const codec::Inflater::Status status = inflater.Decode(cap - shared.output.size());
      const std::span<const std::uint8_t> out = inflater.Output();
      if (shared.output.capacity() - shared.output.size() < out.size()) {
        // Room grows with the output, up to the cap.
        shared.output.reserve(
            std::min(cap, std::max({2 * shared.output.size(), shared.output.size() + out.size(),
                                    std::size_t{4096}})));
      }
      shared.output.insert(shared.output.end(), out.begin(), out.end());
      if (shared.output.size() == cap) {
        end = SharedDeflate::End::kCapped;
      } else if (status == codec::Inflater::Status::kEnd) {
        end = SharedDeflate::End::kEnd;
      } else if (status == codec::Inflater::Status::kCorrupt) {
        end = SharedDeflate::End::kCorrupt;
        shared.corrupt_by_distance = inflater.DistanceTooFarBack();
      } else if (status == codec::Inflater::Status::kNeedInput) {
        wanting = true;
      }
    }
    return true;
  };
  bool boundary_done = boundary == 0;
  for (const std::uint64_t limit : limits) {
    if (!boundary_done && limit > boundary) {
      boundary_done = true;
      if (!decode_to(boundary)) {
        return ZipError("cannot read the compressed data", data_offset + fed);
      }
      // Between two blocks, with every bit fed taken.
      if (end == SharedDeflate::End::kTruncated && inflater.BetweenBlocks() &&
          inflater.BitsConsumed() == 8 * fed) {
        shared.linked = true;
        break;
      }
    }
    if (!decode_to(limit)) return ZipError("cannot read the compressed data", data_offset + fed);
    shared.outcomes.push_back({shared.output.size(), end});
  }
  return shared;
}

Result<ZipEntryReader> ZipArchive::OpenEntry(const ZipEntry& entry) const {
  std::array<std::uint8_t, kLocalHeaderSize> header{};
  auto got = file_->ReadAt(entry.local_header_offset, header);
  if (!got) return std::move(got).error();
  ByteReader h(header);
  if (*got < header.size()) {
    return ZipError("local file header runs past the end of the file", entry.local_header_offset);
  }
  if (const std::uint32_t signature = h.Le32(0); signature != kLocalHeaderSignature) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", signature);
    return ZipError(std::string("bad local file header signature ") + hex,
                    entry.local_header_offset);
  }
  const bool directory = entry.is_directory();
  if (!directory && entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return ZipError("unsupported compression method " + std::to_string(entry.method),
                    entry.local_header_offset);
  }
  // Only the name and extra lengths of the local header are used; everything else comes from
  // the central directory.
  auto data_offset = CheckedAdd(
      entry.local_header_offset,
      kLocalHeaderSize + std::uint64_t{h.Le16(kLocalNameLength)} + h.Le16(kLocalExtraLength));
  if (!data_offset) {
    return ZipError("local file header name and extra field end past 2^64",
                    entry.local_header_offset);
  }
  const std::uint64_t available =
      *data_offset >= size_ ? 0 : std::min(entry.compressed_size, size_ - *data_offset);
  return ZipEntryReader(*file_, entry, *data_offset, available);
}

// ---- ZipEntryReader ----

ZipEntryReader::ZipEntryReader(const RandomAccessFile& file, const ZipEntry& entry,
                               std::uint64_t data_offset, std::uint64_t data_available)
    : file_(&file),
      flags_(entry.flags),
      method_(entry.method),
      directory_(entry.is_directory()),
      expected_crc_(entry.crc32),
      declared_size_(entry.uncompressed_size),
      data_offset_(data_offset),
      compressed_size_(entry.compressed_size),
      data_available_(data_available) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::uint64_t ZipEntryReader::MaxDeliverable() const noexcept {
  if (directory_) return 0;
  std::uint64_t from_data = data_available_;
  if (method_ == kMethodDeflated) {
    from_data = CheckedMul(data_available_, kMaxDeflateRatio)
                    .value_or(std::numeric_limits<std::uint64_t>::max());
  }
  return std::min(declared_size_, from_data);
}

std::uint64_t ZipEntryReader::input_used() const noexcept {
  if (inflater_) return (inflater_->BitsConsumed() + 7) / 8;
  if (method_ == kMethodDeflated) return whole_input_used_;
  return input_consumed_;
}

Result<std::size_t> ZipEntryReader::ReadCompressed(std::span<std::uint8_t> buffer) {
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(buffer.size(), data_available_ - input_consumed_));
  if (want == 0) return std::size_t{0};
  auto read = file_->ReadAt(data_offset_ + input_consumed_, buffer.first(want));
  if (!read) return std::move(read).error();
  input_consumed_ += *read;
  if (*read < want) data_available_ = input_consumed_;  // the file ended early
  return *read;
}

// The entry's compressed bytes inside the file, for the whole-output decoder.
class EntryInput final : public codec::InflateSource {
 public:
  explicit EntryInput(ZipEntryReader& reader) : reader_(reader) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    auto got = reader_.ReadCompressed(buffer);
    if (!got) return std::nullopt;
    return *got;
  }

 private:
  ZipEntryReader& reader_;
};

ZipReadStep ZipEntryReader::Finish(std::size_t count, ZipReadStatus status) {
  done_ = true;
  final_status_ = status;
  inflater_.reset();
  input_ = {};
  return {count, status};
}

ZipReadStep ZipEntryReader::Fail(std::size_t count, ZipFailure why) {
  failure_ = why;
  return Finish(count, ZipReadStatus::kFailed);
}

std::string_view ZipFailureText(ZipFailure failure) noexcept {
  switch (failure) {
    case ZipFailure::kCrc:
      return "CRC-32 mismatch";
    case ZipFailure::kSize:
      return "size mismatch";
    case ZipFailure::kCorrupt:
      return "corrupt data";
    case ZipFailure::kRead:
      return "read error";
    case ZipFailure::kNone:
      break;
  }
  return "";
}

ZipReadStep ZipEntryReader::EndOfData(std::size_t count) {
  // A stream that ends before its declared size is cut off; its CRC-32 is not compared then.
  if (delivered_ != declared_size_) return Finish(count, ZipReadStatus::kUnexpectedEnd);
  if ((flags_ & kFlagDataDescriptor) != 0) {
    // The descriptor follows the compressed data; its leading signature is optional and its
    // sizes (32 or 64 bits wide, depending on the producer) are not used.
    auto at = CheckedAdd(data_offset_, compressed_size_);
    if (!at) return Finish(count, ZipReadStatus::kUnexpectedEnd);
    std::array<std::uint8_t, kDataDescriptorMaxSize> descriptor{};
    auto got = file_->ReadAt(*at, descriptor);
    if (!got) return Fail(count, ZipFailure::kRead);
    ByteReader d(std::span<const std::uint8_t>(descriptor).first(*got));
    const bool signed_descriptor = d.U32(0) == kDataDescriptorSignature;
    const std::uint64_t crc_at = signed_descriptor ? sizeof(kDataDescriptorSignature) : 0;
    if (!d.Contains(crc_at, kDescriptorCrc32AndSizes))
      return Finish(count, ZipReadStatus::kUnexpectedEnd);
    if (d.Le32(crc_at) != expected_crc_ || crc_ != expected_crc_) {
      return Fail(count, ZipFailure::kCrc);
    }
  } else if (expected_crc_ != 0 && crc_ != expected_crc_) {
    return Fail(count, ZipFailure::kCrc);
  }
  return Finish(count, ZipReadStatus::kEnd);
}

ZipReadStatus ZipEntryReader::EndOfStreamAfter(std::uint64_t delivered, std::uint32_t crc) {
  delivered_ = delivered;
  crc_ = crc;
  return EndOfData(0).status;
}

ZipReadStep ZipEntryReader::Read(std::span<std::uint8_t> out) {
  if (done_) return {0, final_status_};
  if (out.empty()) return {0, ZipReadStatus::kMore};
  if (directory_) {
    // A folder has no data: it ends at once, or fails when it claims a size.
    return declared_size_ == 0 ? Finish(0, ZipReadStatus::kEnd) : Fail(0, ZipFailure::kSize);
  }
  return method_ == kMethodDeflated ? ReadDeflated(out) : ReadStored(out);
}

ZipReadStep ZipEntryReader::ReadStored(std::span<std::uint8_t> out) {
  const std::uint64_t left = data_available_ - input_consumed_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left));
  std::size_t got = 0;
  if (want > 0) {
    auto read = file_->ReadAt(data_offset_ + input_consumed_, out.first(want));
    if (!read) return Fail(0, ZipFailure::kRead);
    got = *read;
    input_consumed_ += got;
    if (got < want) data_available_ = input_consumed_;  // the file ended early
  }
  if (got > declared_size_ - delivered_) return Fail(0, ZipFailure::kSize);
  crc_ = Crc32(crc_, out.first(got));
  delivered_ += got;
  if (input_consumed_ == data_available_) return EndOfData(got);
  return {got, ZipReadStatus::kMore};
}

ZipReadStep ZipEntryReader::ReadDeflated(std::span<std::uint8_t> out) {
  if (!started_) {
    // The first read decodes straight into the caller's buffer, in one go; a caller that reads
    // the whole entry at once (the usual case) never needs anything else.
    started_ = true;
    EntryInput input(*this);
    const codec::InflateOutcome o = codec::InflateRaw(input, data_available_, out);
    whole_input_used_ = o.input_used;
    if (o.status == codec::InflateStatus::kReadFailed) return Fail(0, ZipFailure::kRead);
    if (o.produced > declared_size_) return Fail(0, ZipFailure::kSize);
    crc_ = Crc32(crc_, out.first(o.produced));
    delivered_ = o.produced;
    switch (o.status) {
      case codec::InflateStatus::kEnd:
        return EndOfData(o.produced);
      case codec::InflateStatus::kTruncated:
        return Finish(o.produced, ZipReadStatus::kUnexpectedEnd);
      case codec::InflateStatus::kOutputFull:
        // Later reads go on with a decoder that keeps its place, which decodes the stream again
        // from its start and passes over what was delivered here.
        input_consumed_ = 0;
        skip_ = delivered_;
        return {o.produced, ZipReadStatus::kMore};
      default:
        return Fail(o.produced, ZipFailure::kCorrupt);
    }
  }
  if (!inflater_) inflater_ = std::make_unique<codec::Inflater>(codec::Inflater::Format::kRaw);
  while (skip_ > 0) {
    std::array<std::uint8_t, 16 * 1024> scratch;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, scratch.size()));
    const PieceFill fill = InflateInPieces(std::span(scratch).first(n));
    if (fill.produced != n) return Fail(0, ZipFailure::kCorrupt);
    skip_ -= n;
  }
  const PieceFill fill = InflateInPieces(out);
  if (fill.produced > declared_size_ - delivered_) return Fail(0, ZipFailure::kSize);
  crc_ = Crc32(crc_, out.first(fill.produced));
  delivered_ += fill.produced;
  switch (fill.end) {
    case PieceFill::kStreamEnd:
      return EndOfData(fill.produced);
    case PieceFill::kFull:
      return {fill.produced, ZipReadStatus::kMore};
    case PieceFill::kTruncated:
      return Finish(fill.produced, ZipReadStatus::kUnexpectedEnd);
    case PieceFill::kReadFailed:
      return Fail(0, ZipFailure::kRead);
    case PieceFill::kCorrupt:
      break;
  }
  return Fail(fill.produced, ZipFailure::kCorrupt);
}

ZipEntryReader::PieceFill ZipEntryReader::InflateInPieces(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  for (;;) {
    const codec::Inflater::Status status = inflater_->Decode(out.size() - done);
    const std::span<const std::uint8_t> got = inflater_->Output();
    std::copy(got.begin(), got.end(), out.begin() + static_cast<std::ptrdiff_t>(done));
    done += got.size();
    switch (status) {
      case codec::Inflater::Status::kEnd:
        return {done, PieceFill::kStreamEnd};
      case codec::Inflater::Status::kCorrupt:
        return {done, PieceFill::kCorrupt};
      case codec::Inflater::Status::kNeedInput: {
        if (input_consumed_ >= data_available_) return {done, PieceFill::kTruncated};
        if (input_.empty()) {
          input_.resize(static_cast<std::size_t>(
              std::min<std::uint64_t>(kInputChunk, data_available_ - input_consumed_)));
        }
        auto read = ReadCompressed(input_);
        if (!read) return {done, PieceFill::kReadFailed};
        inflater_->Feed(std::span<const std::uint8_t>(input_.data(), *read));
        break;
      }
      default:
        if (done == out.size()) return {done, PieceFill::kFull};
        break;
    }
  }
}

}  // namespace kestrel::scan
