/*
 * Builds compound files and ZIP packages whose generated content depends only on sizes and seeds,
 * holding large generated streams in memory one piece at a time. Payload sources fill any
 * requested byte range; OutFile pulls the ranges in order, computes a CRC-32, appends them and
 * counts the offset. WriteCfb must settle every sector number before its first write, because the
 * tables that name the sectors precede the data. WriteZip works the other way round: it writes
 * entries as they come, remembers their offsets and puts the directory last. Both return a
 * FileLayout, which the last two functions store as text and read back.
 */
#include "bench_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace kestrel::bench {
namespace {

// WriteCfb's header states these sizes again as shifts (12 for 4096, 6 for 64) and the cutoff as a
// plain 4096, so a change here needs the same change there.
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kEntriesPerFatSector = kSectorSize / 4;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint64_t kMiniCutoff = 4096;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
// Same value as kFreeSect but for another table: this one marks an absent directory link, the
// other an unused sector.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kChunk = 1 << 20;

// The three Put functions store little-endian by shifting, so the result depends neither on the
// host's byte order nor on the alignment of p.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file written front to back, with patches at earlier offsets.
class OutFile {
 public:
  // O_TRUNC empties an existing file, so offset_ can start at 0.
  explicit OutFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  // A copy would close the same descriptor a second time.
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // One write call may take fewer bytes than asked, so the loop goes on from what was accepted.
  // offset_ moves only once the whole span is written.
  void Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    offset_ += bytes.size();
  }
  // For n = 10000 this writes 4096, 4096 and 1808 bytes. Zero writes nothing, which WriteCfb
  // relies on for streams that end on a sector boundary.
  void WriteZeros(std::uint64_t n) {
    static const std::array<std::uint8_t, 4096> kZeros{};
    while (n > 0) {
      auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kZeros.size()));
      Write(std::span(kZeros).first(k));
      n -= k;
    }
  }
  // pwrite leaves the file position alone, and offset_ is not touched either, so the next Write
  // still appends at the end.
  void Patch(std::uint64_t at, std::span<const std::uint8_t> bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error(std::string("pwrite: ") + std::strerror(errno));
    }
  }
  // Streams a payload; returns the CRC-32 of its bytes.
  std::uint32_t WritePayload(Payload& payload) {
    // At most kChunk bytes, less for a small payload, and never zero. A payload of 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB; an empty one skips the loop and returns a CRC of 0.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(1, payload.size()))));
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t pos = 0; pos < payload.size();) {
      auto k = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), payload.size() - pos));
      std::span<std::uint8_t> part(buf.data(), k);
      payload.Fill(part, pos);
      crc = crc32_z(crc, part.data(), part.size());
      Write(part);
      pos += k;
    }
    return static_cast<std::uint32_t>(crc);
  }
  [[nodiscard]] std::uint64_t offset() const { return offset_; }

 private:
  int fd_;
  std::uint64_t offset_ = 0;
};

// Keeps no read position, so pieces may be requested in any order and split anywhere without
// changing the content.
class RandomSource final : public Payload {
 public:
  RandomSource(std::uint64_t size, std::uint64_t seed, Bytes prefix)
      : size_(size), seed_(seed), prefix_(std::move(prefix)) {}
  std::uint64_t size() const override { return size_; }
  void Fill(std::span<std::uint8_t> out, std::uint64_t pos) override {
    // Each aligned 8-byte word is a function of its index, so any piece can be produced alone.
    for (std::size_t i = 0; i < out.size();) {
      std::uint64_t at = pos + i;
      std::uint64_t word = Rng(seed_ ^ (at / 8) * 0xD1B54A32D192ED03ull).Next();
      // Copies up to the next word boundary. Position 13 lies in word 1 at byte 5, so 3 bytes are
      // taken and later rounds start aligned.
      std::size_t k = std::min<std::size_t>(8 - at % 8, out.size() - i);
      std::memcpy(out.data() + i, reinterpret_cast<const std::uint8_t*>(&word) + at % 8, k);
      i += k;
    }
    // The prefix replaces random bytes rather than adding to the size. Only pieces that overlap it
    // enter the loop: with a prefix of 8 bytes, a piece at position 4096 is left as it is.
    for (std::uint64_t p = pos; p < prefix_.size() && p < pos + out.size(); ++p) {
      out[static_cast<std::size_t>(p - pos)] = prefix_[static_cast<std::size_t>(p)];
    }
  }

