// The ZIP reader: opening (end record search, ZIP64 records, the central directory walk and the
// exact texts of its failures) and how a read of an entry ends.
#include "scan/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "scan/hwpx_scanner.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::scan {
namespace {

using testing::Bytes;
using testing::PutLe16;
using testing::PutLe32;
using testing::PutLe64;
using testing::ToBytes;
using testing::WriteZip;
using testing::ZipEntrySpec;
using testing::ZipImage;

// Readable, compressible text of `n` bytes.
Bytes Text(std::size_t n, char salt = 'a') {
  Bytes out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; ++i) {
    std::string line = "line " + std::to_string(i) + " of sample " + salt + " text\n";
    for (char c : line) {
      // This leaves only the inner loop. The outer condition then sees the full size and ends the
      // outer loop as well.
      if (out.size() == n) break;
      out.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return out;
}

// The parts are spans, so their bytes must live until the call returns. Temporaries written in the
// argument list do, and the result is a copy of its own.
Bytes Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A local file header for `name`, to place where a test wants one.
Bytes LocalHeader(std::string_view name, std::uint16_t method) {
  // The fields not set below stay zero: flags, CRC-32, both sizes and the extra field's length.
  // The archives built with this header therefore rely on the central directory for the sizes, and
  // their data starts right after the name, at 30 + name.size().
  Bytes h(30, 0);
  PutLe32(h, 0, 0x04034b50);
  PutLe16(h, 4, 20);
  PutLe16(h, 8, method);
  PutLe16(h, 26, static_cast<std::uint16_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  return h;
}

// An archive with one central header for `spec` whose local header and data are `tail` (a local
// header and whatever follows it), placed in the end record's comment, so that the file ends
// inside or right after them.
Bytes ArchiveEndingWith(ZipEntrySpec spec, const Bytes& tail) {
  // The entry is first written in the usual way, with `tail` as the archive comment. The end
  // record stores the comment's length in 16 bits, so `tail` can have at most 65,535 bytes.
  ZipImage image = WriteZip({spec}, {.comment = std::string(tail.begin(), tail.end())});
  // Offset 42 of a central header holds the local header's position, and the end record is 22
  // bytes long before its comment. The patch points the entry at the first byte of `tail`. The
  // entry data that WriteZip placed at the front stays in the file, but the directory no longer
  // refers to it.
  PutLe32(image.bytes, image.central_header_offsets[0] + 42,
          static_cast<std::uint32_t>(image.end_record_offset + 22));
  return image.bytes;
}

// Every byte that zlib's raw inflate makes of `raw`, however the stream ends.
Bytes InflateAvailable(const Bytes& raw) {
  z_stream zs{};
  // Negative window bits select raw Deflate data, without a zlib header or checksum, which is the
  // form that ZIP entries store.
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  // One call to inflate fills at most this buffer, so the expected output must fit in 1 MiB. The
  // callers pass streams made from 2000 bytes of text.
  Bytes out(1 << 20);
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // The return code is ignored on purpose: a stream that is cut off does not reach Z_STREAM_END,
  // yet total_out still counts the bytes made up to the cut.
  inflate(&zs, Z_NO_FLUSH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// A file whose size query fails, or whose reads fail when they start in [fail_begin, fail_end).
class FaultyFile final : public RandomAccessFile {
 public:
  FaultyFile(Bytes bytes, std::uint64_t fail_begin, std::uint64_t fail_end, bool fail_size = false)
      : bytes_(std::move(bytes)),
        memory_(bytes_),
        fail_begin_(fail_begin),
        fail_end_(fail_end),
        fail_size_(fail_size) {}
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) const override {
    // Only the start of a read is tested. A read that begins before fail_begin_ and runs across it
    // succeeds, and an empty range such as [0, 0) lets every read through. Tests must therefore
    // name the exact offset at which the reader starts a read.
    if (offset >= fail_begin_ && offset < fail_end_) {
      return Error("read /tmp/x.hwpx: Input/output error");
    }
    return memory_.ReadAt(offset, buf);
  }
  Result<std::uint64_t> Size() const override {
    // The texts name a path that is never opened. The tests compare them word for word to see that
    // the reader hands a file's own error on unchanged.
    if (fail_size_) return Error("stat /tmp/x.hwpx: Input/output error");
    return memory_.Size();
  }

 private:
  // Members are initialised in the order of their declaration, and memory_ is built from bytes_.
  // Moving bytes_ below memory_ would build memory_ from a vector that does not exist yet.
  Bytes bytes_;
  MemoryFile memory_;
  std::uint64_t fail_begin_;
  std::uint64_t fail_end_;
  bool fail_size_;
};

// Success and failure share one string, so a table can compare a single value. An archive that
// opens against expectation shows up as "ok" in place of the error text.
std::string OpenText(const Bytes& bytes) {
  MemoryFile file(bytes);
  auto archive = ZipArchive::Open(file);
  return archive ? "ok" : archive.error().message();
}

std::vector<std::string> Names(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const ZipEntry& e : archive.entries()) names.push_back(e.name);
  return names;
}

// Reads an entry to its end in steps of `step` bytes; returns the bytes and how the read ended.
struct ReadAll {
  // kMore is also what a caller gets if the entry did not open or the read never ended. No test
  // expects it as a final status, so such a result fails the comparison as well.
  ZipReadStatus status = ZipReadStatus::kMore;
  Bytes bytes;
};
ReadAll ReadEntry(const ZipArchive& archive, const ZipEntry& entry, std::size_t step) {
  ReadAll result;
  auto reader = archive.OpenEntry(entry);
  if (!reader) {
    // ADD_FAILURE records the failure and goes on, which is why a return follows. The ASSERT
    // macros cannot be used here because they return without a value.
    ADD_FAILURE() << "entry did not open: " << reader.error().message();
    return result;
  }
  Bytes buf(step);
  // The limit turns a reader that keeps answering kMore into a test failure instead of a hang.
  // Real reads stay far below it: 2000 bytes in steps of 7 need about 286 calls that deliver data.
  for (int guard = 0; guard < 1'000'000; ++guard) {
    ZipReadStep s = reader->Read(buf);
    // The bytes are taken before the status is looked at, because a step may deliver its last
    // bytes together with the final status. Only the first s.count bytes of the buffer belong to
    // this step.
    result.bytes.insert(result.bytes.end(), buf.begin(), buf.begin() + static_cast<long>(s.count));
    if (s.status != ZipReadStatus::kMore) {
      result.status = s.status;
      return result;
    }
  }
  ADD_FAILURE() << "read does not end";
  return result;
}

const char* StatusName(ZipReadStatus s) {
  switch (s) {
    case ZipReadStatus::kMore:
      return "more";
    case ZipReadStatus::kEnd:
      return "end of data";
    case ZipReadStatus::kUnexpectedEnd:
      return "unexpected end";
    case ZipReadStatus::kFailed:
      return "failed";
  }
  // Reached only for a value outside the enumerators. With no default label in the switch, a
  // compiler that checks enum switches can warn when a new status lacks its name.
  return "?";
}

// ---- Opening ----

TEST(ZipOpen, FailureTexts) {
  const std::string kNotValid(kZipNotValid);
  const ZipImage two = WriteZip({{.name = "BinData/a.bin", .data = Text(300)},
                                 {.name = "Contents/b.xml", .data = Text(200, 'b')}});
  // A central header of five-byte name, to place inside an end record's comment.
  const ZipImage one = WriteZip({{.name = "x.eps", .data = Text(10)}});
  // With a single entry and no ZIP64 records, the bytes between the start of the directory and the
  // end record are exactly one central header.
  const Bytes header(one.bytes.begin() + static_cast<long>(one.central_directory_offset),
                     one.bytes.begin() + static_cast<long>(one.end_record_offset));
  // 46 fixed bytes and the five of "x.eps", with no extra field or comment. The cuts at 20, 46, 48
  // and 51 bytes below depend on this layout: inside the fixed part, right after it, inside the
  // name and after the whole header.
  ASSERT_EQ(header.size(), 46u + 5u);
  // The directory starts in the end record's comment, which holds `comment`; the count is 1.
  auto directory_in_comment = [&](std::size_t comment_bytes) {
    // The archive has no entries of its own but claims one, so the walk must read a header. The
    // comment is the last thing in the file, so the file ends after `comment_bytes` bytes of that
    // header.
    ZipImage image = WriteZip(
        {},
        {.comment = std::string(header.begin(), header.begin() + static_cast<long>(comment_bytes)),
         .entry_count = 1});
    // Offset 16 of the end record holds the position of the central directory. It now names the
    // byte after the 22-byte end record, where the comment begins.
    PutLe32(image.bytes, image.end_record_offset + 16,
            static_cast<std::uint32_t>(image.end_record_offset + 22));
    return image.bytes;
  };

  struct Case {
    const char* name;
    // A function, so that a row's archive is built only when the row runs, inside its own
    // SCOPED_TRACE.
    std::function<Bytes()> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty file", [] { return Bytes{}; }, kNotValid},
      {"PK alone", [] { return ToBytes("PK"); }, kNotValid},
      {"local headers without an end record",
       [&] {
         return Bytes(two.bytes.begin(),
                      two.bytes.begin() + static_cast<long>(two.end_record_offset));
       },
       kNotValid},
      {"end record whose comment runs past the end of the file",
       [] {
         Bytes b = WriteZip({{.name = "a.exe", .data = Text(10)}}, {.comment = "comment"}).bytes;
         // The end record still declares a comment of 7 bytes, but only 6 are left.
         b.resize(b.size() - 1);
         return b;
       },
       kNotValid},
      {"end record further than 66,560 bytes from the end",
       [&] {
         Bytes b = two.bytes;
         // This adds 66,539 zero bytes. With the end record's own 22 the record starts 66,561
         // bytes before the end, one byte outside the search window. ListsEntriesInStoredOrder
         // adds one byte less and finds it.
         b.resize(b.size() + 65 * 1024 - 22 + 1, 0);
         return b;
       },
       kNotValid},
      {"data before the archive (offsets are not corrected)",
       [&] {
         // Every stored offset is now 100 too small, so the directory offset names a place 100
         // bytes short of the first central header.
         return Concat({Bytes(100, 0x20), two.bytes});
       },
       kNotValid},
      {"central directory at the end of the file",
       [&] {
         Bytes b = two.bytes;
         // The directory offset equals the file size, so not a single byte can be read there. This
         // is refused as an invalid archive, unlike the rows further down where the file ends
         // after a header was read and the text is "EOF".
         PutLe32(b, two.end_record_offset + 16, static_cast<std::uint32_t>(b.size()));
         return b;
       },
       kNotValid},
      {"central directory beyond the file",
       [&] {
         Bytes b = two.bytes;
         PutLe32(b, two.end_record_offset + 16, 0x7FFFFFF0);
         return b;
       },
       kNotValid},
      {"wrong central header signature before the count",
       [&] {
         Bytes b = two.bytes;
         // The damaged header is the second of two declared entries, so the walk stops at one
         // entry while the count says 2. The same stop after the count is reached would be a
         // normal end.
         PutLe32(b, two.central_header_offsets[1], 0x02014b51);
         return b;
       },
       kNotValid},
      {"count above the headers; the walk meets the end record cut off by the end of the file",
       [] { return WriteZip({{.name = "a.exe", .data = Text(10)}}, {.entry_count = 2}).bytes; },
       "unexpected EOF"},
      {"count above the headers; the walk meets the end record before a long comment",
       [] {
         // After the only header come 22 bytes of end record and 30 of comment. These 52 bytes are
         // enough for the 46 fixed bytes of a header, so the walk gets as far as the signature and
         // rejects it. Without the comment, as in the row above, only 22 bytes are left and the
         // read itself falls short.
         return WriteZip({{.name = "a.exe", .data = Text(10)}},
                         {.comment = std::string(30, 'c'), .entry_count = 2})
             .bytes;
       },
       kNotValid},
      {"compressed size 0xFFFFFFFF without a ZIP64 extra field",
       [&] {
         Bytes b = two.bytes;
         // Offset 20 is the compressed size. All bits set means that the value is in a ZIP64 extra
         // field, and without that field the header is malformed. The uncompressed size is treated
         // differently, see UncompressedSizeMarkWithoutZip64ValueStands.
         PutLe32(b, two.central_header_offsets[1] + 20, 0xFFFFFFFF);
         return b;
       },
       kNotValid},
      {"local header offset 0xFFFFFFFF without a ZIP64 extra field",
       [&] {
         Bytes b = two.bytes;
         PutLe32(b, two.central_header_offsets[0] + 42, 0xFFFFFFFF);
         return b;
       },
       kNotValid},
      {"header cut inside its fixed 46 bytes", [&] { return directory_in_comment(20); },
       "unexpected EOF"},
      {"header cut inside its name", [&] { return directory_in_comment(48); }, "unexpected EOF"},
      {"file ends where the header's name should begin", [&] { return directory_in_comment(46); },
       "EOF"},
      {"file ends where the next header should begin, count reached",
       [&] { return directory_in_comment(51); }, "EOF"},
      {"ZIP64 end record past the end of the file",
       [] {
         ZipImage z = WriteZip({{.name = "a.exe", .data = Text(10)}}, {.zip64_end = true});
         // The locator keeps the position of the ZIP64 end record at its offset 8. From the new
         // position only 40 bytes remain, fewer than the record's 56 fixed bytes.
         PutLe64(z.bytes, z.locator_offset + 8, z.bytes.size() - 40);
         return z.bytes;
       },
       kNotValid},
      {"ZIP64 end record without its signature",
       [] {
         ZipImage z = WriteZip({{.name = "a.exe", .data = Text(10)}}, {.zip64_end = true});
         PutLe32(z.bytes, z.zip64_end_offset, 0x06064b51);
         return z.bytes;
       },
       kNotValid},
      {"ZIP64 end record's count replaces the end record's",
       [] {
         ZipImage z = WriteZip({{.name = "a.exe", .data = Text(10)}}, {.zip64_end = true});
         // Offset 32 of the ZIP64 end record is the total number of entries. With 2 in place of 1,
         // the walk looks for a second header, meets the ZIP64 end record and finds the wrong
         // signature with the count not reached.
         PutLe64(z.bytes, z.zip64_end_offset + 32, 2);
         return z.bytes;
       },
       kNotValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenText(c.bytes()), c.text);
  }
}

TEST(ZipOpen, OperatingSystemFailuresPassThrough) {
  const ZipImage image = WriteZip({{.name = "BinData/a.bin", .data = Text(3000)}});
  const std::string kReadFailure = "read /tmp/x.hwpx: Input/output error";
  struct Case {
    const char* name;
    // Together with fail_end this picks the read to break. In a file this short the search for the
    // end record starts at offset 0, so a range beginning at the directory lets the search pass
    // and hits the later read of the directory.
    std::uint64_t fail_begin;
    std::uint64_t fail_end;
    bool fail_size;
    std::string text;
  };
  const Case cases[] = {
      {"size query", 0, 0, true, "stat /tmp/x.hwpx: Input/output error"},
      {"end record search", 0, 1, false, kReadFailure},  // the file is shorter than the window
      {"central directory", image.central_directory_offset, image.central_directory_offset + 1,
       false, kReadFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFile file(image.bytes, c.fail_begin, c.fail_end, c.fail_size);
    auto archive = ZipArchive::Open(file);
    ASSERT_FALSE(archive.ok());
    EXPECT_EQ(archive.error().message(), c.text);
  }
}

TEST(ZipOpen, LargeDirectoryReadAcrossBufferBoundaries) {
  // Enough headers that the directory is read in several pieces and starts outside the last
  // 66,560 bytes.
  std::vector<ZipEntrySpec> specs;
  std::vector<std::string> names;
  // The run of 0 to 36 'x' characters and the growing number give the headers different lengths.
  // They do not line up with a buffer size, so some of them are split between two reads.
  for (int i = 0; i < 3000; ++i) {
    names.push_back("Contents/section" + std::string(static_cast<std::size_t>(i % 37), 'x') +
                    std::to_string(i) + ".xml");
    specs.push_back({.name = names.back(), .data = {}, .method = testing::kZipStored});
  }
  ZipImage image = WriteZip(specs);
  // Guards the test's own premise. The headers average about 88 bytes, so 3000 of them take some
  // 260,000, above the 196,608 required here. Shorter names or fewer entries could make the test
  // pass without crossing a buffer boundary.
  ASSERT_GT(image.end_record_offset - image.central_directory_offset, 3u * 65536u);
  MemoryFile file(image.bytes);
  auto archive = ZipArchive::Open(file);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  EXPECT_EQ(Names(*archive), names);
}

TEST(ZipOpen, ListsEntriesInStoredOrder) {
  const ZipImage two = WriteZip({{.name = "BinData/a.bin", .data = Text(300)},
                                 {.name = "Contents/b.xml", .data = Text(200, 'b')}});
  // A name that is not UTF-8 is kept byte for byte.
  const std::string latin1 = "BinData/\xE9t\xE9.bin";
  struct Case {
    const char* name;
    std::function<Bytes()> bytes;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"end record only", [] { return WriteZip({}).bytes; }, {}},
      {"duplicates, folders and raw names kept in order",
       [&] {
         // Nothing is merged or sorted: the folder is an entry like the others, and the repeated
         // name is listed twice, at both of its positions.
         return WriteZip({{.name = "BinData/", .data = {}, .method = testing::kZipStored},
                          {.name = "BinData/x.bin", .data = Text(10)},
                          {.name = latin1, .data = Text(10)},
                          {.name = "BinData/x.bin", .data = Text(20)}})
             .bytes;
       },
       {"BinData/", "BinData/x.bin", latin1, "BinData/x.bin"}},
      {"count below the headers: every header read is an entry",
       [] {
         // The declared count is only a lower bound. After one entry the walk goes on as long as
         // it finds headers, so all three are listed.
         return WriteZip({{.name = "a", .data = Text(1)},
                          {.name = "b", .data = Text(1)},
                          {.name = "c", .data = Text(1)}},
                         {.entry_count = 1})
             .bytes;
       },
       {"a", "b", "c"}},
      {"the malformed header after the count ends the walk",
       [&] {
         Bytes b = two.bytes;
         // This damage to the second header makes the archive invalid in FailureTexts, where the
         // count is 2. With the count lowered to 1 in the next line, the walk has all it was
         // promised and the bad header merely ends it.
         PutLe32(b, two.central_header_offsets[1] + 20, 0xFFFFFFFF);
         PutLe16(b, two.end_record_offset + 10, 1);
         return b;
       },
       {"BinData/a.bin"}},
      {"end record 66,560 bytes from the end is found",
       [&] {
         Bytes b = two.bytes;
         // 66,538 zero bytes and the 22 of the end record put the record exactly 66,560 bytes
         // before the end, the furthest place that is still searched. The zeros also show that
         // bytes after the record are tolerated.
         b.resize(b.size() + 65 * 1024 - 22, 0);
         return b;
       },
       {"BinData/a.bin", "Contents/b.xml"}},
      {"a later signature whose comment runs past the end is passed over",
       [&] {
         Bytes b = two.bytes;
         // The false record declares a comment of 5 bytes, yet the file ends right behind it. The
         // search runs from the end of the file, rejects this one and continues back to the real
         // record.
         Bytes fake(22, 0);
         PutLe32(fake, 0, 0x06054b50);
         PutLe16(fake, 20, 5);
         b.insert(b.end(), fake.begin(), fake.end());
         return b;
       },
       {"BinData/a.bin", "Contents/b.xml"}},
      {"ZIP64 locator on another disk is ignored",
       [] {
         ZipImage z = WriteZip({{.name = "a.exe", .data = Text(10)}}, {.zip64_end = true});
         // The end record keeps real values and marks only its directory size; the ZIP64 end
         // record would say 2 entries, but its locator names disk 1.
         PutLe16(z.bytes, z.end_record_offset + 8, 1);
         PutLe16(z.bytes, z.end_record_offset + 10, 1);
         PutLe32(z.bytes, z.end_record_offset + 16,
                 static_cast<std::uint32_t>(z.central_directory_offset));
         PutLe64(z.bytes, z.zip64_end_offset + 32, 2);
         // Following the locator would give a count of 2 for one header, which fails as in the
         // ZIP64 count row of FailureTexts. Opening with just "a.exe" therefore proves that the
         // end record's own values were used.
         PutLe32(z.bytes, z.locator_offset + 4, 1);
         return z.bytes;
       },
       {"a.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a local that outlives `file` and `archive`, since entries are read from these bytes
    // on demand.
    Bytes bytes = c.bytes();
    MemoryFile file(bytes);
    auto archive = ZipArchive::Open(file);
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    EXPECT_EQ(Names(*archive), c.names);
  }
}

TEST(ZipOpen, Zip64RecordsAndExtraFields) {
  const Bytes data = Text(5000);
  ZipImage z = WriteZip({{.name = "BinData/a.bin", .data = Text(100)},
                         {.name = "BinData/big.bin", .data = data, .zip64 = true}},
                        {.zip64_end = true});
  MemoryFile file(z.bytes);
  auto archive = ZipArchive::Open(file);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 2u);
  const ZipEntry& big = archive->entries()[1];
  EXPECT_EQ(big.uncompressed_size, data.size());
  // The offset is checked apart from the content, because the second entry is the one whose local
  // header does not sit at the start of the file.
  EXPECT_EQ(big.local_header_offset, z.local_header_offsets[1]);
  ReadAll read = ReadEntry(*archive, big, 4096);
  EXPECT_EQ(read.status, ZipReadStatus::kEnd);
  EXPECT_EQ(read.bytes, data);
}

TEST(ZipOpen, UncompressedSizeMarkWithoutZip64ValueStands) {
  ZipImage z = WriteZip({{.name = "BinData/a.bin", .data = Text(100)}});
  // Offset 24 is the uncompressed size. Without a ZIP64 value the mark is taken as a plain size of
  // 4,294,967,295 bytes, and the archive still opens.
  PutLe32(z.bytes, z.central_header_offsets[0] + 24, 0xFFFFFFFF);
  MemoryFile file(z.bytes);
  auto archive = ZipArchive::Open(file);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  EXPECT_EQ(archive->entries()[0].uncompressed_size, 0xFFFFFFFFu);
  // The data then ends before its declared size.
  EXPECT_EQ(ReadEntry(*archive, archive->entries()[0], 64).status, ZipReadStatus::kUnexpectedEnd);
}

// ---- Reading an entry ----

TEST(ZipRead, OutcomeTable) {
  const Bytes data = Text(2000);
  const Bytes deflated = testing::RawDeflate(data);
  const std::uint32_t crc = testing::Crc32(data);
  const Bytes half_stream(deflated.begin(),
                          deflated.begin() + static_cast<long>(deflated.size() / 2));
  // Valid blocks with all of `data`, then a block of the reserved type 3.
  Bytes corrupt_tail = [&] {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound reckons with a single Z_FINISH call. The extra 64 bytes leave room for the
    // marker that the flush adds.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // A full flush writes out all of the data and stops on a byte boundary without a final block.
    // The byte added next therefore starts a new block: the lowest bit of 0x07 says final, and the
    // two bits above it give type 3.
    deflate(&zs, Z_FULL_FLUSH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    out.push_back(0x07);  // final block of type 3
    return out;
  }();
  // The six bytes at the end hold the 4-byte descriptor signature, set in the next line, and only
  // half of the 4-byte CRC-32 that should follow.
  Bytes descriptor_cut = Concat({LocalHeader("x.eps", testing::kZipStored), data, Bytes(6, 0)});
  PutLe32(descriptor_cut, descriptor_cut.size() - 6, 0x08074b50);

  using testing::kZipDeflated;
  using testing::kZipStored;
  struct Case {
    const char* name;
    Bytes archive;
    ZipReadStatus status;
    Bytes content;  // delivered bytes when the content counts
  };
  auto one = [](ZipEntrySpec spec) { return WriteZip({std::move(spec)}).bytes; };
  // Too little data keeps what was delivered, while too much data, corrupt data or a wrong
  // checksum discards it. The shortage is decided first: 2000 stored bytes declared as 2500 are an
  // unexpected end even with a CRC-32 of 1. Declared as 1999, the same bytes fail.
  const std::vector<Case> cases = {
      {"stored, exact size and CRC-32", one({.name = "x.eps", .data = data, .method = kZipStored}),
       ZipReadStatus::kEnd, data},
      {"deflated, exact size and CRC-32", one({.name = "x.eps", .data = data}), ZipReadStatus::kEnd,
       data},
      {"CRC-32 of 0 in the central directory is not compared",
       one({.name = "x.eps", .data = data, .crc32 = 0}), ZipReadStatus::kEnd, data},
      {"descriptor with signature", one({.name = "x.eps", .data = data, .data_descriptor = true}),
       ZipReadStatus::kEnd, data},
      {"descriptor without signature",
       one({.name = "x.eps", .data = data, .data_descriptor = true, .descriptor_signature = false}),
       ZipReadStatus::kEnd, data},
      {"empty stored file",
       one({.name = "x.eps", .data = {}, .method = kZipStored}),
       ZipReadStatus::kEnd,
       {}},
      {"folder of declared size 0, any method",
       one({.name = "BinData/", .data = {}, .method = 99}),
       ZipReadStatus::kEnd,
       {}},
      {"stored data shorter than declared",
       one({.name = "x.eps", .data = data, .method = kZipStored, .uncompressed_size = 2500}),
       ZipReadStatus::kUnexpectedEnd, data},
      {"stored data shorter than declared, wrong CRC-32 not compared",
       one({.name = "x.eps",
            .data = data,
            .method = kZipStored,
            .crc32 = 1,
            .uncompressed_size = 2500}),
       ZipReadStatus::kUnexpectedEnd, data},
      {"Deflate stream finished early",
       one({.name = "x.eps", .data = data, .uncompressed_size = 2500}),
       ZipReadStatus::kUnexpectedEnd, data},
      {"Deflate stream cut off by its compressed size",
       one({.name = "x.eps", .data = data, .raw = half_stream}), ZipReadStatus::kUnexpectedEnd,
       InflateAvailable(half_stream)},
      {"stored data cut off by the end of the file",
       ArchiveEndingWith({.name = "x.eps", .data = data, .method = kZipStored},
                         Concat({LocalHeader("x.eps", kZipStored), std::span(data).first(700)})),
       ZipReadStatus::kUnexpectedEnd, Bytes(data.begin(), data.begin() + 700)},
      {"Deflate data cut off by the end of the file",
       ArchiveEndingWith({.name = "x.eps", .data = data},
                         Concat({LocalHeader("x.eps", kZipDeflated), half_stream})),
       ZipReadStatus::kUnexpectedEnd, InflateAvailable(half_stream)},
      {"descriptor cut off by the end of the file, CRC-32 not compared",
       ArchiveEndingWith({.name = "x.eps",
                          .data = data,
                          .method = kZipStored,
                          .crc32 = 1,
                          .data_descriptor = true},
                         descriptor_cut),
       ZipReadStatus::kUnexpectedEnd, data},
      {"stored data runs past the declared size",
       one({.name = "x.eps", .data = data, .method = kZipStored, .uncompressed_size = 1999}),
       ZipReadStatus::kFailed,
       {}},
      {"Deflate data runs past the declared size",
       one({.name = "x.eps", .data = data, .uncompressed_size = 1000}),
       ZipReadStatus::kFailed,
       {}},
      {"CRC-32 mismatch, stored",
       one({.name = "x.eps", .data = data, .method = kZipStored, .crc32 = crc ^ 1}),
       ZipReadStatus::kFailed,
       {}},
      {"CRC-32 mismatch, deflated",
       one({.name = "x.eps", .data = data, .crc32 = crc ^ 1}),
       ZipReadStatus::kFailed,
       {}},
      {"descriptor CRC-32 differs from the central directory's",
       one({.name = "x.eps", .data = data, .data_descriptor = true, .descriptor_crc32 = crc ^ 1}),
       ZipReadStatus::kFailed,
       {}},
      {"descriptor agrees with the central directory, data does not",
       one({.name = "x.eps", .data = data, .crc32 = crc ^ 1, .data_descriptor = true}),
       ZipReadStatus::kFailed,
       {}},
      {"corrupt Deflate data at the start",
       one({.name = "x.eps", .data = data, .raw = Bytes{0x07, 0x00}}),
       ZipReadStatus::kFailed,
       {}},
      {"corrupt Deflate data after valid blocks",
       one({.name = "x.eps", .data = data, .raw = corrupt_tail, .uncompressed_size = 4000}),
       ZipReadStatus::kFailed,
       {}},
      {"folder with a declared size",
       one({.name = "BinData/", .data = {}, .method = kZipStored, .uncompressed_size = 5}),
       ZipReadStatus::kFailed,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(c.archive);
    auto archive = ZipArchive::Open(file);
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    ASSERT_EQ(archive->entries().size(), 1u);
    const ZipEntry& entry = archive->entries()[0];
    // Small steps and one large step must agree.
    for (std::size_t step : {std::size_t{7}, std::size_t{1} << 16}) {
      SCOPED_TRACE("step " + std::to_string(step));
      // ReadEntry opens the entry anew each time, so the second step size does not continue from
      // where the first one stopped.
      ReadAll read = ReadEntry(*archive, entry, step);
      EXPECT_STREQ(StatusName(read.status), StatusName(c.status));
      // A failed read may have delivered bytes before the fault was noticed. The table gives no
      // content for it, so only the status is compared.
      if (c.status != ZipReadStatus::kFailed) {
        EXPECT_EQ(read.bytes, c.content);
      }
    }
    // What the scanner makes of it: the content, or a skip.
    auto content = ReadHwpxEntry(*archive, entry);
    // ReadHwpxEntry treats an unexpected end like a normal end and returns the bytes it has. Only
    // kFailed makes it return nothing.
    if (c.status == ZipReadStatus::kFailed) {
      EXPECT_FALSE(content.has_value());
    } else {
      ASSERT_TRUE(content.has_value());
      EXPECT_EQ(*content, c.content);
    }
  }
}

TEST(ZipRead, FileThatCannotBeReadFailsTheEntry) {
  const Bytes data = Text(3000);
  struct Case {
    const char* name;
    ZipEntrySpec spec;
    bool fail_descriptor;  // fail the read of the data descriptor instead of the data
  };
  const std::vector<Case> cases = {
      {"stored data", {.name = "x.eps", .data = data, .method = testing::kZipStored}, false},
      {"Deflate data", {.name = "x.eps", .data = data}, false},
      {"data descriptor",
       {.name = "x.eps", .data = data, .method = testing::kZipStored, .data_descriptor = true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipImage z = WriteZip({c.spec});
    // The fixed local header is 30 bytes and "x.eps" is 5. Another name length in the table needs
    // another number here.
    const std::uint64_t data_offset = z.local_header_offsets[0] + 30 + 5;
    // The descriptor follows the stored form of the data, whose length equals data.size() only
    // without compression. The descriptor row must therefore stay a stored entry.
    const std::uint64_t fail_at = c.fail_descriptor ? data_offset + data.size() : data_offset;
    FaultyFile file(z.bytes, fail_at, fail_at + 1);
    auto archive = ZipArchive::Open(file);
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    // A file that cannot be read is a failure, whereas a file that is too short is an unexpected
    // end. The difference decides whether the scanner skips the entry or keeps the part it got.
    EXPECT_EQ(ReadEntry(*archive, archive->entries()[0], 1 << 16).status, ZipReadStatus::kFailed);
    EXPECT_FALSE(ReadHwpxEntry(*archive, archive->entries()[0]).has_value());
  }
}

TEST(ZipRead, EntriesThatCannotBeOpened) {
  const Bytes data = Text(100);
  ZipImage good = WriteZip({{.name = "a.exe", .data = data}});
  const std::uint64_t local = good.local_header_offsets[0];
  // Only 20 bytes remain from here, fewer than the 30 of a local header. The start is inside the
  // file, which sets this row apart from the one whose offset lies beyond it.
  const auto cut_at = static_cast<std::uint32_t>(good.bytes.size() - 20);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> patch;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"local header signature", [&](Bytes& b) { PutLe32(b, local, 0x04034b51); },
       "zip: bad local file header signature 04034b51; " + std::to_string(local)},
      {"method 12 (bzip2)", [&](Bytes& b) { PutLe16(b, good.central_header_offsets[0] + 10, 12); },
       "zip: unsupported compression method 12; " + std::to_string(local)},
      {"method 9 (Deflate64)",
       [&](Bytes& b) { PutLe16(b, good.central_header_offsets[0] + 10, 9); },
       "zip: unsupported compression method 9; " + std::to_string(local)},
      {"local header beyond the file",
       [&](Bytes& b) { PutLe32(b, good.central_header_offsets[0] + 42, 0x7FFFFFFF); },
       "zip: local file header runs past the end of the file; 2147483647"},
      {"local header cut by the end of the file",
       [&](Bytes& b) { PutLe32(b, good.central_header_offsets[0] + 42, cut_at); },
       "zip: local file header runs past the end of the file; " + std::to_string(cut_at)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good.bytes;
    c.patch(bytes);
    MemoryFile file(bytes);
    auto archive = ZipArchive::Open(file);
    // The archive opens in every row. The local header and the method are judged only in
    // OpenEntry, so one bad entry does not cost the others.
    ASSERT_TRUE(archive.ok());
    auto opened = archive->OpenEntry(archive->entries()[0]);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
    EXPECT_FALSE(ReadHwpxEntry(*archive, archive->entries()[0]).has_value());
  }
}

TEST(ZipRead, LocalHeaderLengthsDecideWhereDataStarts) {
  // The local header's name and extra field may differ in length from the central header's.
  const Bytes data = Text(500);
  ZipImage z = WriteZip({{.name = "x.eps", .data = data, .method = testing::kZipStored}});
  // Move 4 bytes of the name into a local extra field: the data start stays put.
  PutLe16(z.bytes, z.local_header_offsets[0] + 26, 1);
  // The data still starts at 30 + 1 + 4 = 35, the same as 30 + 5. Combining this extra length with
  // the central header's name length of 5 would give 39 and lose the first four bytes.
  PutLe16(z.bytes, z.local_header_offsets[0] + 28, 4);
  MemoryFile file(z.bytes);
  auto archive = ZipArchive::Open(file);
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(ReadHwpxEntry(*archive, archive->entries()[0]), data);
}

// ---- Hostile archives ----

// A small archive with a stored entry, a deflated one with a data descriptor, a folder, a ZIP64
// entry and a comment; with or without the ZIP64 end records.
ZipImage SweepFixture(bool zip64_end) {
  // Keep this archive small. EveryByteChanged opens, reads and scans it three times for each of
  // its bytes, so the cost grows with the square of its size.
  return WriteZip({{.name = "BinData/a.bin", .data = Text(200), .method = testing::kZipStored},
                   {.name = "BinData/b.eps", .data = Text(300, 'b'), .data_descriptor = true},
                   {.name = "BinData/", .data = {}, .method = testing::kZipStored},
                   {.name = "BinData/c.exe", .data = Text(100, 'c'), .zip64 = true}},
                  {.comment = "sweep", .zip64_end = zip64_end});
}

void OpenAndReadEverything(const Bytes& bytes, std::set<std::string>& texts) {
  MemoryFile file(bytes);
  auto archive = ZipArchive::Open(file);
  if (!archive) {
    // Only failures to open are collected. What happens to single entries is left to the other
    // tests.
    texts.insert(archive.error().message());
    return;
  }
  // Every entry is read, also those whose names the scan would pass over. The results are dropped
  // because damaged input may rightly give either outcome; what matters is that the calls return.
  for (const ZipEntry& e : archive->entries()) (void)ReadHwpxEntry(*archive, e);
  (void)ScanHWPX(file);
}

TEST(ZipHostile, TruncationSweep) {
  // Cut at every length; and cut at every length before the end record, then put the end record
  // back, so that the walk and the entry reads meet the end of the file everywhere.
  std::set<std::string> texts;
  for (bool zip64_end : {false, true}) {
    const ZipImage image = SweepFixture(zip64_end);
    const Bytes& whole = image.bytes;
    // Includes the comment "sweep", so the record put back after a cut is complete.
    const Bytes end_record(whole.begin() + static_cast<long>(image.end_record_offset), whole.end());
    for (std::size_t n = 0; n < whole.size(); ++n) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
      OpenAndReadEverything(cut, texts);
      if (!zip64_end && n < image.end_record_offset) {
        // The end record returns unchanged and still names the old directory position. After a cut
        // inside the directory the walk runs from the remaining headers into the end record, and
        // after a cut well before it the position lies beyond the shortened file.
        cut.insert(cut.end(), end_record.begin(), end_record.end());
        OpenAndReadEverything(cut, texts);
      }
    }
  }
  const std::set<std::string> allowed = {std::string(kZipNotValid), "unexpected EOF", "EOF"};
  // Equality asks for more than the absence of other texts: each of the three must also have come
  // up at some length. EveryByteChanged only requires its texts to be among them.
  EXPECT_EQ(texts, allowed);
}

TEST(ZipHostile, EveryByteChanged) {
  std::set<std::string> texts;
  for (bool zip64_end : {false, true}) {
    const Bytes whole = SweepFixture(zip64_end).bytes;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
        // Each change starts from the intact archive, so exactly one byte differs, or none where
        // the byte already had that value.
        Bytes b = whole;
        b[i] = v;
        OpenAndReadEverything(b, texts);
      }
    }
  }
  const std::set<std::string> allowed = {std::string(kZipNotValid), "unexpected EOF", "EOF"};
  for (const std::string& t : texts) EXPECT_TRUE(allowed.count(t)) << t;
}

TEST(ZipHostile, HugeDeclaredCountAndSizesAllocateNothingLarge) {
  // A 100-byte file that declares 2^64-1 entries and 2^64-1 bytes per entry.
  ZipImage z =
      WriteZip({{.name = "BinData/a", .data = Text(10), .zip64 = true}}, {.zip64_end = true});
  // The count is only compared with the headers found. Memory reserved from it could not be
  // granted for 2^64-1 entries.
  PutLe64(z.bytes, z.zip64_end_offset + 32, UINT64_MAX);
  EXPECT_EQ(OpenText(z.bytes), "zip: not a valid zip file");  // the walk meets the ZIP64 end
  ZipImage sizes = WriteZip({{.name = "BinData/a", .data = Text(10), .zip64 = true}});
  // 46 fixed bytes, 9 of the name "BinData/a" and 4 for the extra field's tag and length lead to
  // its first value. The two sizes follow, 8 bytes each.
  const std::uint64_t extra = sizes.central_header_offsets[0] + 46 + 9 + 4;
  PutLe64(sizes.bytes, extra, UINT64_MAX);      // uncompressed
  PutLe64(sizes.bytes, extra + 8, UINT64_MAX);  // compressed
  MemoryFile file(sizes.bytes);
  auto archive = ZipArchive::Open(file);
  ASSERT_TRUE(archive.ok());
  auto content = ReadHwpxEntry(*archive, archive->entries()[0]);
  ASSERT_TRUE(content.has_value());  // the stream ends early: an unexpected end
  // Deflate data marks its own end, so decoding stops after these 10 bytes whatever sizes the
  // header declares.
  EXPECT_EQ(*content, Text(10));
}

// ---- Real documents ----

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes. The text is closed, an escaped quote is added
      // and a new quoted part begins: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// unzip reads its member arguments as wildcard patterns.
std::string UnzipPattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    // A backslash makes the next character literal for unzip, so a[1].png becomes a\[1\].png. This
    // has to happen before ShellQuote, whose quotes carry the backslashes through the shell
    // untouched.
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<Bytes> RunCapture(const std::string& command) {
#ifdef _WIN32
  // Binary mode keeps the runtime from translating line ends, which would alter the bytes of an
  // entry.
  FILE* p = _popen(command.c_str(), "rb");
#else
  FILE* p = popen(command.c_str(), "r");
#endif
  if (p == nullptr) return std::nullopt;
  Bytes out;
  std::array<std::uint8_t, 65536> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
#ifdef _WIN32
  if (_pclose(p) != 0) return std::nullopt;
#else
  // Closing the pipe waits for the command and gives its exit status. popen can succeed even if
  // the shell does not find the program, so this check is what reports it. A warning with a
  // nonzero status also discards the output.
  if (pclose(p) != 0) return std::nullopt;
#endif
  return out;
}

TEST(ZipCorpus, EntriesMatchUnzip) {
  const auto corpus = testing::CorpusDir();
  // The empty path is tested first, because joined with "hwpx" it would name a folder in the
  // current directory.
  if (corpus.empty() || !std::filesystem::is_directory(corpus / "hwpx")) {
    GTEST_SKIP() << "corpus folder absent";
  }
#ifdef _WIN32
  GTEST_SKIP() << "the cross-check with Info-ZIP's unzip runs on Linux only";
#endif
  if (!std::filesystem::exists("/usr/bin/unzip")) GTEST_SKIP() << "/usr/bin/unzip absent";
  int compared = 0;
  for (const auto& path : testing::FilesUnder(corpus / "hwpx")) {
    const std::string p = path.string();
    SCOPED_TRACE(p);
    auto file = File::Open(p);
    ASSERT_TRUE(file.ok()) << file.error().message();
    auto archive = ZipArchive::Open(*file);
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    auto listing = RunCapture("/usr/bin/unzip -Z1 " + ShellQuote(p));
    ASSERT_TRUE(listing.has_value());
    std::string expected_names(listing->begin(), listing->end());
    std::string names;
    // Builds the form that unzip -Z1 prints, one name per line, so one comparison covers names,
    // order and number of entries.
    for (const ZipEntry& e : archive->entries()) names += e.name + "\n";
    EXPECT_EQ(names, expected_names);
    std::set<std::string> seen;
    for (const ZipEntry& e : archive->entries()) {
      // unzip selects members by name and cannot be asked for one of several equal names, so only
      // the first is compared. Folders have no content to compare.
      if (e.is_directory() || !seen.insert(e.name).second) continue;
      SCOPED_TRACE(e.name);
      auto expected =
          RunCapture("/usr/bin/unzip -p " + ShellQuote(p) + " " + ShellQuote(UnzipPattern(e.name)));
      ASSERT_TRUE(expected.has_value());
      auto content = ReadHwpxEntry(*archive, e);
      ASSERT_TRUE(content.has_value());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole contents; the two sizes
      // are shown instead. ReadHwpxEntry stops at its 10 MiB cap, so a larger entry in the corpus
      // would differ here.
      EXPECT_TRUE(*content == *expected) << content->size() << " vs " << expected->size();
      ++compared;
    }
    auto scanned = ScanHWPX(p);
    EXPECT_FALSE(scanned.error.has_value());
  }
  // Without this, a corpus folder with no documents, or with no comparable entries, would count as
  // a pass.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace kestrel::scan
