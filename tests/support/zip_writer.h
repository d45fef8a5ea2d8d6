// A small ZIP writer for tests: writes well-formed archives by default and lets each entry or the
// end records break one rule at a time (wrong CRC-32, declared sizes that disagree with the data,
// cut-off data, unsupported methods, data descriptors with or without their signature, ZIP64
// records, several central headers sharing one local header).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace kestrel::testing {

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflated = 8;

// CRC-32 (as ZIP uses it) of `data`.
std::uint32_t Crc32(std::span<const std::uint8_t> data);

struct ZipEntrySpec {
  std::string name{};
  Bytes data{};                         // the content; compressed as `method` says
  std::uint16_t method = kZipDeflated;  // 0 and 8 compress; any other method stores `data` as is
  // The entry's data as written, instead of `data` compressed (for cut-off or corrupt streams).
  std::optional<Bytes> raw{};
  // Declared values; by default those of `data` and of the bytes written.
  std::optional<std::uint32_t> crc32{};
  std::optional<std::uint64_t> uncompressed_size{};
  std::optional<std::uint64_t> compressed_size{};
  // A data descriptor after the data (flag bit 3), with or without its signature 50 4B 07 08.
  bool data_descriptor = false;
  bool descriptor_signature = true;
  std::optional<std::uint32_t> descriptor_crc32{};  // by default the declared CRC-32
  // Sizes and local header offset as 0xFFFFFFFF with the values in a ZIP64 extra field.
  bool zip64 = false;
  // Writes only a central header, which points at the local header of entry number `shares_local`
  // (written earlier) and copies its method, flags, CRC-32 and sizes.
  std::optional<std::size_t> shares_local{};
};

struct ZipOptions {
  std::string comment{};
  // A ZIP64 end record and its locator before the end record, whose fields then carry their
  // ZIP64 marks (count 0xFFFF, size and offset 0xFFFFFFFF).
  bool zip64_end = false;
  std::optional<std::uint64_t> entry_count{};       // written instead of the number of headers
  std::optional<std::uint64_t> directory_offset{};  // written instead of the real offset
};

// A written archive and where its records lie.
struct ZipImage {
  Bytes bytes;
  std::vector<std::uint64_t> local_header_offsets;    // per entry; shared ones repeat
  std::vector<std::uint64_t> central_header_offsets;  // per entry
  std::uint64_t central_directory_offset = 0;
  std::uint64_t zip64_end_offset = 0;  // 0 unless written
  std::uint64_t locator_offset = 0;    // 0 unless written
  std::uint64_t end_record_offset = 0;
};

ZipImage WriteZip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});

// Little-endian stores into a byte vector, for patching a written archive.
void PutLe16(Bytes& bytes, std::uint64_t offset, std::uint16_t value);
void PutLe32(Bytes& bytes, std::uint64_t offset, std::uint32_t value);
void PutLe64(Bytes& bytes, std::uint64_t offset, std::uint64_t value);
std::uint32_t GetLe32(const Bytes& bytes, std::uint64_t offset);

// Local headers nested in each other's data, as in archives that quote headers to share one
// compressed kernel among thousands of entries.
struct NestedZip {
  std::size_t count = 12;
  Bytes kernel_content;
  // Compressed against the last `history_headers` headers quoted, which every entry that many
  // levels up or more has decoded right before it: its matches may reach back into them.
  bool kernel_uses_history = false;
  std::size_t history_headers = 2;   // how many of the last quoted headers it may reach back into
  std::size_t extra_quoted = 0;      // bytes quoted after each header: data starts mid-block
  bool cuts = false;                 // some entries end their data early
  bool crcs = false;                 // the true CRC-32 declared for some entries, 0 for others
};

// Entry i's data is a stored block that quotes local header i + 1 (and `extra_quoted` bytes),
// followed by entry i + 1's data, down to the last entry's data: the kernel. Every entry's
// content is the quoted headers behind it followed by the kernel's content.
Bytes WriteNestedZip(const NestedZip& nested);

}  // namespace kestrel::testing
