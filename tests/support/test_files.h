// Small helpers for tests: temporary folders, files written from bytes, zlib streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/inflate.h"

namespace kestrel::testing {

using Bytes = std::vector<std::uint8_t>;

// Bytes of a text, without any terminator.
Bytes ToBytes(std::string_view text);

// zlib (RFC 1950) stream of `data` at the given level.
Bytes ZlibCompress(std::span<const std::uint8_t> data, int level = 6);

// Raw Deflate (RFC 1951) data of `data`, without zlib header or checksum; `strategy` is zlib's
// (0 Z_DEFAULT_STRATEGY, 1 Z_FILTERED, 2 Z_HUFFMAN_ONLY, 3 Z_RLE, 4 Z_FIXED).
Bytes RawDeflate(std::span<const std::uint8_t> data, int level = 6, int strategy = 0);

// zlib's raw inflate (32 KiB window) given all of `in` at once and `limit` bytes of room: the
// bytes it delivered and how it stopped, in the terms of the ZIP reader's own decoder (the output
// full when it filled the room without ending or failing, cut off when it ran out of input).
struct ZlibDecoded {
  codec::InflateStatus status = codec::InflateStatus::kCorrupt;
  Bytes bytes;
  friend bool operator==(const ZlibDecoded&, const ZlibDecoded&) = default;
};
ZlibDecoded ZlibInflateRaw(std::span<const std::uint8_t> in, std::size_t limit);

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file `name` (UTF-8, may contain folders, which are created) inside the
  // folder and returns its path as UTF-8 text.
  std::string Write(std::string_view name, std::span<const std::uint8_t> bytes) const;
#ifndef _WIN32
  // A named pipe (FIFO) `name` inside the folder, with no reader or writer; returns its path.
  std::string MakeFifo(std::string_view name) const;
  // A UNIX-domain socket `name` inside the folder, bound and closed again (the node stays).
  std::string MakeSocket(std::string_view name) const;
#endif

 private:
  std::filesystem::path path_;
};

// The shared corpus of real documents, or an empty path when it is absent.
std::filesystem::path CorpusDir();

// Every regular file under `dir` (recursively), sorted by path.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& dir);

}  // namespace kestrel::testing
