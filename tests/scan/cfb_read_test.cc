// Stream sizes and reads of compound-file entries: the three outcomes, where the bytes come from,
// and how many file reads a stream costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "scan/cfb_reader.h"
#include "scan/file.h"
#include "support/cfb_writer.h"
#include "support/counting_file.h"
#include "support/test_files.h"

namespace kestrel::scan::cfb {
namespace {

using testing::Bytes;
using testing::CfbFile;
using testing::WriteCfb;

// Bytes that differ from sector to sector and from stream to stream.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 64 * 7 + i / 512 * 3);
  }
  return b;
}

using testing::CountingFile;

// Opens `bytes`, moves the cursor to directory position `position` and reads it into a buffer of
// `buffer` bytes (default: its declared size).
struct Outcome {
  ReadStatus status;
  Bytes bytes;
};
Outcome ReadEntry(const Bytes& file_bytes, std::uint32_t position,
                  std::optional<std::size_t> buffer = {}) {
  MemoryFile file(file_bytes);
  Result<Reader> reader = Reader::Open(file);
  EXPECT_TRUE(reader.ok()) << reader.error().message();
  if (!reader.ok()) return {ReadStatus::kFileRead, {}};
  while (reader->Next()) {
    if (reader->current_position() != position) continue;
    Bytes buf(buffer.value_or(
        static_cast<std::size_t>(std::max<std::int64_t>(0, reader->Current().stream_size))));
    ReadResult r = reader->Read(buf);
    buf.resize(r.count);
    return {r.status, buf};
  }
  ADD_FAILURE() << "position " << position << " is not in the walk";
  return {ReadStatus::kFileRead, {}};
}

// Root with three streams as right siblings: "Small" (100 bytes, mini stream), "Large" (5,000
// bytes, regular sectors) and "Storage", a storage.
std::vector<testing::CfbEntry> ThreeEntries() {
  return {testing::CfbRoot(1), testing::CfbStream(u"Small", Pattern(100, 1), kNoStream, 2),
          testing::CfbStream(u"Large", Pattern(5000, 2), kNoStream, 3),
          testing::CfbStorage(u"Storage", kNoStream)};
}

TEST(CfbRead, WholeStreamsFromTheMiniStreamAndFromSectors) {
  for (const std::uint16_t shift : {std::uint16_t{9}, std::uint16_t{12}}) {
    for (const std::uint16_t major : {std::uint16_t{3}, std::uint16_t{4}}) {
      SCOPED_TRACE(std::to_string(shift) + "/" + std::to_string(major));
      testing::CfbOptions o;
      o.sector_shift = shift;
      o.major_version = major;
      const std::vector<testing::CfbEntry> entries = {
          testing::CfbRoot(1), testing::CfbStream(u"Small", Pattern(100, 1), kNoStream, 2),
          testing::CfbStream(u"Edge", Pattern(4095, 3), kNoStream, 3),
          testing::CfbStream(u"Cutoff", Pattern(4096, 4), kNoStream, 4),
          testing::CfbStream(u"Large", Pattern(20000, 5))};
      const CfbFile f = WriteCfb(entries, o);
      for (std::uint32_t p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        const Outcome got = ReadEntry(f.bytes, p);
        EXPECT_EQ(got.status, ReadStatus::kSuccess);
        EXPECT_TRUE(got.bytes == entries[p].data);
      }
    }
  }
}