 private:
  std::uint64_t size_;
  std::uint64_t seed_;
  Bytes prefix_;
};

// Text is made in blocks of 64 KiB, each from its own seed.
class TextSource final : public Payload {
 public:
  TextSource(std::uint64_t size, std::uint64_t seed) : size_(size), seed_(seed) {}
  std::uint64_t size() const override { return size_; }
  // One block is cached, so reading front to back generates each block once. Going back costs a
  // new generation but gives the same bytes.
  void Fill(std::span<std::uint8_t> out, std::uint64_t pos) override {
    constexpr std::uint64_t kBlock = 64 * 1024;
    for (std::size_t i = 0; i < out.size();) {
      std::uint64_t at = pos + i;
      std::uint64_t block = at / kBlock;
      if (block != cached_block_) {
        // The multiplier keeps the blocks of neighbouring seeds apart: seed 1 uses 1000003,
        // 1000004 and so on, while seed 2 starts at 2000006.
        cache_ = TextBytes(kBlock, seed_ * 1000003 + block);
        cached_block_ = block;
      }
      std::size_t k = std::min<std::size_t>(kBlock - at % kBlock, out.size() - i);
      std::memcpy(out.data() + i, cache_.data() + at % kBlock, k);
      i += k;
    }
  }

 private:
  std::uint64_t size_;
  std::uint64_t seed_;
  // No position divided by the block size can give this number, so the first non-empty Fill always
  // generates its block.
  std::uint64_t cached_block_ = ~std::uint64_t{0};
  Bytes cache_;
};

