// Opening a compound file: every refusal with its exact text, the directory chain's cycle rule,
// the DIFAT, and a truncation sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scan/cfb_reader.h"
#include "scan/file.h"
#include "support/cfb_writer.h"
#include "support/test_files.h"

namespace kestrel::scan::cfb {
namespace {

using testing::Bytes;
using testing::CfbFile;
using testing::WriteCfb;

// Root, a mini stream "FileHeader", a storage "BodyText" holding a regular stream "Section0".
// With 512-byte sectors: FAT 0, directory 1, mini FAT 2, mini stream 3, Section0 4..13.
std::vector<testing::CfbEntry> SmallDocument() {
  return {testing::CfbRoot(1), testing::CfbStream(u"FileHeader", Bytes(100, 'h'), kNoStream, 2),
          testing::CfbStorage(u"BodyText", 3), testing::CfbStream(u"Section0", Bytes(5000, 's'))};
}

CfbFile SmallFile(const testing::CfbOptions& options = {}) {
  return WriteCfb(SmallDocument(), options);
}

std::string OpenError(const Bytes& bytes) {
  MemoryFile file(bytes);
  Result<Reader> reader = Reader::Open(file);
  if (reader.ok()) return "(opened)";
  return reader.error().message();
}

TEST(CfbOpen, SmallFileLayoutIsAsExpected) {
  const CfbFile f = SmallFile();
  EXPECT_EQ(f.bytes.size(), 15u * 512);
  EXPECT_EQ(f.directory_sectors, std::vector<std::uint32_t>{1});
  EXPECT_EQ(f.mini_fat_sectors, std::vector<std::uint32_t>{2});
  EXPECT_EQ(f.mini_stream_sectors, std::vector<std::uint32_t>{3});
  EXPECT_EQ(f.starts[3], 4u);
  EXPECT_EQ(OpenError(f.bytes), "(opened)");
}

TEST(CfbOpen, ClsidIsTheEntrysFieldAsStored) {
  CfbFile f = SmallFile();
  for (std::uint8_t i = 0; i < 16; ++i)
    f.bytes[f.EntryOffset(2) + 80 + i] = static_cast<std::uint8_t>(0xA0 + i);
  MemoryFile file(f.bytes);
  Result<Reader> reader = Reader::Open(file);
  ASSERT_TRUE(reader.ok());
  std::array<std::uint8_t, 16> expected{};
  EXPECT_EQ(reader->Clsid(0), expected);
  for (std::uint8_t i = 0; i < 16; ++i) expected[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(reader->Clsid(2), expected);
  // A position past the directory gives the empty class.
  EXPECT_EQ(reader->Clsid(1000), (std::array<std::uint8_t, 16>{}));
}

struct FailureCase {
  const char* name;
  std::function<Bytes()> make;
  const char* text;
};

Bytes Edited(const std::function<void(CfbFile&)>& edit, const testing::CfbOptions& options = {}) {
  CfbFile f = SmallFile(options);
  edit(f);
  return f.bytes;
}

Bytes WithPrefix(std::string_view prefix, std::size_t size) {
  Bytes b(size, 0);
  std::copy(prefix.begin(), prefix.end(), b.begin());
  return b;
}

TEST(CfbOpen, EveryRefusalHasItsExactText) {
  using F = CfbFile;
  constexpr std::uint64_t kDifat = testing::kCfbHeaderDifatField;
  const std::vector<FailureCase> cases = {
      {"two bytes",
       [] {
         return Bytes{0xD0, 0xCF};
       },
       "cfb: EOF; 0"},
      {"511 bytes",
       [] {
         Bytes b = SmallFile().bytes;
         b.resize(511);
         return b;
       },
       "cfb: EOF; 0"},
      {"PDF", [] { return WithPrefix("%PDF-1.4", 600); },
       "cfb: bad signature; 3759996809423114277"},
      {"Windows executable",
       [] { return WithPrefix(std::string_view("MZ\x90\0\3\0\0\0", 8), 600); },
       "cfb: bad signature; 12894362189"},
      {"signature off by one, negative value",
       [] { return Edited([](F& f) { f.bytes[0] = 0xD1; }); },
       "cfb: bad signature; -2226271756974174255"},
      {"sector shift 10",
       [] { return Edited([](F& f) { f.Put16(testing::kCfbSectorShiftField, 10); }); },
       "cfb: illegal sector size; 10"},
      {"sector shift 65535",
       [] { return Edited([](F& f) { f.Put16(testing::kCfbSectorShiftField, 0xFFFF); }); },
       "cfb: illegal sector size; 65535"},
      {"one DIFAT sector needs 109 FAT sectors",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumDifatSectorsField, 1);
           f.Put32(testing::kCfbNumFatSectorsField, 108);
         });
       },
       "cfb: num DIFATs exceeds FAT sectors; 1"},
      {"one DIFAT sector and 109 FAT sectors pass the count check",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumDifatSectorsField, 1);
           f.Put32(testing::kCfbNumFatSectorsField, 109);
         });
       },
       "cfb: error setting DIFAT(cfb: EOF; 2199023255040); 4294967294"},
      {"mini FAT larger than the FAT can map",
       [] { return Edited([](F& f) { f.Put32(testing::kCfbNumMiniFatSectorsField, 9); }); },
       "cfb: num mini FATs exceeds FAT sectors; 1"},
      {"mini FAT count at the limit, its chain runs out",
       [] { return Edited([](F& f) { f.Put32(testing::kCfbNumMiniFatSectorsField, 8); }); },
       "cfb: setting mini stream (cfb: FAT index is outside DIFAT range; 33554431); 4294967294"},
      {"DIFAT sectors beyond the file's size",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumDifatSectorsField, 16);
           f.Put32(testing::kCfbNumFatSectorsField, 16 * 127 + 109 - 127);
         });
       },
       "cfb: num DIFATs exceeds file size; 16"},
      {"DIFAT sectors exactly the file's size",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumDifatSectorsField, 15);
           f.Put32(testing::kCfbNumFatSectorsField, 15 * 127 + 109 - 127);
         });
       },
       "cfb: error setting DIFAT(cfb: EOF; 2199023255040); 4294967294"},
      {"mini FAT sectors beyond the file's size",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumMiniFatSectorsField, 16);
           f.Put32(testing::kCfbNumFatSectorsField, 2);
         });
       },
       "cfb: num mini FATs exceeds file size; 16"},
      {"DIFAT size is checked before mini FAT size",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumDifatSectorsField, 16);
           f.Put32(testing::kCfbNumFatSectorsField, 16 * 127 + 109 - 127);
           f.Put32(testing::kCfbNumMiniFatSectorsField, 16);
         });
       },
       "cfb: num DIFATs exceeds file size; 16"},
      {"FAT count checks come before size checks",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbNumDifatSectorsField, 16);
           f.Put32(testing::kCfbNumFatSectorsField, 16 * 127 + 109 - 127);
           f.Put32(testing::kCfbNumMiniFatSectorsField, (16 * 127 + 109 - 127) * 8 + 1);
         });
       },
       "cfb: num mini FATs exceeds FAT sectors; 2014"},
      {"DIFAT sector cut by the end of the file",
       [] {
         testing::CfbOptions o;
         o.min_fat_sectors = 110;
         CfbFile f = SmallFile(o);
         EXPECT_EQ(f.difat_sectors, std::vector<std::uint32_t>{110});
         f.bytes.resize(f.SectorOffset(110) + 100);
         return f.bytes;
       },
       "cfb: error setting DIFAT(cfb: EOF; 56832); 110"},
      {"second DIFAT sector beyond the file",
       [] {
         testing::CfbOptions o;
         o.min_fat_sectors = 240;
         CfbFile f = SmallFile(o);
         EXPECT_EQ(f.difat_sectors.size(), 2u);
         f.Put32(f.SectorOffset(f.difat_sectors[0]) + 508, kFreeSect);
         return f.bytes;
       },
       "cfb: error setting DIFAT(cfb: EOF; 2199023255552); 4294967295"},
      {"no directory sector",
       [] {
         return Edited([](F& f) { f.Put32(testing::kCfbFirstDirectorySectorField, kEndOfChain); });
       },
       "cfb: directory holds no entry; 0"},
      {"directory sector 0xFFFFFFFF",
       [] {
         return Edited([](F& f) { f.Put32(testing::kCfbFirstDirectorySectorField, kFreeSect); });
       },
       "cfb: directory entries read error (cfb: EOF; 2199023255552); 2199023255552"},
      {"directory sector cut by the end of the file",
       [] {
         Bytes b = SmallFile().bytes;
         b.resize(1024 + 100);
         return b;
       },
       "cfb: directory entries read error (cfb: EOF; 1024); 1024"},
      {"FAT sector of the directory beyond the file",
       [] { return Edited([](F& f) { f.Put32(kDifat, 0xFFFFFFF0); }); },
       "cfb: directory entries error finding sector (cfb: bad read finding next sector (cfb: EOF; "
       "2199023247876); 2199023247876); 0"},
      {"directory sector beyond the FAT index",
       [] {
         CfbFile f = SmallFile();
         const std::uint32_t far =
             109 * 128;  // the first sector that the header's FAT index misses
         f.bytes.resize(f.SectorOffset(far) + 512);
         std::copy_n(f.bytes.begin() + 1024, 512,
                     f.bytes.begin() + static_cast<std::ptrdiff_t>(f.SectorOffset(far)));
         f.Put32(testing::kCfbFirstDirectorySectorField, far);
         return f.bytes;
       },
       "cfb: directory entries error finding sector (cfb: FAT index is outside DIFAT range; 109); "
       "0"},
      {"directory sector followed by itself", [] { return Edited([](F& f) { f.SetFat(1, 1); }); },
       "cfb: directory entries sector cycle; 1"},
      {"mini FAT chain beyond the FAT index",
       [] {
         return Edited([](F& f) {
           f.Put32(testing::kCfbFirstMiniFatSectorField, 20000);
           f.Put32(testing::kCfbNumMiniFatSectorsField, 2);
         });
       },
       "cfb: setting mini stream (cfb: FAT index is outside DIFAT range; 156); 20000"},
      {"mini stream beyond the FAT index",
       [] {
         return Edited([](F& f) { f.SetEntry32(0, testing::kCfbStartingSectorField, 20000); });
       },
       "cfb: setting mini stream (cfb: FAT index is outside DIFAT range; 156); 20000"},
      {"FAT sector of the mini stream beyond the file",
       [] {
         return Edited([](F& f) {
           f.SetEntry32(0, testing::kCfbStartingSectorField, 200);
           f.Put32(kDifat + 4, 0xFFFFFFF0);
         });
       },
       "cfb: setting mini stream (cfb: bad read finding next sector (cfb: EOF; 2199023248160); "
       "2199023248160); 200"},
      {"mini stream sector followed by itself", [] { return Edited([](F& f) { f.SetFat(3, 3); }); },
       "cfb: cycle detected in mini stream; 3"},
      {"root is its own child",
       [] { return Edited([](F& f) { f.SetEntry32(0, testing::kCfbChildField, 0); }); },
       "cfb: traversal counter overflow; 0"},
      {"storage is its own right sibling's child",
       [] { return Edited([](F& f) { f.SetEntry32(3, testing::kCfbChildField, 2); }); },
       "cfb: traversal counter overflow; 2"},
      {"link beyond the directory",
       [] { return Edited([](F& f) { f.SetEntry32(0, testing::kCfbChildField, 100); }); },
       "cfb: illegal traversal index; 100"},
      {"link 0xFFFFFFFE",
       [] {
         return Edited([](F& f) { f.SetEntry32(1, testing::kCfbRightSiblingField, kEndOfChain); });
       },
       "cfb: illegal traversal index; 4294967294"},
      {"the fifth visit of four entries overflows, whatever its link",
       [] { return Edited([](F& f) { f.SetEntry32(3, testing::kCfbRightSiblingField, 100); }); },
       "cfb: traversal counter overflow; 100"},
      {"the last failure wins",
       [] {
         return Edited([](F& f) {
           f.SetEntry32(0, testing::kCfbLeftSiblingField, 50);
           f.SetEntry32(1, testing::kCfbRightSiblingField, 60);
         });
       },
       "cfb: illegal traversal index; 60"},
      {"an overflow after a bad link wins",
       [] {
         return Edited([](F& f) {
           f.SetEntry32(0, testing::kCfbLeftSiblingField, 50);
           f.SetEntry32(0, testing::kCfbChildField, 0);
         });
       },
       "cfb: traversal counter overflow; 0"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenError(c.make()), c.text);
  }
}