TEST(CfbRead, OutcomesByBufferAndPosition) {
  const CfbFile f = WriteCfb(ThreeEntries());
  {
    SCOPED_TRACE("buffer larger than the stream: all of it, then end of data");
    const Outcome got = ReadEntry(f.bytes, 2, 6000);
    EXPECT_EQ(got.status, ReadStatus::kEndOfData);
    EXPECT_TRUE(got.bytes == Pattern(5000, 2));
  }
  {
    SCOPED_TRACE("storage: end of data at once");
    EXPECT_EQ(ReadEntry(f.bytes, 3, 10).status, ReadStatus::kEndOfData);
  }
  {
    SCOPED_TRACE("reads go on from the entry's own position; the position ends at the size");
    MemoryFile file(f.bytes);
    Result<Reader> reader = Reader::Open(file);
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(reader->Next());
    ASSERT_TRUE(reader->Next());
    ASSERT_EQ(reader->current_position(), 2u);
    Bytes all;
    for (const std::size_t chunk : {std::size_t{700}, std::size_t{3000}, std::size_t{1000}}) {
      Bytes buf(chunk);
      const ReadResult r = reader->Read(buf);
      EXPECT_EQ(r.status, ReadStatus::kSuccess);
      all.insert(all.end(), buf.begin(), buf.end());
    }
    Bytes rest(1000);
    const ReadResult r = reader->Read(rest);
    EXPECT_EQ(r.status, ReadStatus::kEndOfData);
    EXPECT_EQ(r.count, 300u);
    all.insert(all.end(), rest.begin(), rest.begin() + 300);
    EXPECT_TRUE(all == Pattern(5000, 2));
    EXPECT_EQ(reader->Read(rest).status, ReadStatus::kEndOfData);
    EXPECT_EQ(reader->read_position(), 5000u);
  }
}

TEST(CfbRead, StreamSizeByMajorVersion) {
  struct Case {
    const char* name;
    std::uint16_t major;
    std::uint64_t field;
    std::int64_t size;
  };
  const Case cases[] = {
      {"version 3: junk in the high half is ignored", 3, 0xDEADBEEF00001388, 5000},
      {"version 3: the low half is unsigned", 3, 0x00000000FFFFFFFF, 4294967295},
      {"version 4: all 64 bits", 4, 0x0000000100001388, 4294972296},
      {"version 4: signed", 4, 0xDEADBEEF00001388, static_cast<std::int64_t>(0xDEADBEEF00001388)},
      {"version 2 counts as 3 or lower", 2, 0xDEADBEEF00001388, 5000},
      {"version 0x0104 counts as above 3", 0x0104, 0x0000000100001388, 4294972296},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CfbOptions o;
    o.major_version = c.major;
    CfbFile f = WriteCfb(ThreeEntries(), o);
    f.SetEntry64(2, testing::kCfbStreamSizeField, c.field);
    f.SetEntry64(3, testing::kCfbStreamSizeField, 77);  // a storage's size field is never read
    MemoryFile file(f.bytes);
    Result<Reader> reader = Reader::Open(file);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader->Entry(2).stream_size, c.size);
    EXPECT_EQ(reader->Entry(3).stream_size, 0);
  }
  // With the junk ignored, the stream reads whole.
  CfbFile f = WriteCfb(ThreeEntries());
  f.SetEntry64(2, testing::kCfbStreamSizeField, 0xDEADBEEF00001388);
  const Outcome got = ReadEntry(f.bytes, 2);
  EXPECT_EQ(got.status, ReadStatus::kSuccess);
  EXPECT_TRUE(got.bytes == Pattern(5000, 2));
  // A negative size reads nothing.
  testing::CfbOptions v4;
  v4.major_version = 4;
  CfbFile g = WriteCfb(ThreeEntries(), v4);
  g.SetEntry64(2, testing::kCfbStreamSizeField, 0xDEADBEEF00001388);
  EXPECT_EQ(ReadEntry(g.bytes, 2, 5000).status, ReadStatus::kEndOfData);
}

