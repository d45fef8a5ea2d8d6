// Hostile-input benchmark: crafted files of at most 1 MiB each, and one sparse compound file of
// 8 GiB whose one stream covers it (8 MiB on disk), built here in a temporary folder, each
// analysed by AnalyzeFile in a child process. Prints per file the wall time of AnalyzeFile (and
// the child's CPU time, which a busy machine inflates less), the child's peak resident memory,
// then the worst of each, against the targets of 5 s and 64 MiB (the sparse file: 64 MiB, and
// 5 s per GiB of the child's CPU time, most of which is the kernel filling the holes with zeros;
// its wall time on a shared machine says more about the other processes). Not a unit test:
// `make bench-hostile`.
//
//   hostile_bench [--deep] [--keep DIR] [--timeout SECONDS] [SUBSTRING...]
//
// --deep asks every report for its deep section (kestrel-scan --deep); --keep also writes the
// files to DIR; SUBSTRINGs pick the files whose names contain one of them;
// a child that runs longer than the timeout (default 60 s) is killed and reported as such.
// Exit status 1 when a file misses a target.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "support/cfb_writer.h"
#include "support/deflate_bits.h"
#include "support/hwp_builder.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

using kestrel::testing::Bytes;
namespace t = kestrel::testing;

constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr std::size_t kReadCap = 10'485'760;  // most bytes of one ZIP entry that are analysed
constexpr double kTargetSeconds = 5.0;
constexpr double kTargetMiB = 64.0;

// ---- Contents that cost the most per byte ----

// Text full of near misses for the detector's literal searches (script markers, link words), so
// that every search runs its slow path; no full marker or link word occurs.
Bytes NearMisses(std::size_t n) {
  static constexpr std::string_view kChunk =
      "JScrip Javascrip powershel javascript vbscript file:/ powershell cmd /bin/s JAVASCRIPT ";
  Bytes out;
  out.reserve(n);
  while (out.size() < n) out.insert(out.end(), kChunk.begin(), kChunk.end());
  out.resize(n);
  return out;
}

// Raw Deflate at the best ratio (about 1,030 to 1 on long runs).
Bytes Deflate9(std::span<const std::uint8_t> data) { return t::RawDeflate(data, 9); }

// `n` bytes that make AnalyzeContent do all of its work: a zlib stream at the start that inflates
// past the 10 MiB cap (the inflate probe runs to the cap), then near misses to the end.
Bytes CostlyContent(std::size_t n) {
  static const Bytes bomb = [] {
    Bytes run(kReadCap + 4096, 'A');
    return t::ZlibCompress(run, 9);
  }();
  Bytes out = bomb;
  const Bytes rest = NearMisses(n - std::min(n, out.size()));
  out.insert(out.end(), rest.begin(), rest.end());
  out.resize(n);
  return out;
}

// A stream that delivers more than the 10 MiB cap, so every read of it stops at the cap.
const Bytes& CappedContent() {
  static const Bytes content = CostlyContent(kReadCap + 1024);
  return content;
}
const Bytes& CappedContentDeflated() {
  static const Bytes deflated = Deflate9(CappedContent());
  return deflated;
}

void PutLe(Bytes& b, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    b.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::string Numbered(std::string_view prefix, std::size_t i, std::string_view suffix) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05zu", i);
  return std::string(prefix) + digits + std::string(suffix);
}

// Extensions that the detector judges differently.
constexpr std::string_view kSuffixes[] = {".bin", ".png", ".dll", ".eps", ".exe"};

// ---- ZIP packages ----
// ---- Probes that decode to the cap ----

using Bits = t::DeflateBits;