class BytesSource final : public Payload {
 public:
  explicit BytesSource(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_->size(); }
  // There is no bounds check: pos + out.size() must not exceed size().
  void Fill(std::span<std::uint8_t> out, std::uint64_t pos) override {
    std::memcpy(out.data(), bytes_->data() + pos, out.size());
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

// The sign of window_bits picks the wrapping: 15 gives a zlib header and trailer, -15 the bare
// Deflate data. The window is 32 KiB either way.
Bytes Deflate(std::span<const std::uint8_t> data, int level, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound depends on the parameters set by deflateInit2, so it is asked for afterwards. With
  // room for the worst case, one Z_FINISH call reaches the end of the stream.
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&zs, Z_FINISH);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Decides which ZIP entries appear in the layout. "BinData" may stand anywhere in the name, the
// extensions only at its end, and case matters: "a.dll" passes, "a.DLL" does not.
bool IsSelectedEntry(std::string_view name) {
  return name.find("BinData") != std::string_view::npos || name.ends_with(".exe") ||
         name.ends_with(".dll") || name.ends_with(".eps");
}

}  // namespace

std::unique_ptr<Payload> RandomPayload(std::uint64_t size, std::uint64_t seed, Bytes prefix) {
  return std::make_unique<RandomSource>(size, seed, std::move(prefix));
}
std::unique_ptr<Payload> TextPayload(std::uint64_t size, std::uint64_t seed) {
  return std::make_unique<TextSource>(size, seed);
}
std::unique_ptr<Payload> BytesPayload(std::shared_ptr<const Bytes> bytes) {
  return std::make_unique<BytesSource>(std::move(bytes));
}

// For one seed, a shorter result is a prefix of a longer one, because size only decides where
// generation stops.
Bytes TextBytes(std::size_t size, std::uint64_t seed) {
  // Words with plenty of 'J' and 'p' (the script markers' first letters) and near misses of the
  // markers and link words, so that candidate checks are exercised; never a marker itself.
  static const std::vector<std::string_view> kWords = {
      "the",     "paragraph", "Java",    "JSON",     "props",    "power",   "shell",  "pointer",
      "picture", "<hp:p>",    "</hp:p>", "<hp:run>", "<hp:t>",   "</hp:t>", "page",   "JScrip",
      "Javas",   "powers",    "cmd",     "file",     "bin",      "script",  "보안",   "점검",
      "보고서",  "문서",      "한글",    "표",       "그림",     "및",      "the",    "of",
      "and",     "to",        "in",      "a",        "document", "section", "table",  "image",
      "style",   "font",      "size",    "width",    "height",   "margin",  "text",   "line",
      "column",  "부서",      "결재",    "요청",     "검토",     "완료",    "기준",   "항목",
      "Jakarta", "plan",      "project", "process",  "policy",   "people",  "public", "\n",
      "\n",      ", ",        ". ",      "=\"0\" ",  "0",        "1"};
  Rng rng(seed);
  Bytes out;
  // A round adds at most 15 bytes (a word of 9, five digits, a space), so the overshoot stays
  // within the 32 spare bytes and the buffer never reallocates.
  out.reserve(size + 32);
  while (out.size() < size) {
    std::string_view w = kWords[rng.Below(kWords.size())];
    out.insert(out.end(), w.begin(), w.end());
    if (rng.Below(4) == 0) {
      auto n = std::to_string(rng.Below(100000));
      out.insert(out.end(), n.begin(), n.end());
    }
    out.push_back(' ');
  }
  // Cuts the overshoot of the last round, possibly inside a word or a multi-byte character.
  out.resize(size);
  return out;
}

// A random walk: a byte differs from the one before by at most 4, except that about one in 64
// jumps to an arbitrary value. That leaves the data compressible but noisy.
Bytes BitmapBytes(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  Rng rng(seed);
  int v = 128;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t r = rng.Next();
    v += static_cast<int>(r % 9) - 4;
    if ((r >> 8) % 64 == 0) v = static_cast<int>((r >> 16) % 256);
    // Without the clamp, a step from 254 to 258 would wrap to 2 in the cast and make a false edge.
    v = std::clamp(v, 0, 255);
    out[i] = static_cast<std::uint8_t>(v);
  }
  if (size >= 2) {
    out[0] = 'B';
    out[1] = 'M';
  }
  return out;
}

// Gives the same bytes as a RandomPayload with the same arguments.
Bytes RandomBytes(std::size_t size, std::uint64_t seed, Bytes prefix) {
  Bytes out(size);
  RandomSource(size, seed, std::move(prefix)).Fill(out, 0);
  return out;
}

Bytes ZlibCompress(std::span<const std::uint8_t> data, int level) {
  return Deflate(data, level, 15);
}
Bytes RawDeflate(std::span<const std::uint8_t> data, int level) {
  return Deflate(data, level, -15);
}
// Computed as in WritePayload. For a deflated ZipItem it must be taken over the uncompressed
// content.
std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0), data.data(), data.size()));
}

// The payload must not be null, even for an empty stream: WriteCfb asks it for its size.
CfbNode CfbStreamNode(std::u16string name, std::unique_ptr<Payload> payload) {
  CfbNode n;
  n.name = std::move(name);
  n.payload = std::move(payload);
  return n;
}

CfbNode CfbStorageNode(std::u16string name, std::vector<CfbNode> children) {
  CfbNode n;
  n.name = std::move(name);
  n.storage = true;
  n.children = std::move(children);
  return n;
}