TEST(CfbRead, BrokenChainsAndMissingData) {
  struct Case {
    const char* name;
    std::function<void(CfbFile&)> edit;
    std::uint32_t position;
    ReadStatus status;
  };
  // Layout: FAT 0, directory 1, mini FAT 2, mini stream 3, "Large" in sectors 4..13.
  const std::vector<Case> cases = {
      {"regular chain ends early", [](CfbFile& f) { f.SetFat(4, kEndOfChain); }, 2,
       ReadStatus::kChainEnded},
      {"regular stream starting at end of chain",
       [](CfbFile& f) { f.SetEntry32(2, testing::kCfbStartingSectorField, kEndOfChain); }, 2,
       ReadStatus::kChainEnded},
      {"successor needed of a sector beyond the FAT index", [](CfbFile& f) { f.SetFat(4, 20000); },
       2, ReadStatus::kOutsideFat},
      {"last sector beyond the file (its successor is not needed)",
       [](CfbFile& f) { f.SetFat(12, 20000); }, 2, ReadStatus::kFileRead},
      {"successor needed of a sector whose FAT sector is beyond the file",
       [](CfbFile& f) { f.SetFat(4, 200); }, 2, ReadStatus::kFileRead},
      {"file ends inside the stream", [](CfbFile& f) { f.bytes.resize(f.SectorOffset(13) + 100); },
       2, ReadStatus::kFileRead},
      {"mini chain ends early", [](CfbFile& f) { f.SetMiniFat(0, kEndOfChain); }, 1,
       ReadStatus::kChainEnded},
      {"mini sector beyond the mini stream",
       [](CfbFile& f) { f.SetEntry32(1, testing::kCfbStartingSectorField, 100); }, 1,
       ReadStatus::kMiniStreamTooShort},
      {"mini stream sector beyond the file",
       [](CfbFile& f) {
         f.SetEntry32(0, testing::kCfbStartingSectorField, 14);
         f.SetFat(14, kEndOfChain);
       },
       1, ReadStatus::kFileRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CfbFile f = WriteCfb(ThreeEntries());
    c.edit(f);
    const Outcome got = ReadEntry(f.bytes, c.position);
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(got.bytes.empty());
  }

  // A mini sector whose successor is needed lies beyond the mini FAT but inside the mini stream:
  // three streams of 47 mini sectors each need two mini FAT sectors; the header claims one.
  CfbFile f =
      WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"A", Pattern(3000, 1), kNoStream, 2),
                testing::CfbStream(u"B", Pattern(3000, 2), kNoStream, 3),
                testing::CfbStream(u"C", Pattern(3000, 3))});
  ASSERT_EQ(f.mini_fat_sectors.size(), 2u);
  EXPECT_EQ(ReadEntry(f.bytes, 3).status, ReadStatus::kSuccess);
  f.Put32(testing::kCfbNumMiniFatSectorsField, 1);
  EXPECT_EQ(ReadEntry(f.bytes, 3).status, ReadStatus::kOutsideMiniFat);
  EXPECT_EQ(ReadEntry(f.bytes, 2).status, ReadStatus::kSuccess);
}

TEST(CfbRead, FileWithoutMiniStream) {
  testing::CfbOptions o;
  o.mini_stream = false;
  const CfbFile f = WriteCfb(ThreeEntries(), o);
  MemoryFile file(f.bytes);
  Result<Reader> reader = Reader::Open(file);
  ASSERT_TRUE(reader.ok());
  EXPECT_FALSE(reader->has_mini_stream());
  EXPECT_EQ(ReadEntry(f.bytes, 1).status, ReadStatus::kNoMiniStream);
  EXPECT_EQ(ReadEntry(f.bytes, 2).status, ReadStatus::kSuccess);
  // Each of the three conditions alone takes the mini stream away.
  for (int condition = 0; condition < 3; ++condition) {
    SCOPED_TRACE(condition);
    CfbFile g = WriteCfb(ThreeEntries());
    if (condition == 0) g.SetEntry32(0, testing::kCfbStartingSectorField, kEndOfChain);
    if (condition == 1) g.Put32(testing::kCfbFirstMiniFatSectorField, kEndOfChain);
    if (condition == 2) g.Put32(testing::kCfbNumMiniFatSectorsField, 0);
    EXPECT_EQ(ReadEntry(g.bytes, 1).status, ReadStatus::kNoMiniStream);
  }
}