// A file whose reads or size query fail the way an operating system's would.
class BrokenFile final : public RandomAccessFile {
 public:
  BrokenFile(Bytes bytes, bool fail_reads, bool fail_size)
      : bytes_(std::move(bytes)), fail_reads_(fail_reads), fail_size_(fail_size) {}
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) const override {
    if (fail_reads_) return Error("read C:/docs/x.hwp: The device is not ready.");
    return MemoryFile(bytes_).ReadAt(offset, buf);
  }
  Result<std::uint64_t> Size() const override {
    if (fail_size_) return Error("stat C:/docs/x.hwp: Access is denied.");
    return std::uint64_t{bytes_.size()};
  }

 private:
  Bytes bytes_;
  bool fail_reads_;
  bool fail_size_;
};

TEST(CfbOpen, FileFailuresKeepTheirOwnText) {
  {
    BrokenFile file(SmallFile().bytes, true, false);
    Result<Reader> reader = Reader::Open(file);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message(), "cfb: read C:/docs/x.hwp: The device is not ready.; 0");
  }
  {
    BrokenFile file(SmallFile().bytes, false, true);
    Result<Reader> reader = Reader::Open(file);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message(), "cfb: stat C:/docs/x.hwp: Access is denied.; 0");
  }
}

// The directory in two sectors (1 and 2), so that its chain can step backwards.
CfbFile TwoSectorDirectory() {
  std::vector<testing::CfbEntry> entries = SmallDocument();
  entries.push_back(testing::CfbStream(u"Extra", Bytes(10, 'x')));
  entries[3].right = 4;
  CfbFile f = WriteCfb(entries);
  EXPECT_EQ(f.directory_sectors, (std::vector<std::uint32_t>{1, 2}));
  return f;
}