// Sectors are numbered in the order they are written: FAT, directory, mini FAT, mini stream, then
// each large stream. The steps build on each other: place the entries, count sectors, assign
// starts, fill the tables, write. The pointers in `entries` refer to nodes inside `top`, which
// must stay unchanged until the end.
FileLayout WriteCfb(const std::string& path, std::vector<CfbNode> top) {
  struct Entry {
    const CfbNode* node = nullptr;  // null for the root
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    // Counted in mini sectors when `mini` is set, otherwise in regular sectors. Storages and empty
    // streams keep this default.
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
    bool mini = false;
  };
  std::vector<Entry> entries(1);  // position 0: the root
  // Positions in walk order: each entry, then its subtree, then its right sibling.
  struct Pending {
    const std::vector<CfbNode>* list;
    std::uint32_t parent;
  };
  // Entries are addressed by index because push_back may move them. For a storage A holding C,
  // followed by B, the positions are A 1, C 2, B 3; the root's child is 1, A's child 2 and A's
  // right sibling 3.
  std::function<void(const std::vector<CfbNode>&, std::uint32_t)> place =
      [&](const std::vector<CfbNode>& list, std::uint32_t parent) {
        std::uint32_t previous = kNoStream;
        for (const CfbNode& node : list) {
          auto pos = static_cast<std::uint32_t>(entries.size());
          entries.push_back(Entry{&node});
          if (previous == kNoStream) {
            entries[parent].child = pos;
          } else {
            entries[previous].right = pos;
          }
          previous = pos;
          if (node.storage) place(node.children, pos);
        }
      };
  place(top, 0);

  // Mini stream and regular sectors.
  std::uint32_t mini_sectors = 0;
  std::uint64_t regular_sectors = 0;
  for (Entry& e : entries) {
    if (e.node == nullptr || e.node->storage) continue;
    e.size = e.node->payload->size();
    if (e.size == 0) continue;
    // A stream of 4,095 bytes takes 64 mini sectors; one of 4,096 bytes takes a single regular
    // sector.
    e.mini = e.size < kMiniCutoff;
    if (e.mini) {
      e.start = mini_sectors;
      mini_sectors += static_cast<std::uint32_t>((e.size + kMiniSectorSize - 1) / kMiniSectorSize);
    } else {
      regular_sectors += (e.size + kSectorSize - 1) / kSectorSize;
    }
  }
  // A directory entry has 128 bytes, so 32 fit in a sector and 33 entries need two.
  const std::uint32_t dir_sectors =
      static_cast<std::uint32_t>((entries.size() * 128 + kSectorSize - 1) / kSectorSize);
  const std::uint32_t minifat_sectors = (mini_sectors * 4 + kSectorSize - 1) / kSectorSize;
  const std::uint32_t ministream_sectors =
      (mini_sectors * kMiniSectorSize + kSectorSize - 1) / kSectorSize;
  const std::uint64_t other = dir_sectors + minifat_sectors + ministream_sectors + regular_sectors;
  // The FAT also describes its own sectors, so its size is found by growing it until it covers
  // everything. With 1,023 other sectors one FAT sector is enough; with 1,024 it takes two.
  std::uint32_t fat_sectors = 1;
  while (std::uint64_t{fat_sectors} * kEntriesPerFatSector < other + fat_sectors) ++fat_sectors;
  // The header has 109 slots for FAT sector numbers. Each FAT sector covers 4 MiB, which limits
  // the sectors after the header to 436 MiB.
  if (fat_sectors > 109) throw std::runtime_error("compound file too large for the header DIFAT");

  // Sector 0 is the one after the header, so sector n lies at byte (n + 1) * 4096.
  const std::uint32_t first_dir = fat_sectors;
  const std::uint32_t first_minifat = first_dir + dir_sectors;
  const std::uint32_t first_ministream = first_minifat + minifat_sectors;
  std::uint32_t next_sector = first_ministream + ministream_sectors;
  // Must visit the streams in the same order as the loop that writes them, or the starts would
  // point at other streams' data.
  for (Entry& e : entries) {
    if (e.size == 0 || e.mini) continue;
    e.start = next_sector;
    next_sector += static_cast<std::uint32_t>((e.size + kSectorSize - 1) / kSectorSize);
  }
  // The root entry describes the mini stream. This has to follow the loop above, which skips the
  // root only because its size is still 0. Three mini sectors give a size of 192, although a whole
  // sector is occupied.
  entries[0].start = ministream_sectors > 0 ? first_ministream : kEndOfChain;
  entries[0].size = std::uint64_t{mini_sectors} * kMiniSectorSize;

  // FAT.
  Bytes fat(std::size_t{fat_sectors} * kSectorSize, 0xFF);
  auto set_fat = [&](std::uint32_t s, std::uint32_t v) {
    Put32(fat.data() + std::size_t{s} * 4, v);
  };
  // Links adjacent sectors: first 5 and count 3 give 5 to 6, 6 to 7, and 7 as the end. A count of
  // 0 sets nothing.
  auto chain = [&](std::uint32_t first, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k) {
      auto s = static_cast<std::uint32_t>(first + k);
      set_fat(s, k + 1 == count ? kEndOfChain : s + 1);
    }
  };
  for (std::uint32_t s = 0; s < fat_sectors; ++s) set_fat(s, kFatSect);
  chain(first_dir, dir_sectors);
  chain(first_minifat, minifat_sectors);
  chain(first_ministream, ministream_sectors);
  for (const Entry& e : entries) {
    if (e.node != nullptr && e.size > 0 && !e.mini) {
      chain(e.start, (e.size + kSectorSize - 1) / kSectorSize);
    }
  }

  // Mini FAT.
  Bytes minifat(std::size_t{minifat_sectors} * kSectorSize, 0xFF);
  // The same chaining one level down: indexes and links count 64-byte units from the start of the
  // mini stream.
  for (const Entry& e : entries) {
    if (!e.mini) continue;
    auto count = static_cast<std::uint32_t>((e.size + kMiniSectorSize - 1) / kMiniSectorSize);
    for (std::uint32_t k = 0; k < count; ++k) {
      Put32(minifat.data() + std::size_t{e.start + k} * 4,
            k + 1 == count ? kEndOfChain : e.start + k + 1);
    }
  }

  // Directory.
  Bytes dir(std::size_t{dir_sectors} * kSectorSize, 0);
  // Covers unused slots as well, since a zero link would refer to entry 0, the root. The left link
  // is never set later, because siblings are chained to the right only.
  for (std::size_t i = 0; i < dir_sectors * kSectorSize / 128; ++i) {
    std::uint8_t* d = dir.data() + i * 128;
    Put32(d + 68, kNoStream);
    Put32(d + 72, kNoStream);
    Put32(d + 76, kNoStream);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::uint8_t* d = dir.data() + i * 128;
    std::u16string name = e.node == nullptr ? u"Root Entry" : e.node->name;
    // The name field holds 32 UTF-16 units including the final zero, which the zero-filled buffer
    // already supplies. The length field counts that zero in bytes: "Root Entry" gives 22.
    name.resize(std::min<std::size_t>(name.size(), 31));
    for (std::size_t k = 0; k < name.size(); ++k) Put16(d + 2 * k, name[k]);
    Put16(d + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    d[66] = e.node == nullptr ? 5 : (e.node->storage ? 1 : 2);
    d[67] = 1;  // black
    Put32(d + 72, e.right);
    Put32(d + 76, e.child);
    Put32(d + 116, e.start);
    Put64(d + 120, e.size);
  }

  // Header.
  Bytes header(kSectorSize, 0);
  const std::array<std::uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(kSignature.begin(), kSignature.end(), header.begin());
  Put16(header.data() + 24, 0x003E);
  Put16(header.data() + 26, 4);
  Put16(header.data() + 28, 0xFFFE);
  Put16(header.data() + 30, 12);
  Put16(header.data() + 32, 6);
  Put32(header.data() + 40, dir_sectors);
  Put32(header.data() + 44, fat_sectors);
  Put32(header.data() + 48, first_dir);
  Put32(header.data() + 56, 4096);
  Put32(header.data() + 60, minifat_sectors > 0 ? first_minifat : kEndOfChain);
  Put32(header.data() + 64, minifat_sectors);
  Put32(header.data() + 68, kEndOfChain);
  Put32(header.data() + 72, 0);
  // The FAT occupies the first sectors, so slot k simply holds k.
  for (std::uint32_t k = 0; k < 109; ++k) {
    Put32(header.data() + 76 + 4 * k, k < fat_sectors ? k : kFreeSect);
  }

  OutFile out(path);
  out.Write(header);
  out.Write(fat);
  out.Write(dir);
  out.Write(minifat);
  // The mini stream, in memory (it is small).
  Bytes ministream(std::size_t{ministream_sectors} * kSectorSize, 0);
  for (const Entry& e : entries) {
    if (!e.mini) continue;
    e.node->payload->Fill(
        std::span(ministream)
            .subspan(std::size_t{e.start} * kMiniSectorSize, static_cast<std::size_t>(e.size)),
        0);
  }
  out.Write(ministream);
  for (const Entry& e : entries) {
    if (e.node == nullptr || e.size == 0 || e.mini) continue;
    out.WritePayload(*e.node->payload);
    // Pads to the sector boundary: 5,000 bytes are followed by 3,192 zeros. The outer remainder
    // turns a full sector of padding into none for exact multiples.
    out.WriteZeros((kSectorSize - e.size % kSectorSize) % kSectorSize);
  }

  FileLayout layout;
  layout.path = path;
  layout.size = out.offset();
  const std::uint64_t ministream_offset = (std::uint64_t{first_ministream} + 1) * kSectorSize;
  for (const Entry& e : entries) {
    if (e.node == nullptr || e.size == 0) continue;
    // With the mini stream at sector 3, a stream at mini sector 2 begins at 4 * 4096 + 128 =
    // 16512. A regular stream at sector 4 begins at 20480.
    std::uint64_t offset = e.mini ? ministream_offset + std::uint64_t{e.start} * kMiniSectorSize
                                  : (std::uint64_t{e.start} + 1) * kSectorSize;
    layout.ranges.push_back({offset, e.size, 0, e.size});
  }
  return layout;
}

