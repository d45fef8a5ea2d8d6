// Writers of large benchmark documents, streamed to disk: a compound file (4,096-byte sectors,
// Major Version 4, no DIFAT sectors) and a ZIP package, with payloads generated on the fly. Each
// writer also records where the bytes of every analysed stream or entry lie in the file, so that
// the floor and zlib measurements read exactly what the scanners read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrel::bench {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: fast and good enough for benchmark payloads.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }

 private:
  std::uint64_t state_;
};

// Content of a stream or entry, produced piece by piece: Fill(out, pos) writes the bytes at
// positions [pos, pos + out.size()).
class Payload {
 public:
  virtual ~Payload() = default;
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  virtual void Fill(std::span<std::uint8_t> out, std::uint64_t pos) = 0;
};

// Random bytes after an optional fixed prefix (an image signature, say).
std::unique_ptr<Payload> RandomPayload(std::uint64_t size, std::uint64_t seed, Bytes prefix = {});
// Text of words, tags and Korean syllables, compressible about three to one; deterministic.
std::unique_ptr<Payload> TextPayload(std::uint64_t size, std::uint64_t seed);
// Fixed bytes held in memory.
std::unique_ptr<Payload> BytesPayload(std::shared_ptr<const Bytes> bytes);

// Generated content, whole, in memory.
Bytes TextBytes(std::size_t size, std::uint64_t seed);
Bytes BitmapBytes(std::size_t size, std::uint64_t seed);  // "BM" header, smooth noisy pixel rows
Bytes RandomBytes(std::size_t size, std::uint64_t seed, Bytes prefix = {});
// zlib (RFC 1950) stream of `data`, and raw Deflate (RFC 1951).
Bytes ZlibCompress(std::span<const std::uint8_t> data, int level);
Bytes RawDeflate(std::span<const std::uint8_t> data, int level);
std::uint32_t Crc32(std::span<const std::uint8_t> data);

// Where an analysed stream's or entry's bytes lie in the file, as stored.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;             // bytes in the file (compressed size for Deflate)
  std::uint16_t method = 0;             // 0: the bytes are the content; 8: raw Deflate
  std::uint64_t uncompressed_size = 0;  // content size
};

struct FileLayout {
  std::string path;
  std::uint64_t size = 0;
  bool zip = false;
  std::vector<ByteRange> ranges;  // in scan order
};

// ---- Compound file ----

struct CfbNode {
  std::u16string name;
  bool storage = false;
  std::unique_ptr<Payload> payload;  // streams only
  std::vector<CfbNode> children;     // storages only
};

CfbNode CfbStreamNode(std::u16string name, std::unique_ptr<Payload> payload);
CfbNode CfbStorageNode(std::u16string name, std::vector<CfbNode> children);

// Writes a compound file whose root holds `top`. Streams below 4,096 bytes go to the mini stream;
// every other stream occupies adjacent sectors. Siblings are chained through right-sibling links
// in the order given, which is also the scanner's walk order.
FileLayout WriteCfb(const std::string& path, std::vector<CfbNode> top);

// ---- ZIP ----

struct ZipItem {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 Deflate
  // Stored entries: streamed from the payload. Deflated entries: the raw Deflate bytes given
  // with the content's CRC-32 and size.
  std::unique_ptr<Payload> payload;
  std::shared_ptr<const Bytes> deflated;
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
};

// Writes a ZIP package; the layout lists the entries that pass the HWPX entry filter.
FileLayout WriteZip(const std::string& path, std::vector<ZipItem> items);

// Layouts travel to the measuring processes as a small text file.
void SaveLayouts(const std::string& path, const std::vector<FileLayout>& layouts);
std::vector<FileLayout> LoadLayouts(const std::string& path);

}  // namespace kestrel::bench