TEST(CfbOpen, DirectoryChainStepsBackOncePerTarget) {
  {
    SCOPED_TRACE("2 -> 1 -> end: the backward step is taken");
    CfbFile f = TwoSectorDirectory();
    // Sector 2 first: positions 0..3 are its slots ("Extra", then unused ones), 4..7 those of
    // sector 1, the root first. Position 0 has no links.
    f.Put32(testing::kCfbFirstDirectorySectorField, 2);
    f.SetFat(2, 1);
    f.SetFat(1, kEndOfChain);
    MemoryFile file(f.bytes);
    Result<Reader> reader = Reader::Open(file);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(reader->entry_count(), 8u);
    EXPECT_EQ(reader->Entry(4).name, "Root Entry");
    EXPECT_EQ(reader->walk_list(), std::vector<std::uint32_t>{0});
  }
  {
    SCOPED_TRACE("1 -> 2 -> 1 -> 2 -> 1: the second step back to 1 is a cycle");
    CfbFile f = TwoSectorDirectory();
    f.SetFat(2, 1);
    EXPECT_EQ(OpenError(f.bytes), "cfb: directory entries sector cycle; 1");
  }
}

TEST(CfbOpen, AllZeroUnusedSlotsAreEntriesToo) {
  testing::CfbOptions o;
  o.zero_unused_slots = true;
  CfbFile f = WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"A", Bytes(10, 'a'))}, o);
  // Nothing links to the zero slots 2 and 3: the walk ignores them.
  MemoryFile file(f.bytes);
  Result<Reader> reader = Reader::Open(file);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->entry_count(), 4u);
  EXPECT_EQ(reader->walk_list(), (std::vector<std::uint32_t>{0, 1}));
  // A link to one of them lists it, and its own links (all 0) lead back to the root.
  f.SetEntry32(1, testing::kCfbRightSiblingField, 2);
  EXPECT_EQ(OpenError(f.bytes), "cfb: traversal counter overflow; 0");
}