// An item with method 8 needs `deflated`, its CRC-32 and its uncompressed size; any other item
// needs `payload`.
FileLayout WriteZip(const std::string& path, std::vector<ZipItem> items) {
  OutFile out(path);
  struct Central {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t csize, usize, offset;
  };
  std::vector<Central> central;
  FileLayout layout;
  layout.path = path;
  layout.zip = true;
  for (ZipItem& item : items) {
    std::array<std::uint8_t, 30> local{};
    const std::uint64_t offset = out.offset();
    std::uint64_t csize = 0;
    std::uint64_t usize = 0;
    std::uint32_t crc = 0;
    if (item.method == 8) {
      csize = item.deflated->size();
      usize = item.uncompressed_size;
      crc = item.crc32;
    } else {
      // The size of a stored entry is known before streaming but its CRC-32 is not, so the local
      // header first carries 0 there.
      csize = usize = item.payload->size();
    }
    Put32(local.data(), 0x04034b50);
    Put16(local.data() + 4, 20);
    Put16(local.data() + 8, item.method);
    Put16(local.data() + 12, 0x0021);
    Put32(local.data() + 14, crc);
    Put32(local.data() + 18, static_cast<std::uint32_t>(csize));
    Put32(local.data() + 22, static_cast<std::uint32_t>(usize));
    Put16(local.data() + 26, static_cast<std::uint16_t>(item.name.size()));
    out.Write(local);
    out.Write(std::span(reinterpret_cast<const std::uint8_t*>(item.name.data()), item.name.size()));
    // Taken after the name, so that it points at the first content byte; the central directory
    // records `offset`, the start of the local header, instead.
    const std::uint64_t data_offset = out.offset();
    if (item.method == 8) {
      out.Write(*item.deflated);
    } else {
      crc = out.WritePayload(*item.payload);
      std::array<std::uint8_t, 4> c{};
      Put32(c.data(), crc);
      // Byte 14 of the local header is the CRC-32 field.
      out.Patch(offset + 14, c);
    }
    if (IsSelectedEntry(item.name)) {
      layout.ranges.push_back({data_offset, csize, item.method, usize});
    }
    // Comes after the streaming so that the central header gets the final CRC-32 and not the
    // placeholder.
    central.push_back({item.name, item.method, crc, csize, usize, offset});
  }
  const std::uint64_t dir_offset = out.offset();
  for (const Central& c : central) {
    std::array<std::uint8_t, 46> h{};
    Put32(h.data(), 0x02014b50);
    Put16(h.data() + 4, 20);
    Put16(h.data() + 6, 20);
    Put16(h.data() + 10, c.method);
    Put16(h.data() + 14, 0x0021);
    Put32(h.data() + 16, c.crc);
    Put32(h.data() + 20, static_cast<std::uint32_t>(c.csize));
    Put32(h.data() + 24, static_cast<std::uint32_t>(c.usize));
    Put16(h.data() + 28, static_cast<std::uint16_t>(c.name.size()));
    Put32(h.data() + 42, static_cast<std::uint32_t>(c.offset));
    out.Write(h);
    out.Write(std::span(reinterpret_cast<const std::uint8_t*>(c.name.data()), c.name.size()));
  }
  // Must be computed before the end record is written, which would otherwise be counted in.
  const std::uint64_t dir_size = out.offset() - dir_offset;
  std::array<std::uint8_t, 22> end{};
  Put32(end.data(), 0x06054b50);
  Put16(end.data() + 8, static_cast<std::uint16_t>(central.size()));
  Put16(end.data() + 10, static_cast<std::uint16_t>(central.size()));
  Put32(end.data() + 12, static_cast<std::uint32_t>(dir_size));
  Put32(end.data() + 16, static_cast<std::uint32_t>(dir_offset));
  out.Write(end);
  layout.size = out.offset();
  return layout;
}