void PutBe32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A stored Deflate block that is not the last, holding `data` (at most 65,535 bytes).
Bytes StoredBlock(std::span<const std::uint8_t> data) {
  Bytes b = {0x00};
  const auto n = static_cast<std::uint16_t>(data.size());
  b.push_back(static_cast<std::uint8_t>(n));
  b.push_back(static_cast<std::uint8_t>(n >> 8));
  b.push_back(static_cast<std::uint8_t>(~n));
  b.push_back(static_cast<std::uint8_t>(~n >> 8));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Thousands of entries, each its own small zlib stream (about 10 KB): "MZ", the entry's number and
// 10.5 MiB of zeros, so that every probe decodes to the cap; tens of GiB of probe output in all.
Bytes ZipManyDistinctZlibBombs() {
  constexpr std::size_t kZeros = kReadCap + kReadCap / 20;
  static const Bytes zeros_deflated = t::RawDeflate(Bytes(kZeros, 0), 9);
  static const std::uint32_t zeros_adler =
      static_cast<std::uint32_t>(adler32(1, Bytes(kZeros, 0).data(), static_cast<uInt>(kZeros)));
  const auto stream_of = [&](std::size_t i) {
    const Bytes head = t::ToBytes(Numbered("MZ", i, "\n"));
    Bytes z = {0x78, 0xDA};
    const Bytes stored = StoredBlock(head);
    z.insert(z.end(), stored.begin(), stored.end());
    z.insert(z.end(), zeros_deflated.begin(), zeros_deflated.end());
    PutBe32(z, static_cast<std::uint32_t>(
                   adler32_combine(adler32(1, head.data(), static_cast<uInt>(head.size())),
                                   zeros_adler, static_cast<z_off_t>(kZeros))));
    return z;
  };
  // As many entries as fit in 1 MiB: estimated from ten, then fewer until they fit.
  std::vector<t::ZipEntrySpec> specs;
  const auto add = [&](std::size_t count) {
    while (specs.size() < count) {
      const std::size_t i = specs.size();
      specs.push_back({.name = Numbered("BinData/z", i, kSuffixes[i % 5]), .data = stream_of(i)});
    }
  };
  add(10);
  const std::size_t per = (t::WriteZip(specs).bytes.size() - 22) / 10 + 1;
  add((kMaxFileSize - 22) / per);
  for (;;) {
    Bytes zip = t::WriteZip(specs).bytes;
    if (zip.size() <= kMaxFileSize) return zip;
    specs.resize(specs.size() - 1 - specs.size() / 100);
  }
}

// About 90 entries, each inflating to 10.5 MiB that is itself a zlib stream: one fixed Huffman
// block of literals, "MZ", the entry's number and 'A' after 'A', so that the ZIP read and the
// probe each decode 10 MiB per entry.
Bytes ZipLiteralZlibEntries() {
  // From a few bytes on, every byte of the block is the same: one 8-bit literal code after
  // another, each starting 3 bits into a byte.
  constexpr std::size_t kHead = 64;
  constexpr std::size_t kSize = kReadCap + kReadCap / 20;
  const auto head_of = [&](std::size_t i) {
    Bits bits;
    bits.Put(0x78, 8).Put(0x01, 8).Put(0, 1).Put(1, 2);  // zlib header; fixed block, not last
    for (char c : Numbered("MZ", i, "\n")) bits.Literal(static_cast<std::uint8_t>(c));
    while (bits.bit_count() < 8 * (kHead + 1)) bits.Literal('A');
    return Bytes(bits.bytes().begin(), bits.bytes().begin() + kHead);
  };
  const std::uint8_t steady = head_of(0)[kHead - 1];
  static const Bytes run(kSize - kHead, steady);
  static const Bytes run_deflated = t::RawDeflate(run, 9);
  static const std::uint32_t run_crc = t::Crc32(run);
  const std::size_t per = 5 + kHead + run_deflated.size() + 30 + 46 + 2 * 19;
  std::vector<t::ZipEntrySpec> specs;
  for (std::size_t i = 0; (i + 1) * per + 22 <= kMaxFileSize; ++i) {
    const Bytes head = head_of(i);
    Bytes raw = StoredBlock(head);
    raw.insert(raw.end(), run_deflated.begin(), run_deflated.end());
    specs.push_back({.name = Numbered("BinData/l", i, kSuffixes[i % 5]),
                     .raw = raw,
                     .crc32 = static_cast<std::uint32_t>(
                         crc32_combine(t::Crc32(head), run_crc, static_cast<z_off_t>(run.size()))),
                     .uncompressed_size = kSize});
  }
  return t::WriteZip(specs).bytes;
}

// Thousands of central directory headers that all point at one local entry inflating past the
// cap, with the same method, CRC-32 and sizes.
enum class Overlap { kSame, kDistinctCrc, kDistinctSizes, kCutSizes };

Bytes ZipOverlapBomb(Overlap overlap) {
  std::vector<t::ZipEntrySpec> specs;
  specs.push_back({.name = "BinData/bomb.bin",
                   .raw = CappedContentDeflated(),
                   .crc32 = t::Crc32(CappedContent()),
                   .uncompressed_size = CappedContent().size()});
  const std::size_t base = CappedContentDeflated().size() + 2 * (46 + 30 + 16) + 22;
  const std::size_t per = 46 + 18;
  const std::size_t count = (kMaxFileSize - base) / per;
  for (std::size_t i = 0; i < count; ++i) {
    specs.push_back({.name = Numbered("BinData/s", i, kSuffixes[i % 5]), .shares_local = 0});
  }
  t::ZipImage image = t::WriteZip(specs);
  const std::uint64_t compressed = CappedContentDeflated().size();
  for (std::size_t i = 1; i < image.central_header_offsets.size(); ++i) {
    const std::size_t header = image.central_header_offsets[i];
    switch (overlap) {
      case Overlap::kSame:
        break;
      case Overlap::kDistinctCrc:
        // The CRC-32 is compared only at the end of the data, which a read stopped by the cap
        // never reaches: every header still reads the same bytes.
        PutLe(image.bytes, header + 16, i, 4);
        break;
      case Overlap::kDistinctSizes:
        // Every header its own compressed size (at least the real one) and uncompressed size,
        // above the cap (the same content) or below it (an overrun: skipped).
        PutLe(image.bytes, header + 20, compressed + i, 4);
        PutLe(image.bytes, header + 24, i % 3 == 0 ? kReadCap - i : kReadCap + i, 4);
        break;
      case Overlap::kCutSizes:
        // Every header a compressed size short of the data: each reads its own prefix of the
        // stream, cut off at a different place.
        PutLe(image.bytes, header + 20, compressed - i, 4);
        break;
    }
  }
  return image.bytes;
}

// As many separate local entries as fit, each inflating past the cap: of zeros, which compress
// best (the most entries), or of the costly content (the most work per entry).
Bytes ZipManyBombs(bool costly) {
  static const Bytes zeros(kReadCap + 1024, 0);
  const Bytes& content = costly ? CappedContent() : zeros;
  const Bytes deflated = costly ? CappedContentDeflated() : Deflate9(zeros);
  const std::uint32_t crc = t::Crc32(content);
  std::vector<t::ZipEntrySpec> specs;
  const std::size_t per = deflated.size() + 30 + 46 + 2 * 18;
  for (std::size_t i = 0; (i + 1) * per + 22 <= kMaxFileSize; ++i) {
    specs.push_back({.name = Numbered("BinData/d", i, kSuffixes[i % 5]),
                     .raw = deflated,
                     .crc32 = crc,
                     .uncompressed_size = content.size()});
  }
  return t::WriteZip(specs).bytes;
}

// Local headers nested inside each other's data: the data of entry i is a stored Deflate block
// that holds the local header of entry i + 1, followed by entry i + 1's data, down to the last
// entry, whose data inflates past the cap. Every entry has its own local header and its own
// content (the headers in front of it differ), yet all of them share one compressed stream.
// `reaching_back`: the shared kernel starts with a match that reaches back into the headers
// quoted before it, which a stream that starts with the kernel finds corrupt and one that comes
// through the quoted headers does not.
// `far_back`: its first match reaches back 500 quoted headers, so that the entries nearer the
// kernel have too little history for it, each a different amount.
Bytes ZipNestedLocalHeaders(bool reaching_back, bool far_back = false) {
  const std::size_t per = 30 + 16 + 5 + 46 + 16;  // local header, stored block, central header
  const std::size_t kernel_size = CappedContentDeflated().size() + 64;
  const std::size_t count = (kMaxFileSize - kernel_size - 22) / per;
  constexpr std::size_t kFarBack = 500;
  Bytes kernel;
  if (far_back) {
    // The name of the header that many levels above the kernel, as WriteNestedZip names it.
    std::string name = "BinData/n" + std::to_string(100000 + count - kFarBack) +
                       (std::array{".bin", ".png", ".eps", ".dll"}[(count - kFarBack) % 4]);
    name.resize(16, '_');
    kernel = t::ToBytes(name);
  } else if (reaching_back) {
    kernel = t::ToBytes("BinData/n10");
  }
  kernel.insert(kernel.end(), CappedContent().begin(), CappedContent().end());
  return t::WriteNestedZip({.count = count,
                            .kernel_content = kernel,
                            .kernel_uses_history = reaching_back || far_back,
                            .history_headers = far_back ? kFarBack : 2});
}

// Entries whose declared sizes (ZIP64) and counts are absurd next to the few bytes they hold.
Bytes ZipHugeDeclaredSizes(bool run_to_end) {
  std::vector<t::ZipEntrySpec> specs;
  Bytes small = NearMisses(200);
  small[0] = 'M';
  small[1] = 'Z';
  const std::size_t per = 30 + 20 + small.size() + 46 + 28 + 18 * 2;
  for (std::size_t i = 0; (i + 1) * per + 22 + 56 + 20 <= kMaxFileSize; ++i) {
    const std::uint64_t huge = i % 2 == 0 ? ~std::uint64_t{0} : std::uint64_t{1} << 62;
    t::ZipEntrySpec entry{.name = Numbered("BinData/h", i, kSuffixes[i % 5]),
                          .data = small,
                          .method = i % 3 == 0 ? t::kZipDeflated : t::kZipStored,
                          .uncompressed_size = huge - i,
                          .zip64 = true};
    // Compressed sizes that run past the end of the file make each entry read everything after
    // its own data: distinct contents, so that variant is its own case.
    if (run_to_end) entry.compressed_size = huge - 1;
    specs.push_back(std::move(entry));
  }
  t::ZipOptions options;
  options.zip64_end = true;
  options.entry_count = specs.size();
  return t::WriteZip(specs, options).bytes;
}

// ---- Compound files ----

constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// A compound file of 512-byte sectors laid out by hand: FAT sectors first (listed in the header),
// then whatever the case puts where. Sector n lies at byte (n + 1) * 512.
class Cfb {
 public:
  explicit Cfb(std::uint32_t sectors, std::uint16_t major_version = 3)
      : sectors_(sectors),
        fat_sectors_((sectors + 127) / 128),
        bytes_(512 + std::size_t{sectors} * 512, 0),
        fat_(std::size_t{fat_sectors_} * 128, kFreeSect) {
    for (std::uint32_t f = 0; f < fat_sectors_; ++f) fat_[f] = kFatSect;
    static constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(bytes_.data(), kSignature, 8);
    PutLe(bytes_, 24, 0x3E, 2);
    PutLe(bytes_, 26, major_version, 2);
    PutLe(bytes_, 28, 0xFFFE, 2);
    PutLe(bytes_, 30, 9, 2);
    PutLe(bytes_, 32, 6, 2);
    PutLe(bytes_, 44, fat_sectors_, 4);
    PutLe(bytes_, 48, kEndOfChain, 4);
    PutLe(bytes_, 56, 4096, 4);
    PutLe(bytes_, 60, kEndOfChain, 4);
    PutLe(bytes_, 68, kEndOfChain, 4);
    for (std::uint32_t i = 0; i < 109; ++i) {
      PutLe(bytes_, 76 + 4 * i, i < fat_sectors_ ? i : kFreeSect, 4);
    }
  }

  [[nodiscard]] std::uint32_t first_free() const noexcept { return fat_sectors_; }
  [[nodiscard]] std::uint32_t sectors() const noexcept { return sectors_; }
  [[nodiscard]] std::uint64_t file_size() const noexcept { return bytes_.size(); }
  Bytes& bytes() noexcept { return bytes_; }

  void SetFat(std::uint32_t sector, std::uint32_t next) { fat_.at(sector) = next; }
  void Chain(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i + 1 < count; ++i) SetFat(first + i, first + i + 1);
    SetFat(first + count - 1, kEndOfChain);
  }
  void Header32(std::size_t field, std::uint32_t value) { PutLe(bytes_, field, value, 4); }

  // The directory: `count` sectors from `first`, chained.
  void Directory(std::uint32_t first, std::uint32_t count) {
    Chain(first, count);
    directory_ = first;
    Header32(48, first);
  }
  [[nodiscard]] std::uint32_t entry_capacity(std::uint32_t directory_sectors) const noexcept {
    return directory_sectors * 4;
  }

  struct Entry {
    std::u16string name;
    std::uint8_t type = 2;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
  };
  void SetEntry(std::uint32_t position, const Entry& e) {
    const std::size_t at = 512 * (std::size_t{directory_} + 1) + std::size_t{position} * 128;
    const std::size_t units = std::min<std::size_t>(e.name.size(), 31);
    for (std::size_t i = 0; i < units; ++i) PutLe(bytes_, at + 2 * i, e.name[i], 2);
    PutLe(bytes_, at + 64, units == 0 ? 0 : (units + 1) * 2, 2);
    bytes_.at(at + 66) = e.type;
    bytes_.at(at + 67) = 1;  // black
    PutLe(bytes_, at + 68, e.left, 4);
    PutLe(bytes_, at + 72, e.right, 4);
    PutLe(bytes_, at + 76, e.child, 4);
    PutLe(bytes_, at + 116, e.start, 4);
    PutLe(bytes_, at + 120, e.size, 8);
  }
  void Fill(std::uint32_t sector, std::span<const std::uint8_t> data) {
    std::memcpy(bytes_.data() + 512 * (std::size_t{sector} + 1), data.data(),
                std::min<std::size_t>(data.size(), 512));
  }

  Bytes Finish() {
    for (std::size_t i = 0; i < fat_.size(); ++i) PutLe(bytes_, 512 + 4 * i, fat_[i], 4);
    return std::move(bytes_);
  }

 private:
  std::uint32_t sectors_;
  std::uint32_t fat_sectors_;
  Bytes bytes_;
  std::vector<std::uint32_t> fat_;
  std::uint32_t directory_ = 0;
};