TEST(CfbRead, ALoopingChainDeliversTheSameSectorsAgain) {
  CfbFile f = WriteCfb(ThreeEntries());
  f.SetFat(5, 4);  // 4 -> 5 -> 4 -> 5 ...
  const Bytes data = Pattern(5000, 2);
  Bytes expected;
  while (expected.size() < 5000) {
    const std::size_t n = std::min<std::size_t>(1024, 5000 - expected.size());
    expected.insert(expected.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  }
  const Outcome got = ReadEntry(f.bytes, 2);
  EXPECT_EQ(got.status, ReadStatus::kSuccess);
  EXPECT_TRUE(got.bytes == expected);
}

TEST(CfbRead, OnlyTheBytesInUseOfTheLastSectorMustExist) {
  // "Large" is the last thing in the file: its last sector holds 5000 - 9 * 512 = 392 bytes.
  CfbFile f = WriteCfb(ThreeEntries());
  f.bytes.resize(f.SectorOffset(13) + 392);
  EXPECT_EQ(ReadEntry(f.bytes, 2).status, ReadStatus::kSuccess);
  f.bytes.pop_back();
  EXPECT_EQ(ReadEntry(f.bytes, 2).status, ReadStatus::kFileRead);

  // The same for a mini stream whose last mini sector is the end of the file.
  CfbFile g = WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"Small", Pattern(100, 1))});
  ASSERT_EQ(g.mini_stream_sectors, std::vector<std::uint32_t>{3});
  g.bytes.resize(g.SectorOffset(3) + 100);
  EXPECT_EQ(ReadEntry(g.bytes, 1).status, ReadStatus::kSuccess);
  g.bytes.pop_back();
  EXPECT_EQ(ReadEntry(g.bytes, 1).status, ReadStatus::kFileRead);

  // A FAT sector cut short serves the entries it still holds.
  CfbFile h = WriteCfb(ThreeEntries());
  Bytes moved(h.bytes.begin() + 512, h.bytes.begin() + 1024);  // the FAT, sector 0
  h.bytes.resize(h.SectorOffset(14) + 13 * 4);  // a copy of it as sector 14, cut after entry 12
  std::copy_n(moved.begin(), 13 * 4,
              h.bytes.begin() + static_cast<std::ptrdiff_t>(h.SectorOffset(14)));
  h.Put32(testing::kCfbHeaderDifatField, 14);
  EXPECT_EQ(ReadEntry(h.bytes, 2).status, ReadStatus::kSuccess);
  h.bytes.pop_back();  // now the entry of sector 12, whose successor is needed, is cut
  EXPECT_EQ(ReadEntry(h.bytes, 2).status, ReadStatus::kFileRead);
}

TEST(CfbRead, AdjacentSectorsCostOneFileRead) {
  // 8 MiB in 512-byte sectors: 16,384 sectors and 129 FAT sectors.
  const Bytes data = Pattern(8 << 20, 9);
  const CfbFile f = WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"Big", data)});
  CountingFile file(f.bytes);
  Result<Reader> reader = Reader::Open(file);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(reader->Next());
  Bytes buf(data.size());
  file.reads = 0;
  EXPECT_EQ(reader->Read(buf).status, ReadStatus::kSuccess);
  EXPECT_TRUE(buf == data);
  // One read of the FAT (its sectors lie side by side) and one of the data.
  EXPECT_LE(file.reads, 2);

  // Scattered sectors cost one read per run: A's chain takes every other sector of A and B.
  CfbFile g = WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"A", Pattern(8192, 1)),
                        testing::CfbStream(u"B", Pattern(8192, 2))});
  const std::uint32_t a = g.starts[1];
  for (std::uint32_t k = 0; k < 16; ++k)
    g.SetFat(a + 2 * k, k + 1 < 16 ? a + 2 * k + 2 : kEndOfChain);
  CountingFile scattered(g.bytes);
  Result<Reader> r2 = Reader::Open(scattered);
  ASSERT_TRUE(r2.ok());
  ASSERT_TRUE(r2->Next());
  Bytes out(8192);
  scattered.reads = 0;
  EXPECT_EQ(r2->Read(out).status, ReadStatus::kSuccess);
  EXPECT_EQ(scattered.reads, 16);  // the FAT sector was read while opening
}

}  // namespace
}  // namespace kestrel::scan::cfb