// One F line per file, followed by an R line per range. The path comes last on its line so that it
// may contain spaces, but it must not contain a line break.
void SaveLayouts(const std::string& path, const std::vector<FileLayout>& layouts) {
  std::ofstream out(path);
  for (const FileLayout& l : layouts) {
    out << "F " << (l.zip ? 1 : 0) << ' ' << l.size << ' ' << l.path << '\n';
    for (const ByteRange& r : l.ranges) {
      out << "R " << r.offset << ' ' << r.length << ' ' << r.method << ' ' << r.uncompressed_size
          << '\n';
    }
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// An R line belongs to the latest F line. R lines before the first F line and lines of other kinds
// are ignored.
std::vector<FileLayout> LoadLayouts(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<FileLayout> layouts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    char kind = 0;
    s >> kind;
    if (kind == 'F') {
      FileLayout l;
      int zip = 0;
      s >> zip >> l.size;
      // Drops the one space between size and path; getline then takes the rest of the line, with
      // any spaces in it.
      s.get();
      std::getline(s, l.path);
      l.zip = zip != 0;
      layouts.push_back(std::move(l));
    } else if (kind == 'R' && !layouts.empty()) {
      ByteRange r;
      s >> r.offset >> r.length >> r.method >> r.uncompressed_size;
      layouts.back().ranges.push_back(r);
    }
  }
  return layouts;
}

}  // namespace kestrel::bench