// Sectors in a file of at most 1 MiB.
constexpr std::uint32_t kSectors = (kMaxFileSize - 512) / 512;

std::u16string Name16(std::string_view prefix, std::size_t i, std::string_view suffix) {
  const std::string s = Numbered(prefix, i, suffix);
  return {s.begin(), s.end()};
}

// A directory that fills the sectors left after `data` data sectors; returns its entry count.
std::uint32_t LayOutDirectory(Cfb& f, std::uint32_t data_sectors) {
  const std::uint32_t first = f.first_free() + data_sectors;
  const std::uint32_t count = f.sectors() - first;
  f.Directory(first, count);
  return f.entry_capacity(count);
}

// Fills data sectors with near misses, so that whatever a stream reads of them costs the most.
void FillData(Cfb& f, std::uint32_t first, std::uint32_t count) {
  const Bytes text = NearMisses(512 * std::size_t{count} + 7);
  for (std::uint32_t i = 0; i < count; ++i) {
    f.Fill(first + i, std::span(text).subspan(512 * std::size_t{i} + i % 7, 512));
  }
}

// The root, then `count` streams, each the right sibling of the one before: stream k is named
// `prefix` k with one of the suffixes, and reads size(k) bytes from sector start(k).
template <typename Start, typename Size>
void ListStreams(Cfb& f, std::uint32_t count, std::string_view prefix, Start start, Size size) {
  f.SetEntry(0, {.name = u"Root Entry", .type = 5, .child = 1});
  for (std::uint32_t k = 0; k < count; ++k) {
    f.SetEntry(k + 1, {.name = Name16(prefix, k, kSuffixes[k % 5]),
                       .right = k + 1 < count ? k + 2 : kNoStream,
                       .start = start(k),
                       .size = size(k)});
  }
}

enum class TreeShape { kChildren, kLeftSiblings, kSelfLinks, kAncestorLinks };

// Thousands of entries nested one inside the other, or linked back to themselves or to their
// ancestors. The streams all read the same 8 sectors.
Bytes CfbTree(TreeShape shape) {
  Cfb f(kSectors);
  const std::uint32_t data = f.first_free();
  f.Chain(data, 8);
  FillData(f, data, 8);
  const std::uint32_t n = LayOutDirectory(f, 8);
  f.SetEntry(0, {.name = u"Root Entry", .type = 5, .child = 1});
  for (std::uint32_t i = 1; i < n; ++i) {
    Cfb::Entry e{.name = Name16("S", i, ".bin"), .start = data, .size = 4096};
    const std::uint32_t next = i + 1 < n ? i + 1 : kNoStream;
    switch (shape) {
      case TreeShape::kChildren:
        e.child = next;
        break;
      case TreeShape::kLeftSiblings:
        e.left = next;
        break;
      case TreeShape::kSelfLinks:
        e.child = next;
        e.left = i;
        break;
      case TreeShape::kAncestorLinks:
        e.child = next;
        e.right = i / 2;
        e.left = i / 3;
        break;
    }
    f.SetEntry(i, e);
  }
  return f.Finish();
}

// Streams of the largest size the file can hold whose sector chains loop. `distinct_starts`: one
// stream per sector of a cycle over all data sectors, each starting at its own sector. Otherwise
// all streams start at the one sector that loops onto itself, all of one size (`same_size`) or
// each of its own.
Bytes CfbLoopingChains(bool distinct_starts, bool same_size) {
  Cfb f(kSectors);
  const std::uint32_t data = f.first_free();
  std::uint32_t data_sectors = 1;
  if (distinct_starts) {
    // As many cycle sectors as directory entries to start from them: d + d / 4 sectors.
    data_sectors = (f.sectors() - data) * 4 / 5;
  }
  for (std::uint32_t i = 0; i < data_sectors; ++i) {
    f.SetFat(data + i, data + (i + 1) % data_sectors);
  }
  FillData(f, data, data_sectors);
  const std::uint32_t n = LayOutDirectory(f, data_sectors);
  const std::uint64_t size = f.file_size();
  ListStreams(
      f, n - 1, "L",
      [&](std::uint32_t k) { return data + (distinct_starts ? k % data_sectors : 0); },
      [&](std::uint32_t k) { return same_size ? size : size - k; });
  return f.Finish();
}

// Thousands of small streams in the mini stream, whose mini sectors are scattered so that no two
// steps of a chain are neighbours: every 64-byte mini sector is a read of its own. Each stream
// starts at its own mini sector (or, once every mini sector starts one, has its own size).
Bytes CfbScatteredMiniStreams() {
  Cfb f(kSectors);
  constexpr std::uint32_t kMiniStreamSectors = 256;  // 128 KiB: 2,048 mini sectors
  constexpr std::uint32_t kMiniSectors = kMiniStreamSectors * 512 / 64;
  constexpr std::uint32_t kMiniFatSectors = kMiniSectors / 128;
  const std::uint32_t mini_fat = f.first_free();
  const std::uint32_t mini_stream = mini_fat + kMiniFatSectors;
  f.Chain(mini_fat, kMiniFatSectors);
  f.Chain(mini_stream, kMiniStreamSectors);
  FillData(f, mini_stream, kMiniStreamSectors);
  Bytes table(std::size_t{kMiniFatSectors} * 512);
  for (std::uint32_t j = 0; j < kMiniSectors; ++j) {
    PutLe(table, 4 * std::size_t{j}, (j + 37) % kMiniSectors, 4);  // one scattered cycle
  }
  for (std::uint32_t k = 0; k < kMiniFatSectors; ++k) {
    f.Fill(mini_fat + k, std::span(table).subspan(512 * std::size_t{k}, 512));
  }
  f.Header32(60, mini_fat);
  f.Header32(64, kMiniFatSectors);
  const std::uint32_t n = LayOutDirectory(f, kMiniFatSectors + kMiniStreamSectors);
  ListStreams(
      f, n - 1, "M", [](std::uint32_t k) { return k % kMiniSectors; },
      [](std::uint32_t k) { return std::uint64_t{4095 - k / kMiniSectors}; });
  // The root holds the mini stream.
  f.SetEntry(0, {.name = u"Root Entry",
                 .type = 5,
                 .child = 1,
                 .start = mini_stream,
                 .size = kMiniStreamSectors * 512});
  return f.Finish();
}

// Streams whose declared sizes are far beyond the file: 4 GiB - 1 (Major Version 3), or with
// Major Version 4 sizes up to 2^63 - 1 and negative ones, and sizes just within the file whose
// chain ends long before them.
Bytes CfbHugeDeclaredSizes(std::uint16_t major_version) {
  Cfb f(kSectors, major_version);
  const std::uint32_t data = f.first_free();
  f.Chain(data, 2);
  FillData(f, data, 2);
  const std::uint32_t n = LayOutDirectory(f, 2);
  f.SetEntry(0, {.name = u"Root Entry", .type = 5, .child = 1});
  const std::uint64_t file = f.file_size();
  for (std::uint32_t i = 1; i < n; ++i) {
    std::uint64_t size = 0;
    switch (i % 4) {
      case 0:
        size = major_version <= 3 ? 0xFFFFFFFF : std::numeric_limits<std::int64_t>::max();
        break;
      case 1:
        size = major_version <= 3 ? 0xFFFFFFFF00000000 | (file + 1) : ~std::uint64_t{0} - i;
        break;
      case 2:
        size = file - i;  // the chain of 2 sectors ends long before
        break;
      default:
        size = std::uint64_t{1} << (32 + i % 30);
        break;
    }
    f.SetEntry(i, {.name = Name16("H", i, ".bin"),
                   .right = i + 1 < n ? i + 1 : kNoStream,
                   .start = data,
                   .size = size});
  }
  return f.Finish();
}

// Header counts of DIFAT and mini FAT sectors far beyond what the file holds.
Bytes CfbCountsBeyondFile(bool difat) {
  Cfb f(kSectors);
  const std::uint32_t n = LayOutDirectory(f, 0);
  (void)n;
  f.SetEntry(0, {.name = u"Root Entry", .type = 5, .start = f.first_free()});
  f.Header32(44, 0xFFFFFFFF);  // Number of FAT sectors, so that the FAT check passes
  if (difat) {
    f.Header32(68, f.first_free());  // First DIFAT Sector
    f.Header32(72, 0x00FFFFFF);      // Number of DIFAT sectors
  } else {
    f.Header32(60, f.first_free());  // First Mini FAT Sector
    f.Header32(64, 0x7FFFFFFF);      // Number of Mini FAT sectors
  }
  return f.Finish();
}