TEST(CfbOpen, DifatSectorsExtendTheFatIndex) {
  // 109 FAT sectors map 13,952 sectors of 512 bytes; a stream beyond that needs the DIFAT.
  const Bytes data = [] {
    Bytes d(7'400'000);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    return d;
  }();
  CfbFile f = WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"Big", data)});
  ASSERT_EQ(f.difat_sectors.size(), 1u);
  ASSERT_GT(f.fat_sectors.size(), 109u);
  MemoryFile file(f.bytes);
  Result<Reader> reader = Reader::Open(file);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  ASSERT_TRUE(reader->Next());
  Bytes got(data.size());
  ReadResult r = reader->Read(got);
  EXPECT_EQ(r.status, ReadStatus::kSuccess);
  EXPECT_TRUE(got == data);
}

TEST(CfbOpen, LargeSectorsAndMajorVersion4) {
  testing::CfbOptions o;
  o.sector_shift = 12;
  o.major_version = 4;
  CfbFile f = SmallFile(o);
  EXPECT_EQ(f.bytes.size() % 4096, 0u);
  MemoryFile file(f.bytes);
  Result<Reader> reader = Reader::Open(file);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_EQ(reader->sector_size(), 4096u);
  EXPECT_EQ(reader->entry_count(), 32u);
  EXPECT_EQ(reader->walk_list(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// Cutting a valid file anywhere never crashes, every refusal has the form of the reader's texts
// with one of the messages that a cut can cause, and the file opens as soon as its directory is
// whole. Reads of the cut file deliver the right bytes or fail.
TEST(CfbOpen, TruncationSweep) {
  const std::regex form(
      R"(cfb: (EOF|directory entries read error \(cfb: EOF; \d+\)|)"
      R"(directory entries error finding sector \(cfb: bad read finding next sector \(cfb: EOF; )"
      R"(\d+\); \d+\)|setting mini stream \(cfb: bad read finding next sector \(cfb: EOF; \d+\); )"
      R"(\d+\)|num (DIFATs|mini FATs) exceeds file size); -?\d+)");
  for (const std::uint16_t shift : {std::uint16_t{9}, std::uint16_t{12}}) {
    SCOPED_TRACE(shift);
    testing::CfbOptions o;
    o.sector_shift = shift;
    const CfbFile f = SmallFile(o);
    std::set<std::string> refusals;
    std::optional<std::size_t> first_opened;
    std::size_t delivered = 0;
    for (std::size_t cut = 0; cut < f.bytes.size(); ++cut) {
      MemoryFile file(std::span<const std::uint8_t>(f.bytes).first(cut));
      Result<Reader> reader = Reader::Open(file);
      if (!reader.ok()) {
        ASSERT_FALSE(first_opened) << "refused after opening at a shorter cut: " << cut;
        refusals.insert(reader.error().message());
        continue;
      }
      if (!first_opened) first_opened = cut;
      ASSERT_EQ(reader->walk_list(), (std::vector<std::uint32_t>{0, 1, 2, 3})) << cut;
      while (reader->Next()) {
        const DirectoryEntry e = reader->Current();
        Bytes buf(static_cast<std::size_t>(std::max<std::int64_t>(0, e.stream_size)));
        const ReadResult r = reader->Read(buf);
        if (r.status == ReadStatus::kSuccess) {
          ASSERT_TRUE(buf == Bytes(buf.size(), e.name == "FileHeader" ? 'h' : 's')) << cut;
          ++delivered;
        } else {
          ASSERT_TRUE(r.failed() || e.object_type == kObjectStorage) << cut;
        }
      }
    }
    EXPECT_EQ(first_opened, f.SectorOffset(f.directory_sectors.back()) + f.sector_size);
    EXPECT_GT(delivered, 0u);
    for (const std::string& message : refusals) {
      EXPECT_TRUE(std::regex_match(message, form)) << message;
    }
  }
}

}  // namespace
}  // namespace kestrel::scan::cfb
