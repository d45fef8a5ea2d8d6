// What the deep pass cannot open is said, never skipped in silence: broken or looping directories,
// ZIP parts that fail their checks, packages that do not parse or find no room, archives with more
// entries than allowed, a deadline; and what can still be read of such an object is judged. Also
// BinData objects whose own record asks for another compression than the FileHeader's.
#include <gtest/gtest.h>

#include <algorithm>

#include "deep/deep.h"
#include "deep/texts.h"
#include "deep_fixtures.h"
#include "support/cfb_writer.h"
#include "support/hwp_builder.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::ToBytes;
using testing::ZipEntrySpec;

const Seen kHeader{"FileHeader", "INFO", "HWP 5.0.3.0 문서 (압축)"};
const std::string kPackaged = "payload.exe";

Bytes Package(std::size_t size = 300) {
  return testing::OlePackage(kPackaged, "C:\\payload.exe", Executable(size));
}

Seen Unopened(std::string path, std::string_view why) {
  return {std::move(path), "WARNING", UnopenedReason(why)};
}
Seen HiddenExecutable(std::string path) {
  return {std::move(path), "CRITICAL", std::string(kHiddenExecutable)};
}

// An object whose storage "Loop" holds a stream that is its own left sibling, beside the package
// stream: the tree cannot be walked whole, the package can.
Bytes ObjectWithSiblingLoop() {
  std::vector<testing::CfbEntry> entries = {
      testing::CfbRoot(1),
      testing::CfbStream(u"\x01Ole10Native", Package(), testing::kCfbNoStream, 2),
      testing::CfbStorage(u"Loop", 3),
      testing::CfbStream(u"a", Bytes(100, 'a'), 3),
  };
  return testing::WriteCfb(entries).bytes;
}

Bytes Hwpx(std::vector<ZipEntrySpec> more) {
  std::vector<ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0}};
  entries.insert(entries.end(), more.begin(), more.end());
  return testing::WriteZip(entries).bytes;
}

TEST(DeepUnopened, EachObjectThatCannotBeOpenedIsSaidAndStillJudged) {
  const Bytes exe = Executable();
  const Bytes package = Package();
  const Bytes cut_package(package.begin(), package.begin() + 12);
  const std::string object = "BIN0001.OLE";
  struct Row {
    const char* name;
    Bytes bytes;
    Container container;
    std::vector<Seen> deep;
  };
  const Row rows[] = {
      {"a sibling loop away from the package",
       BuildHwp(
           {{u"BinData", u"BIN0001.OLE", testing::PrefixedCompoundFile(ObjectWithSiblingLoop())}}),
       Container::kHwp,
       {kHeader, Unopened(object, kWhyDirectory),
        HiddenExecutable(Path({object, "Ole10Native", kPackaged}))}},
      {"a part whose CRC-32 does not match",
       Hwpx({{.name = "BinData/a.bin", .data = exe, .crc32 = 0x12345678}}),
       Container::kHwpx,
       {Unopened("BinData/a.bin", kWhyCrc), HiddenExecutable("BinData/a.bin")}},
      {"a stored part whose CRC-32 does not match",
       Hwpx({{.name = "BinData/a.bin", .data = exe, .method = 0, .crc32 = 1}}),
       Container::kHwpx,
       {Unopened("BinData/a.bin", kWhyCrc), HiddenExecutable("BinData/a.bin")}},
      {"a part whose declared size is one short",
       Hwpx({{.name = "Contents/x.bin", .data = exe, .uncompressed_size = exe.size() - 1}}),
       Container::kHwpx,
       {Unopened("Contents/x.bin", kWhySize), HiddenExecutable("Contents/x.bin")}},
      {"a package that does not parse",
       BuildHwp({{u"BinData", u"BIN0001.OLE",
                  testing::PrefixedCompoundFile(
                      BuildCompoundFile({{u"", u"\x01Ole10Native", cut_package}}))}}),
       Container::kHwp,
       {kHeader, Unopened(Path({object, "Ole10Native"}), kWhyPackage)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    // What the package checks say of a packaged executable besides comes on top.
    EXPECT_THAT(Compact(result.findings), ::testing::IsSupersetOf(row.deep));
    EXPECT_EQ(std::count_if(result.findings.begin(), result.findings.end(),
                            [](const auto& f) { return f.RiskLevel == "WARNING"; }),
              std::count_if(row.deep.begin(), row.deep.end(),
                            [](const Seen& f) { return f.level == "WARNING"; }));
  }
}

TEST(DeepUnopened, DefaultWalkCountsThePartsItDrops) {
  const Bytes bytes =
      Hwpx({{.name = "BinData/a.exe", .data = Executable(), .crc32 = 7},
            {.name = "BinData/b.bin", .data = Executable(), .uncompressed_size = 10}});
  const scan::MemoryFile file(bytes);
  const scan::ScanResult result = scan::ScanHWPX(file);
  EXPECT_TRUE(result.findings.empty());
  EXPECT_EQ(result.unread.count, 2u);
  EXPECT_EQ(result.unread.first, "BinData/a.exe");
  EXPECT_EQ(result.unread.why, "CRC-32 mismatch");
}

TEST(DeepUnopened, PackageInsideHeldContainersIsOpenedOrSaid) {
  // Two containers around the package hold most of the room. A package in the mini stream must be
  // copied out and finds no room: a finding says so. One in adjacent regular sectors is read
  // where it lies and opened; so is either with the room to spare.
  for (const std::size_t size : {std::size_t{3000}, std::size_t{6000}}) {
    SCOPED_TRACE(size);
    const Bytes inner = BuildCompoundFile({{u"", u"\x01Ole10Native", Package(size)}});
    const Bytes outer = BuildCompoundFile({{u"", u"Inner", inner}});
    const Bytes document =
        BuildHwp({{u"BinData", u"BIN0001.OLE", testing::PrefixedCompoundFile(outer)}});
    const std::string package = Path({"BIN0001.OLE", "Inner", "Ole10Native"});
    const Seen opened = HiddenExecutable(Path({package, kPackaged}));

    Limits tight;
    tight.container_cap = outer.size();
    const auto squeezed = Compact(Deep(document, Container::kHwp, tight).findings);
    const auto roomy = Compact(Deep(document, Container::kHwp).findings);
    EXPECT_THAT(roomy, ::testing::Contains(opened));
    if (size < 4096) {
      EXPECT_THAT(squeezed,
                  ::testing::Contains(Unopened(package, HeldRoomWhy(2 * tight.container_cap))));
      EXPECT_THAT(squeezed, ::testing::Not(::testing::Contains(opened)));
    } else {
      EXPECT_EQ(squeezed, roomy);
    }
  }
}

TEST(DeepUnopened, NestedArchivesShareOneCountOfEntries) {
  std::vector<ZipEntrySpec> many;
  for (int i = 0; i < 12; ++i) {
    many.push_back({.name = "e" + std::to_string(i), .data = ToBytes("x"), .method = 0});
  }
  const Bytes inner = testing::WriteZip(many).bytes;
  const Bytes bytes = Hwpx({{.name = "Contents/a.zip", .data = inner, .method = 0},
                            {.name = "Contents/b.zip", .data = inner, .method = 0}});
  Limits limits;
  limits.nested_zip_entries = 20;  // the first archive fits, the second does not
  const auto findings = Compact(Deep(bytes, Container::kHwpx, limits).findings);
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.back(), Unopened("Contents/b.zip", EntryLimitWhy(20)));
  EXPECT_EQ(std::count_if(findings.begin(), findings.end(),
                          [](const Seen& s) { return s.level == "WARNING"; }),
            1);
}

TEST(DeepUnopened, DeadlinePassedStopsThePass) {
  Limits limits;
  limits.deadline = std::chrono::steady_clock::now();
  const Bytes document = BuildHwp({{u"BodyText", u"Section0", Bytes(100, 'a')}});
  const auto findings = Compact(Deep(document, Container::kHwp, limits).findings);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1].reason, UnopenedReason(kWhyTimeout));
}