// The largest DIFAT count the file could hold, on a DIFAT chain that loops on one sector, which
// lists FAT sector 0 over and over.
Bytes CfbDifatLoop() {
  Cfb f(kSectors);
  const std::uint32_t difat = f.first_free();
  const std::uint32_t n = LayOutDirectory(f, 1);
  (void)n;
  f.SetEntry(0, {.name = u"Root Entry", .type = 5});
  Bytes sector(512, 0);
  for (std::size_t i = 0; i < 127; ++i) PutLe(sector, 4 * i, 0, 4);
  PutLe(sector, 508, difat, 4);
  f.Fill(difat, sector);
  const std::uint32_t count = kSectors - 1;
  f.Header32(44, count * 127 + 109);
  f.Header32(68, difat);
  f.Header32(72, count);
  return f.Finish();
}

// Directory and mini stream chains that run over every sector of the file and then loop.
Bytes CfbChainLoop(bool directory) {
  Cfb f(kSectors);
  const std::uint32_t first = f.first_free();
  const std::uint32_t last = f.sectors() - 1;
  if (directory) {
    f.Directory(first, last - first + 1);
    f.SetFat(last, first);
    f.SetEntry(0, {.name = u"Root Entry", .type = 5});
  } else {
    f.Directory(first, 1);
    for (std::uint32_t s = first + 1; s < last; ++s) f.SetFat(s, s + 1);
    f.SetFat(last, first + 1);
    f.SetEntry(0, {.name = u"Root Entry", .type = 5, .start = first + 1});
    f.Header32(60, first + 1);  // First Mini FAT Sector
    f.Header32(64, 1);
  }
  return f.Finish();
}

// Streams that each start at a sector of their own and then run into one shared chain that loops:
// every content is its own head followed by the same bytes.
Bytes CfbHeadsOnOneTail() {
  Cfb f(kSectors);
  const std::uint32_t tail = f.first_free();
  constexpr std::uint32_t kTail = 8;
  for (std::uint32_t i = 0; i < kTail; ++i) f.SetFat(tail + i, tail + (i + 1) % kTail);
  // One head sector and a quarter of a directory sector per stream.
  const std::uint32_t heads = (f.sectors() - tail - kTail) * 4 / 5;
  const std::uint32_t first_head = tail + kTail;
  for (std::uint32_t k = 0; k < heads; ++k) f.SetFat(first_head + k, tail);
  FillData(f, tail, kTail + heads);
  const std::uint32_t n = LayOutDirectory(f, kTail + heads);
  const std::uint64_t size = f.file_size();
  ListStreams(
      f, n - 1, "H", [&](std::uint32_t k) { return first_head + k % heads; },
      [&](std::uint32_t) { return size; });
  return f.Finish();
}

// Sectors that each loop onto themselves, and a stream of the largest size the file holds at
// each: every content is its own sector over and over.
Bytes CfbSelfLoopingSectors() {
  Cfb f(kSectors);
  const std::uint32_t data = f.first_free();
  const std::uint32_t count = (f.sectors() - data) * 4 / 5;
  for (std::uint32_t i = 0; i < count; ++i) f.SetFat(data + i, data + i);
  FillData(f, data, count);
  const std::uint32_t n = LayOutDirectory(f, count);
  const std::uint64_t size = f.file_size();
  ListStreams(
      f, n - 1, "S", [&](std::uint32_t k) { return data + k % count; },
      [&](std::uint32_t) { return size; });
  return f.Finish();
}

// Streams that each start at a sector of their own and then join one shared chain that ends,
// each at another of its sectors, with the size that reaches its end: every content is its own
// head followed by a different stretch of the shared chain.
Bytes CfbHeadsOnOneEndingTail() {
  Cfb f(kSectors);
  const std::uint32_t tail = f.first_free();
  const std::uint32_t available = f.sectors() - tail;
  const std::uint32_t tail_sectors = available / 3;
  const std::uint32_t heads = (available - tail_sectors) * 4 / 5;
  f.Chain(tail, tail_sectors);
  f.SetFat(tail + tail_sectors - 1, kEndOfChain);
  const std::uint32_t first_head = tail + tail_sectors;
  for (std::uint32_t k = 0; k < heads; ++k) f.SetFat(first_head + k, tail + k % tail_sectors);
  FillData(f, tail, tail_sectors + heads);
  const std::uint32_t n = LayOutDirectory(f, tail_sectors + heads);
  ListStreams(
      f, n - 1, "T", [&](std::uint32_t k) { return first_head + k % heads; },
      [&](std::uint32_t k) {
        const std::uint32_t joins = k % heads % tail_sectors;
        return std::max<std::uint64_t>(4096, 512 * (1 + tail_sectors - joins));
      });
  return f.Finish();
}

// One chain over groups of sectors, and a stream at each sector of a group: every sector starts
// with a zlib header and a stored block of "MZ" that runs to the end of the group, where one
// Deflate stream inflates past the cap. Each stream is a zlib stream of its own that inflates an
// executable and 10 MiB after it, and shares all but its head with the others of its group.
Bytes CfbZlibAtEverySector() {
  static const Bytes bomb = t::RawDeflate(Bytes(kReadCap + 4096, 0), 9);
  const auto bomb_sectors = static_cast<std::uint32_t>((bomb.size() + 511) / 512);
  constexpr std::uint32_t kGroup = 100;  // one stored block of at most 65,535 bytes runs over it
  Cfb f(kSectors);
  const std::uint32_t data = f.first_free();
  // Per group: its sectors, the bomb's, and a quarter of a directory sector per stream.
  const std::uint32_t groups = (f.sectors() - data - 1) / (kGroup + bomb_sectors + kGroup / 4);
  const std::uint32_t data_sectors = groups * (kGroup + bomb_sectors);
  f.Chain(data, data_sectors);
  f.SetFat(data + data_sectors - 1, kEndOfChain);
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint32_t first = data + g * (kGroup + bomb_sectors);
    for (std::uint32_t j = 0; j < kGroup; ++j) {
      Bytes sector(512, 0);
      const std::uint32_t length = (kGroup - j) * 512 - 7;
      sector[0] = 0x78;  // deflate, 32 KiB window
      sector[1] = 0x01;  // check bits, no dictionary
      sector[2] = 0x00;  // a stored block, not the last
      PutLe(sector, 3, length, 2);
      PutLe(sector, 5, ~length & 0xFFFF, 2);
      sector[7] = 'M';
      sector[8] = 'Z';
      f.Fill(first + j, sector);
    }
    for (std::uint32_t b = 0; b < bomb_sectors; ++b) {
      f.Fill(first + kGroup + b, std::span(bomb).subspan(512 * std::size_t{b}));
    }
  }
  const std::uint32_t n = LayOutDirectory(f, data_sectors);
  ListStreams(
      f, std::min(n - 1, groups * kGroup), "Z",
      [&](std::uint32_t k) { return data + k / kGroup * (kGroup + bomb_sectors) + k % kGroup; },
      [&](std::uint32_t k) { return 512 * std::uint64_t{kGroup - k % kGroup} + bomb.size(); });
  return f.Finish();
}

// Sectors that each loop onto themselves, each the start of a stream of 1 MiB: the sector again
// and again, a looping zlib sector. Every stream's probe decodes to the cap.
Bytes CfbSelfLoopingZlibSectors() {
  const Bytes sector = t::LoopingZlibSector();
  Cfb f(kSectors);
  const std::uint32_t data = f.first_free();
  const std::uint32_t count = (f.sectors() - data) * 4 / 5;
  for (std::uint32_t i = 0; i < count; ++i) {
    f.SetFat(data + i, data + i);
    f.Fill(data + i, sector);
  }
  const std::uint32_t n = LayOutDirectory(f, count);
  ListStreams(
      f, n - 1, "Y", [&](std::uint32_t k) { return data + k % count; },
      [&](std::uint32_t) { return std::uint64_t{1} << 20; });
  return f.Finish();
}

// A cycle of `length` sectors, each `cycle_sector`, and after it as many head sectors, each
// `head_sector` and leading into the cycle at its sector k % length, as leave room for a
// directory of `entries_per_head` entries (a quarter of a sector each) per head.
struct HeadsOnACycle {
  std::uint32_t first_head = 0;
  std::uint32_t heads = 0;
  std::uint32_t entries = 0;  // directory entries, the root's included
};
HeadsOnACycle LayOutHeadsOnACycle(Cfb& f, const Bytes& cycle_sector, std::uint32_t length,
                                  const Bytes& head_sector, std::uint32_t entries_per_head) {
  const std::uint32_t cycle = f.first_free();
  for (std::uint32_t i = 0; i < length; ++i) {
    f.SetFat(cycle + i, cycle + (i + 1) % length);
    f.Fill(cycle + i, cycle_sector);
  }
  HeadsOnACycle out;
  out.heads = (f.sectors() - cycle - length) * 4 / (4 + entries_per_head);
  out.first_head = cycle + length;
  for (std::uint32_t k = 0; k < out.heads; ++k) {
    f.SetFat(out.first_head + k, cycle + k % length);
    f.Fill(out.first_head + k, head_sector);
  }
  out.entries = LayOutDirectory(f, length + out.heads);
  return out;
}

// Streams that each start at a sector of their own and then go round one cycle of three sectors,
// every sector a looping zlib sector: each content is a zlib stream that decodes to the cap. Two
// streams of different sizes start at each head, so that the probe also seeks the least input
// with which the stream reaches the cap.
Bytes CfbHeadsOnShortZlibCycle() {
  const Bytes sector = t::LoopingZlibSector();
  Cfb f(kSectors);
  const HeadsOnACycle c = LayOutHeadsOnACycle(f, sector, 3, sector, 2);
  ListStreams(
      f, c.entries - 1, "C", [&](std::uint32_t k) { return c.first_head + k / 2 % c.heads; },
      [&](std::uint32_t k) { return (std::uint64_t{1} << 20) - 4096 * std::uint64_t{k % 2}; });
  return f.Finish();
}

// Streams that each start at a sector of their own and then go round one cycle of 20 sectors
// made of small blocks: each sector holds 8 fixed Huffman blocks of 512 bits each (a literal and
// 38 matches of 258 bytes at distance 1, about 9.8 KB of output), and each head a zlib header and
// blocks like them ("MZ" first) that end where the sector does. The probes pass block boundaries
// all round the cycle, meet there and are served by one decode per meeting.
Bytes CfbHeadsOnACycleOfSmallZlibBlocks() {
  auto block = [](Bits& bits, std::string_view literals, int runs) {
    bits.Put(0, 1).Put(1, 2);
    for (const char c : literals) bits.Literal(static_cast<std::uint8_t>(c));
    for (int i = 0; i < runs; ++i) bits.Run258();
    bits.Code(0, 7);  // end of block
  };
  Bits cycle_bits;
  for (int b = 0; b < 8; ++b) block(cycle_bits, "Z", 38);
  Bits head_bits;
  head_bits.Put(0x78, 8).Put(0x01, 8);
  block(head_bits, "MZZZZZZZZZZZ", 30);
  for (int b = 1; b < 8; ++b) block(head_bits, "Z", 38);
  Cfb f(kSectors);
  const HeadsOnACycle c = LayOutHeadsOnACycle(f, cycle_bits.bytes(), 20, head_bits.bytes(), 1);
  ListStreams(
      f, c.entries - 1, "B", [&](std::uint32_t k) { return c.first_head + k % c.heads; },
      [&](std::uint32_t) { return std::uint64_t{1} << 20; });
  return f.Finish();
}

// ---- A large sparse compound file ----

// Writes a compound file of `size` bytes (a multiple of 4 KiB) at `path`: version 4, 4,096-byte
// sectors, the FAT (with DIFAT sectors) and the directory at the front, then one stream
// "BIN0001.bin" over every remaining sector in one chain. Its first sector begins with "MZ"; the
// rest is a hole in the file, read as zeros. Only the front is written: about 1/1000 of the size.
void WriteSparseCfb(const std::string& path, std::uint64_t size) {
  constexpr std::uint32_t kSector = 4096;
  constexpr std::uint32_t kPerFat = kSector / 4;
  constexpr std::uint32_t kPerDifat = kPerFat - 1;
  constexpr std::uint32_t kEnd = 0xFFFFFFFE;
  constexpr std::uint32_t kFree = 0xFFFFFFFF;
  const auto sectors = static_cast<std::uint32_t>(size / kSector - 1);
  const std::uint32_t fats = (sectors + kPerFat - 1) / kPerFat;
  const std::uint32_t difats = fats > 109 ? (fats - 109 + kPerDifat - 1) / kPerDifat : 0;
  const std::uint32_t directory = fats + difats;
  const std::uint32_t data = directory + 1;
  const auto put = [](Bytes& b, std::size_t at, std::uint64_t v, int width) {
    PutLe(b, at, v, width);
  };

  Bytes front(std::size_t{kSector} * (data + 2), 0);  // header sector, tables, directory, data
  const auto sector_at = [&](std::uint32_t s) { return std::size_t{kSector} * (s + 1); };
  static constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(kSignature), std::end(kSignature), front.begin());
  put(front, 24, 0x3E, 2);       // minor version
  put(front, 26, 4, 2);          // major version
  put(front, 28, 0xFFFE, 2);     // byte order
  put(front, 30, 12, 2);         // sector shift
  put(front, 32, 6, 2);          // mini sector shift
  put(front, 44, fats, 4);       // FAT sectors
  put(front, 48, directory, 4);  // first directory sector
  put(front, 56, 4096, 4);       // mini stream cutoff
  put(front, 60, kEnd, 4);       // no mini FAT
  put(front, 68, difats > 0 ? fats : kEnd, 4);
  put(front, 72, difats, 4);
  for (std::uint32_t i = 0; i < 109; ++i) put(front, 76 + 4 * i, i < fats ? i : kFree, 4);
  for (std::uint32_t d = 0; d < difats; ++d) {
    const std::size_t at = sector_at(fats + d);
    for (std::uint32_t i = 0; i < kPerDifat; ++i) {
      const std::uint64_t fat = 109 + std::uint64_t{d} * kPerDifat + i;
      put(front, at + 4 * i, fat < fats ? fat : kFree, 4);
    }
    put(front, at + 4 * kPerDifat, d + 1 < difats ? fats + d + 1 : kEnd, 4);
  }
  for (std::uint32_t s = 0; s < fats * kPerFat; ++s) {
    std::uint32_t next = kFree;
    if (s < fats)
      next = 0xFFFFFFFD;
    else if (s < directory)
      next = 0xFFFFFFFC;
    else if (s == directory)
      next = kEnd;
    else if (s < sectors)
      next = s + 1 < sectors ? s + 1 : kEnd;
    put(front, sector_at(s / kPerFat) + 4 * (s % kPerFat), next, 4);
  }
  const std::size_t dir = sector_at(directory);
  for (std::size_t e = 0; e < kSector / 128; ++e) {
    for (std::size_t link : {68u, 72u, 76u}) put(front, dir + 128 * e + link, kFree, 4);
  }
  const auto name = [&](std::size_t entry, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      put(front, dir + 128 * entry + 2 * i, static_cast<unsigned char>(text[i]), 2);
    }
    put(front, dir + 128 * entry + 64, 2 * (text.size() + 1), 2);
  };
  name(0, "Root Entry");
  front[dir + 66] = 5;  // root
  put(front, dir + 76, 1, 4);
  put(front, dir + 116, kEnd, 4);
  name(1, "BIN0001.bin");
  front[dir + 128 + 66] = 2;  // stream
  put(front, dir + 128 + 116, data, 4);
  put(front, dir + 128 + 120, std::uint64_t{sectors - data} * kSector, 8);
  front[sector_at(data)] = 'M';
  front[sector_at(data) + 1] = 'Z';

  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      pwrite(fd, front.data(), front.size(), 0) != static_cast<ssize_t>(front.size()) ||
      close(fd) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

// ---- Deep inspection: compressed HWP streams, embedded objects, every HWPX part ----

// An HWP compound file: a FileHeader with `properties` (bit 0: compressed), then `parts` stored as
// given (deflated already where the header says the document is compressed).
Bytes HwpDocument(std::uint32_t properties, std::vector<t::HwpPart> parts) {
  parts.insert(parts.begin(), {u"", u"FileHeader", t::HwpFileHeader(0x05000300, properties)});
  return t::BuildCompoundFile(parts);
}

std::u16string Utf16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A compressed document whose BinData streams each inflate to 10 MiB of costly content: far more
// than the per-file inflate budget in all.
Bytes DeepCompressedBombs() {
  std::vector<t::HwpPart> parts;
  for (std::size_t i = 0; parts.size() * CappedContentDeflated().size() < 960'000; ++i) {
    parts.push_back({u"BinData", Utf16(Numbered("BIN", i, ".bin")), CappedContentDeflated()});
  }
  return HwpDocument(1, std::move(parts));
}

// Compound files inside compound files, each the only stream of the one around it, deeper than the
// nesting limit; the innermost holds an OLE package of an executable.
Bytes DeepNestedObjects() {
  const Bytes package = t::OlePackage("payload.exe", "C:\\payload.exe", t::ToBytes("MZ payload"));
  Bytes inner = t::BuildCompoundFile({{u"", u"\u0001Ole10Native", package}});
  for (int level = 0; level < 12; ++level) {
    inner = t::BuildCompoundFile({{u"", u"Inner.OLE", inner}});
  }
  return HwpDocument(0, {{u"BinData", u"BIN0001.OLE", t::PrefixedCompoundFile(inner)}});
}