TEST(DeepUnopened, LongLabelsAreCutBeforeTheyAreQuoted) {
  EXPECT_EQ(QuotedName(std::string(300, 'a')), std::string(256, 'a') + "\u2026 (300 bytes)");
  EXPECT_EQ(QuotedName(std::string(256, 'a')), std::string(256, 'a'));

  const std::string label(15'000, '\x01');
  const Bytes object = testing::PrefixedCompoundFile(BuildCompoundFile(
      {{u"", u"\x01Ole10Native", testing::OlePackage(label + ".exe", "C:\\a", Executable())}}));
  const DeepResult result = Deep(BuildHwp({{u"BinData", u"BIN0001.OLE", object}}), Container::kHwp);
  const std::string package = Path({"BIN0001.OLE", "Ole10Native"});
  bool judged = false;
  for (const auto& f : result.findings) {
    EXPECT_LT(f.StreamName.size() + f.Reason.size(), 2048u) << f.StreamName;
    // Judged under its whole name all the same: the executable's extension is not cut away.
    if (f.StreamName.starts_with(package + std::string(kPathSeparator)) &&
        f.Reason == kHiddenExecutable) {
      judged = true;
      EXPECT_TRUE(f.StreamName.ends_with(" bytes)")) << f.StreamName;
    }
  }
  EXPECT_TRUE(judged);
}

// DocInfo with one BIN_DATA record of an OLE storage: ID 1, compression bits as given.
Bytes DocInfo(std::uint16_t compression_bits) {
  const std::uint16_t properties = static_cast<std::uint16_t>(2 | compression_bits);
  return testing::HwpRecord(
      0x12, 0,
      {static_cast<std::uint8_t>(properties), static_cast<std::uint8_t>(properties >> 8), 1, 0});
}

TEST(DeepUnopened, BinDataRecordsWinOverTheHeaderFlag) {
  const Bytes object =
      testing::PrefixedCompoundFile(BuildCompoundFile({{u"", u"\x01Ole10Native", Package()}}));
  const std::string packaged = Path({"BIN0001.OLE", "Ole10Native", kPackaged});
  struct Case {
    const char* name;
    std::uint32_t header;  // FileHeader properties
    std::uint16_t record;  // the record's compression bits
    bool deflated;         // how the object is stored
  };
  const Case cases[] = {
      {"raw in a compressed document, as its record asks", 1, 0x20, false},
      {"compressed in a raw document, as its record asks", 0, 0x10, true},
      {"raw in a compressed document, its record silent", 1, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool compressed = (c.header & 1) != 0;
    const Bytes doc_info = DocInfo(c.record);
    const Bytes document = BuildCompoundFile(
        {{u"", u"FileHeader", testing::HwpFileHeader(0x05000300, c.header)},
         {u"", u"DocInfo", compressed ? testing::RawDeflate(doc_info) : doc_info},
         {u"BinData", u"BIN0001.OLE", c.deflated ? testing::RawDeflate(object) : object}});
    const auto findings = Compact(Deep(document, Container::kHwp).findings);
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.back(), HiddenExecutable(packaged));
  }
}

}  // namespace
}  // namespace kestrel::deep