// Compressed .OLE streams, each an embedded compound file of 10 MiB whose OLE package holds the
// costly content: every object is opened and its package judged until the budget runs out.
Bytes DeepPackagedBombs() {
  static const Bytes ole = Deflate9(t::PrefixedCompoundFile(t::BuildCompoundFile(
      {{u"", u"\u0001Ole10Native", t::OlePackage("a.bin", "a", CappedContent())}})));
  std::vector<t::HwpPart> parts;
  for (std::size_t i = 0; parts.size() * ole.size() < 960'000; ++i) {
    parts.push_back({u"BinData", Utf16(Numbered("BIN", i, ".OLE")), ole});
  }
  return HwpDocument(1, std::move(parts));
}

// A compressed body text section that inflates to 10 MiB of paragraphs, each a hyperlink field
// with a dangerous target: over a hundred thousand of them.
Bytes DeepManyHyperlinks() {
  const Bytes paragraph = t::HyperlinkSection(u"javascript\\:run();1;0;0;", u"x");
  Bytes records;
  while (records.size() < kReadCap + 4096) {
    records.insert(records.end(), paragraph.begin(), paragraph.end());
  }
  return HwpDocument(1, {{u"BodyText", u"Section0", Deflate9(records)}});
}

// Every part of a package inflates to 10 MiB of costly content; none of them is one the default
// walk reads.
Bytes DeepEveryPartBombs() {
  static const std::uint32_t crc = t::Crc32(CappedContent());
  std::vector<t::ZipEntrySpec> entries;
  std::size_t total = 0;
  while (total < 960'000) {
    entries.push_back({.name = Numbered("Contents/section", entries.size(), ".xml"),
                       .raw = CappedContentDeflated(),
                       .crc32 = crc,
                       .uncompressed_size = CappedContent().size()});
    total += CappedContentDeflated().size() + 120;
  }
  return t::WriteZip(entries).bytes;
}

// EPS parts of 10 MiB of PostScript each that cost its judge the most: a hex stage run by cvx
// exec, whose decoded program is open procedures and strings, then names that no list knows.
Bytes DeepPostScriptParts() {
  static std::uint32_t crc = 0;
  static const Bytes part = [] {
    std::string stage;
    while (stage.size() < (std::size_t{4} << 20)) stage += "{ (a(b)c) <41> cvx exec ";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string program = "%!PS-Adobe-3.0 EPSF-3.0\n<";
    for (char c : stage) {
      program.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      program.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
    program += "> cvx exec\n";
    for (std::size_t n = 0; program.size() < kReadCap; ++n) {
      program += "n" + std::to_string(n % 4096) + " ";
    }
    const Bytes content = t::ToBytes(program.substr(0, kReadCap));
    crc = t::Crc32(content);
    return Deflate9(content);
  }();
  std::vector<t::ZipEntrySpec> entries;
  std::size_t total = 0;
  while (total + part.size() + 120 < 1'000'000) {
    entries.push_back({.name = Numbered("BinData/image", entries.size(), ".eps"),
                       .raw = part,
                       .crc32 = crc,
                       .uncompressed_size = kReadCap});
    total += part.size() + 120;
  }
  return t::WriteZip(entries).bytes;
}

// ZIP packages inside ZIP packages, deeper than the nesting limit.
Bytes DeepNestedZips() {
  Bytes inner =
      t::WriteZip({{.name = "x.exe", .data = t::ToBytes("MZ"), .method = t::kZipStored}}).bytes;
  for (int level = 0; level < 12; ++level) {
    inner =
        t::WriteZip({{.name = "Contents/inner.zip", .data = inner, .method = t::kZipStored}}).bytes;
  }
  return inner;
}

// ---- Deep inspection: work that grows with the product of two inputs, and silent skips ----

Bytes Repeat(const Bytes& unit, std::size_t bytes) {
  Bytes out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(bytes);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An HWPX package around the given parts, deflated at the best ratio.
Bytes Hwpx(std::vector<t::ZipEntrySpec> parts) {
  parts.insert(
      parts.begin(),
      {.name = "mimetype", .data = t::ToBytes("application/hwp+zip"), .method = t::kZipStored});
  for (t::ZipEntrySpec& p : parts) {
    if (p.method == t::kZipDeflated && !p.raw) {
      p.raw = Deflate9(p.data);
      p.crc32 = p.crc32.value_or(t::Crc32(p.data));
      p.uncompressed_size = p.uncompressed_size.value_or(p.data.size());
    }
  }
  return t::WriteZip(parts).bytes;
}

// A hyperlink fieldBegin of HWPX, open, with `command` as its Command parameter.
std::string FieldBegin(int id, std::string_view command) {
  return "<hp:ctrl><hp:fieldBegin id=\"" + std::to_string(id) +
         "\" type=\"HYPERLINK\" name=\"\"><hp:parameters cnt=\"1\"><hp:stringParam "
         "name=\"Command\">" +
         std::string(command) + "</hp:stringParam></hp:parameters></hp:fieldBegin></hp:ctrl>";
}
std::string FieldEnd(int id) {
  return "<hp:ctrl><hp:fieldEnd beginIDRef=\"" + std::to_string(id) + "\"/></hp:ctrl>";
}
constexpr std::string_view kSectionHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hs:sec><hp:p><hp:run>";
constexpr std::string_view kSectionTail = "</hp:run></hp:p></hs:sec>";

// A section whose hyperlink command and text run are megabytes of "&" with no ";".
Bytes DeepEntitiesWithoutEnd() {
  const std::string run(kReadCap / 2 - 4096, '&');
  const std::string xml = std::string(kSectionHead) + FieldBegin(1, run) + "<hp:t>" + run +
                          "</hp:t>" + FieldEnd(1) + std::string(kSectionTail);
  return Hwpx({{.name = "Contents/section0.xml", .data = t::ToBytes(xml)}});
}

// 32 hyperlink fields open one inside the other around one text run of nearly 10 MiB.
Bytes DeepNestedFieldsAroundLongText() {
  std::string xml(kSectionHead);
  for (int i = 1; i <= 32; ++i) xml += FieldBegin(i, "http://example.com/" + std::to_string(i));
  xml += "<hp:t>" + std::string(kReadCap - 16384, 'a') + "</hp:t>";
  for (int i = 32; i >= 1; --i) xml += FieldEnd(i);
  xml += kSectionTail;
  return Hwpx({{.name = "Contents/section0.xml", .data = t::ToBytes(xml)}});
}

// Body text that inflates to millions of empty PARA_HEADER records.
Bytes DeepEmptyParagraphHeaders() {
  const Bytes one = t::HwpRecord(0x42, 0, {});
  return HwpDocument(1, {{u"BodyText", u"Section0", Deflate9(Repeat(one, kReadCap))}});
}

// Body text that inflates to over a million hyperlink controls (CTRL_HEADER '%hlk', nothing else).
Bytes DeepManyHyperlinkControls() {
  const Bytes one = t::HwpRecord(0x47, 1, {0x6B, 0x6C, 0x68, 0x25});
  return HwpDocument(1, {{u"BodyText", u"Section0", Deflate9(Repeat(one, kReadCap))}});
}

// An HWPX .ole part whose package's label is 15 MiB of U+0001: every finding that quotes it
// would print it escaped, six bytes a character.
Bytes DeepLongPackageLabel() {
  const std::string label(15u << 20, '\x01');
  const Bytes ole = t::BuildCompoundFile(
      {{u"", u"\u0001Ole10Native", t::OlePackage(label + ".exe", "C:\\a", t::ToBytes("MZ"))}});
  return Hwpx({{.name = "BinData/ole1.ole", .data = ole}});
}

// A ZIP of 270,000 entries (central headers on one local header) inside a part whose local header
// 16 central headers share.
Bytes DeepNestedZipOfManyEntries() {
  std::vector<t::ZipEntrySpec> entries = {{.name = "a", .data = {}, .method = t::kZipStored}};
  for (std::size_t i = 1; i < 270'000; ++i) entries.push_back({.name = "a", .shares_local = 0});
  const Bytes inner = t::WriteZip(entries).bytes;
  std::vector<t::ZipEntrySpec> parts = {{.name = "Contents/inner.zip", .data = inner}};
  for (int i = 1; i < 16; ++i) {
    parts.push_back({.name = "Contents/inner.zip", .shares_local = 1});
  }
  return Hwpx(std::move(parts));
}

// An embedded object whose storage beside the package stream holds a stream that is its own left
// sibling; the package carries an executable.
Bytes ObjectWithSiblingLoop(std::string_view label) {
  return t::WriteCfb({t::CfbRoot(1),
                      t::CfbStream(u"\u0001Ole10Native",
                                   t::OlePackage(label, "C:\\x", t::ToBytes("MZ payload")),
                                   t::kCfbNoStream, 2),
                      t::CfbStorage(u"ObjInfo", 3), t::CfbStream(u"a", Bytes(64, 'a'), 3)})
      .bytes;
}

// Two BinData objects that each package an executable beside a sibling loop.
Bytes DeepSiblingLoopObjects() {
  return HwpDocument(1, {{u"BinData", u"BIN0001.OLE",
                          Deflate9(t::PrefixedCompoundFile(ObjectWithSiblingLoop("a.exe")))},
                         {u"BinData", u"BIN0002.OLE",
                          Deflate9(t::PrefixedCompoundFile(ObjectWithSiblingLoop("b.scr")))}});
}

// Parts whose Deflate data is whole but whose CRC-32 is wrong, or whose declared size is one
// short: an executable and two OLE packages.
Bytes DeepPartsFailingTheirChecks() {
  const Bytes exe = Cat({t::ToBytes("MZ"), Bytes(400, 0x90)});
  const Bytes ole =
      t::BuildCompoundFile({{u"", u"\u0001Ole10Native", t::OlePackage("c.exe", "C:\\c.exe", exe)}});
  return Hwpx({{.name = "BinData/image1.bin", .data = exe, .crc32 = 0x1234},
               {.name = "BinData/ole1.ole", .data = ole, .crc32 = 0x5678},
               {.name = "BinData/ole2.ole", .data = ole, .uncompressed_size = ole.size() - 1}});
}

// Two nested containers of about 16 MiB each around an OLE package of an executable that is
// larger than the room they leave.
Bytes DeepNestedLargeContainers() {
  const Bytes exe = Cat({t::ToBytes("MZ"), Bytes((3u << 20) / 2, 0)});
  const Bytes inner =
      t::BuildCompoundFile({{u"", u"Padding", Bytes(14u << 20, 0)},
                            {u"", u"\u0001Ole10Native", t::OlePackage("d.exe", "C:\\d.exe", exe)}});
  const Bytes outer = t::BuildCompoundFile({{u"", u"Inner", inner}});
  return HwpDocument(1, {{u"BinData", u"BIN0001.OLE", Deflate9(t::PrefixedCompoundFile(outer))}});
}

// DocInfo with one BIN_DATA record of an OLE storage of ID 1 and the given compression bits.
Bytes BinDataDocInfo(std::uint16_t compression_bits) {
  const auto properties = static_cast<std::uint16_t>(2 | compression_bits);
  return t::HwpRecord(
      0x12, 0,
      {static_cast<std::uint8_t>(properties), static_cast<std::uint8_t>(properties >> 8), 1, 0});
}

// An object stored raw in a compressed document as its BIN_DATA record asks; and one compressed in
// an uncompressed document.
Bytes DeepBinDataRecordCompression(bool compressed_document) {
  const Bytes object = t::PrefixedCompoundFile(t::BuildCompoundFile(
      {{u"", u"\u0001Ole10Native", t::OlePackage("e.exe", "C:\\e.exe", t::ToBytes("MZ e"))}}));
  const Bytes doc_info = BinDataDocInfo(compressed_document ? 0x20 : 0x10);
  return HwpDocument(
      compressed_document ? 1 : 0,
      {{u"", u"DocInfo", compressed_document ? Deflate9(doc_info) : doc_info},
       {u"BinData", u"BIN0001.OLE", compressed_document ? object : Deflate9(object)}});
}

// An Ole10Native whose data size is one byte past its stream.
Bytes DeepPackageDataPastItsStream() {
  Bytes package = t::OlePackage("f.exe", "C:\\f.exe", Cat({t::ToBytes("MZ"), Bytes(200, 0x90)}));
  // The data size is the DWORD before the data's last 202 bytes.
  const std::size_t at = package.size() - 202 - 4;
  PutLe(package, at, 203, 4);
  const Bytes object =
      t::PrefixedCompoundFile(t::BuildCompoundFile({{u"", u"\u0001Ole10Native", package}}));
  return HwpDocument(1, {{u"BinData", u"BIN0001.OLE", Deflate9(object)}});
}

// A document cut to a tenth of its length: most of its streams cannot be read.
Bytes DeepCutToATenth() {
  std::vector<t::HwpPart> parts;
  for (std::size_t i = 0; i < 8; ++i) {
    parts.push_back({u"BodyText", Utf16(Numbered("Section", i, "")), NearMisses(64 * 1024)});
  }
  Bytes document = HwpDocument(0, std::move(parts));
  document.resize(document.size() / 10);
  return document;
}

// ---- Running ----

struct Case {
  std::string name;
  std::function<Bytes()> make;
  // Instead of `make`, for a file too large to hold: writes it at the given path.
  std::function<void(const std::string&)> write = nullptr;
  double target_seconds = kTargetSeconds;  // of wall time; of CPU time for a written file
};

constexpr std::uint64_t kSparseSize = std::uint64_t{8} << 30;

std::vector<Case> Cases() {
  return {
      {"zip-overlap-bomb.hwpx", [] { return ZipOverlapBomb(Overlap::kSame); }},
      {"zip-overlap-bomb-distinct-crc.hwpx", [] { return ZipOverlapBomb(Overlap::kDistinctCrc); }},
      {"zip-overlap-bomb-distinct-sizes.hwpx",
       [] { return ZipOverlapBomb(Overlap::kDistinctSizes); }},
      {"zip-many-10mib-entries.hwpx", [] { return ZipManyBombs(false); }},
      {"zip-many-10mib-entries-costly.hwpx", [] { return ZipManyBombs(true); }},
      {"zip-huge-declared-sizes.hwpx", [] { return ZipHugeDeclaredSizes(false); }},
      {"cfb-deep-tree-children.hwp", [] { return CfbTree(TreeShape::kChildren); }},
      {"cfb-deep-tree-left-siblings.hwp", [] { return CfbTree(TreeShape::kLeftSiblings); }},
      {"cfb-tree-self-links.hwp", [] { return CfbTree(TreeShape::kSelfLinks); }},
      {"cfb-tree-ancestor-links.hwp", [] { return CfbTree(TreeShape::kAncestorLinks); }},
      {"cfb-looping-chain-shared.hwp", [] { return CfbLoopingChains(false, true); }},
      {"cfb-looping-chain-distinct-starts.hwp", [] { return CfbLoopingChains(true, true); }},
      {"cfb-scattered-mini-streams.hwp", CfbScatteredMiniStreams},
      {"cfb-huge-sizes-v3.hwp", [] { return CfbHugeDeclaredSizes(3); }},
      {"cfb-huge-sizes-v4.hwp", [] { return CfbHugeDeclaredSizes(4); }},
      {"cfb-difat-count-beyond-file.hwp", [] { return CfbCountsBeyondFile(true); }},
      {"cfb-minifat-count-beyond-file.hwp", [] { return CfbCountsBeyondFile(false); }},
      {"cfb-difat-chain-loop.hwp", CfbDifatLoop},
      {"cfb-directory-chain-loop.hwp", [] { return CfbChainLoop(true); }},
      {"cfb-mini-stream-chain-loop.hwp", [] { return CfbChainLoop(false); }},
      {"zip-overlap-bomb-cut-sizes.hwpx", [] { return ZipOverlapBomb(Overlap::kCutSizes); }},
      {"zip-nested-local-headers.hwpx", [] { return ZipNestedLocalHeaders(false); }},
      {"zip-stored-entries-running-to-the-end.hwpx", [] { return ZipHugeDeclaredSizes(true); }},
      {"cfb-looping-chain-shared-sizes.hwp", [] { return CfbLoopingChains(false, false); }},
      {"zip-nested-local-headers-reaching-back.hwpx", [] { return ZipNestedLocalHeaders(true); }},
      {"zip-nested-headers-reaching-far-back.hwpx",
       [] { return ZipNestedLocalHeaders(false, true); }},
      {"cfb-heads-on-one-looping-tail.hwp", CfbHeadsOnOneTail},
      {"cfb-heads-on-one-ending-tail.hwp", CfbHeadsOnOneEndingTail},
      {"cfb-self-looping-sectors.hwp", CfbSelfLoopingSectors},
      {"cfb-zlib-stream-at-every-sector.hwp", CfbZlibAtEverySector},
      {"zip-many-distinct-zlib-bombs.hwpx", ZipManyDistinctZlibBombs},
      {"cfb-self-looping-zlib-sectors.hwp", CfbSelfLoopingZlibSectors},
      {"cfb-heads-on-short-zlib-cycle.hwp", CfbHeadsOnShortZlibCycle},
      {"cfb-heads-on-a-cycle-of-small-zlib-blocks.hwp", CfbHeadsOnACycleOfSmallZlibBlocks},
      {"zip-entries-of-zlib-literals.hwpx", ZipLiteralZlibEntries},
      {"deep-compressed-bombs.hwp", DeepCompressedBombs},
      {"deep-nested-objects.hwp", DeepNestedObjects},
      {"deep-packaged-bombs.hwp", DeepPackagedBombs},
      {"deep-many-hyperlinks.hwp", DeepManyHyperlinks},
      {"deep-every-part-bombs.hwpx", DeepEveryPartBombs},
      {"deep-nested-zips.hwpx", DeepNestedZips},
      {"deep-entities-without-end.hwpx", DeepEntitiesWithoutEnd},
      {"deep-nested-fields-around-long-text.hwpx", DeepNestedFieldsAroundLongText},
      {"deep-empty-paragraph-headers.hwp", DeepEmptyParagraphHeaders},
      {"deep-many-hyperlink-controls.hwp", DeepManyHyperlinkControls},
      {"deep-long-package-label.hwpx", DeepLongPackageLabel},
      {"deep-nested-zip-of-many-entries.hwpx", DeepNestedZipOfManyEntries},
      {"deep-sibling-loop-objects.hwp", DeepSiblingLoopObjects},
      {"deep-parts-failing-their-checks.hwpx", DeepPartsFailingTheirChecks},
      {"deep-nested-large-containers.hwp", DeepNestedLargeContainers},
      {"deep-bin-data-raw-in-compressed.hwp", [] { return DeepBinDataRecordCompression(true); }},
      {"deep-bin-data-compressed-in-raw.hwp", [] { return DeepBinDataRecordCompression(false); }},
      {"deep-package-data-past-its-stream.hwp", DeepPackageDataPastItsStream},
      {"deep-cut-to-a-tenth.hwp", DeepCutToATenth},
      {"deep-postscript-parts.hwpx", DeepPostScriptParts},
      {"cfb-sparse-8gib-one-stream.hwp", nullptr,
       [](const std::string& path) { WriteSparseCfb(path, kSparseSize); },
       kTargetSeconds * static_cast<double>(kSparseSize >> 30)},
  };
}

struct ChildReport {
  double seconds = 0;
  double peak_mib = 0;  // the child's own peak resident memory (VmHWM)
  std::uint64_t report_bytes = 0;
  std::uint64_t findings = 0;
  char last_line[160] = {};
};

struct Measured {
  bool ok = false;  // the child ran to its end
  bool killed = false;
  ChildReport report;
  double peak_mib = 0;     // the child's own peak; 0 when it did not tell
  double cpu_seconds = 0;  // user and system time of the child
};

// The last line of a report, cut to fit.
void LastLine(const std::string& text, char (&out)[160]) {
  std::string_view v(text);
  if (v.ends_with('\n')) v.remove_suffix(1);
  const std::size_t nl = v.rfind('\n');
  if (nl != std::string_view::npos) v.remove_prefix(nl + 1);
  const std::size_t n = std::min(v.size(), sizeof out - 1);
  std::memcpy(out, v.data(), n);
  out[n] = '\0';
}

std::uint64_t CountFindings(const std::string& text) {
  std::uint64_t n = 0;
  for (std::string_view mark : {"🚩 탐지 항목: ", "[정보] "}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++n;
    }
  }
  return n;
}

// Peak resident memory of this process (VmHWM of /proc/self/status), in MiB. It covers this
// program image only: unlike ru_maxrss, which keeps the peak of the process before exec, the
// forked copy of the parent included.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The child: analyses `path` (with the deep section when `deep`) and writes its ChildReport to
// `fd`.
int ChildMain(const char* path, const char* fd_text, bool deep) {
  const int fd = std::atoi(fd_text);
  ChildReport r;
  const auto start = std::chrono::steady_clock::now();
  const std::string text =
      kestrel::report::AnalyzeFileAt(path, kestrel::report::CurrentLocalTime(), {.deep = deep})
          .text;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.report_bytes = text.size();
  r.findings = CountFindings(text);
  LastLine(text, r.last_line);
  r.peak_mib = PeakMiB();
  const ssize_t written = write(fd, &r, sizeof r);
  return written == static_cast<ssize_t>(sizeof r) ? 0 : 3;
}

// Runs AnalyzeFile(path) in a child process: this program again, started afresh, so that its peak
// memory is the analysis's own and nothing of this process's.
Measured RunChild(const std::string& self, const std::string& path, int timeout_seconds,
                  bool deep) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid < 0) std::exit(2);
  if (pid == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(timeout_seconds));  // kept across exec
    const std::string fd = std::to_string(fds[1]);
    const char* args[] = {self.c_str(), deep ? "--deep-child" : "--child", path.c_str(), fd.c_str(),
                          nullptr};
    execv(self.c_str(), const_cast<char* const*>(args));
    _exit(4);
  }
  close(fds[1]);
  Measured m;
  ChildReport r;
  std::size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.ok = got == sizeof r && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  m.report = r;
  m.peak_mib = m.ok ? r.peak_mib : 0;
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child") {
    return ChildMain(argv[2], argv[3], false);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--deep-child") {
    return ChildMain(argv[2], argv[3], true);
  }
  bool deep = false;
  std::filesystem::path keep;
  int timeout = 60;
  std::vector<std::string> picks;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--deep") {
      deep = true;
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeout = std::max(1, std::atoi(argv[++i]));
    } else {
      picks.emplace_back(arg);
    }
  }
  if (!keep.empty()) std::filesystem::create_directories(keep);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  t::TempDir dir;
  std::printf(
      "Hostile inputs of at most 1 MiB, and a sparse file of 8 GiB: AnalyzeFile%s in a child "
      "process per file "
      "(one that finds no file peaks at %.1f MiB).\n",
      deep ? " with the deep section" : "",
      RunChild(self, (dir.path() / "missing").string(), timeout, deep).peak_mib);
  double worst_seconds = 0;
  double worst_mib = 0;
  std::string worst_seconds_file;
  std::string worst_mib_file;
  bool missed = false;
  std::printf("%-44s %9s %9s %9s %9s %8s  %s\n", "file", "bytes", "seconds", "cpu s", "peak MiB",
              "findings", "last line of the report");
  for (const Case& c : Cases()) {
    if (!picks.empty() && std::none_of(picks.begin(), picks.end(), [&](const std::string& p) {
          return c.name.find(p) != std::string::npos;
        })) {
      continue;
    }
    std::string path;
    std::size_t size = 0;
    if (c.write) {
      path = (dir.path() / c.name).string();
      c.write(path);
      size = static_cast<std::size_t>(std::filesystem::file_size(path));
    } else {
      Bytes bytes = c.make();
      size = bytes.size();
      if (size > kMaxFileSize) {
        std::fprintf(stderr, "%s: %zu bytes, more than 1 MiB\n", c.name.c_str(), size);
        return 2;
      }
      path = dir.Write(c.name, bytes);
      if (!keep.empty()) {
        std::ofstream(keep / c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
      }
    }
    const Measured m = RunChild(self, path, timeout, deep);
    if (c.write)
      std::filesystem::remove(path);  // gigabytes of page cache, and of disk if not sparse
    const double seconds = m.ok ? m.report.seconds : static_cast<double>(timeout);
    const double timed = c.write ? m.cpu_seconds : seconds;
    const bool over = !m.ok || timed >= c.target_seconds || m.peak_mib >= kTargetMiB;
    if (m.ok) {
      std::printf("%-44s %9zu %9.3f %9.3f %9.1f %8llu  %s%s\n", c.name.c_str(), size, seconds,
                  m.cpu_seconds, m.peak_mib, static_cast<unsigned long long>(m.report.findings),
                  m.report.last_line, over ? "  [OVER TARGET]" : "");
    } else {
      std::printf("%-44s %9zu %9s %9.3f %9s %8s  %s\n", c.name.c_str(), size,
                  m.killed ? (">" + std::to_string(timeout)).c_str() : "failed", m.cpu_seconds, "-",
                  "-", m.killed ? "[KILLED AT THE TIMEOUT]" : "[CHILD FAILED]");
    }
    std::fflush(stdout);
    missed = missed || over;
    if (seconds > worst_seconds && !c.write) {
      worst_seconds = seconds;
      worst_seconds_file = c.name;
    }
    if (m.peak_mib > worst_mib) {
      worst_mib = m.peak_mib;
      worst_mib_file = c.name;
    }
  }
  std::printf("\nworst time:   %.3f s (%s); target under %.0f s (the sparse file: 5 s per GiB)\n",
              worst_seconds, worst_seconds_file.c_str(), kTargetSeconds);
  std::printf("worst memory: %.1f MiB (%s); target under %.0f MiB\n", worst_mib,
              worst_mib_file.c_str(), kTargetMiB);
  std::printf("%s\n", missed ? "SOME FILES MISSED A TARGET" : "every file within the targets");
  return missed ? 1 : 0;
}
