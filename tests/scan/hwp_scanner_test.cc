// ScanHWP over compound files built in code: which entries reach the detector, under which names,
// in which order, and that reusing identical streams changes nothing but the work.
#include "scan/hwp_scanner.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "scan/cfb_reader.h"
#include "scan/scan.h"
#include "support/cfb_writer.h"
#include "support/counting_file.h"
#include "support/deflate_bits.h"
#include "support/test_files.h"

namespace kestrel::scan {
namespace {

using testing::Bytes;
using testing::CfbEntry;
using testing::CfbFile;
using testing::CfbRoot;
using testing::CfbStorage;
using testing::CfbStream;
using testing::WriteCfb;
constexpr std::uint32_t NS = cfb::kNoStream;

// A hidden executable: the detector's first rule reports it whatever the name, with the hex of
// the first 16 bytes, so the excerpt tells which bytes arrived.
Bytes Executable(char tag, std::size_t size = 100) {
  Bytes b(size, static_cast<std::uint8_t>(tag));
  b[0] = 'M';
  b[1] = 'Z';
  return b;
}

// "name@first three bytes" of each finding, in order; or the error text.
std::string Scan(const Bytes& bytes, const HwpScanOptions& options = {}) {
  MemoryFile file(bytes);
  const ScanResult r = ScanHWP(file, options);
  if (r.error) {
    EXPECT_TRUE(r.findings.empty());
    return "error: " + r.error->message();
  }
  std::string s;
  for (const auto& f : r.findings) s += f.StreamName + "@" + f.HexDump.substr(0, 6) + " ";
  return s;
}

// The same scan with and without reuse of identical streams must agree.
std::string ScanBothWays(const Bytes& bytes) {
  HwpScanOptions off;
  off.reuse_identical_streams = false;
  const std::string with = Scan(bytes);
  EXPECT_EQ(with, Scan(bytes, off));
  return with;
}

TEST(HwpScanner, OpeningFailureIsTheResult) {
  Bytes pdf(600, ' ');
  const std::string head = "%PDF-1.4";
  std::copy(head.begin(), head.end(), pdf.begin());
  EXPECT_EQ(Scan(pdf), "error: cfb: bad signature; 3759996809423114277");
  EXPECT_EQ(Scan(Bytes{'a', 'b'}), "error: cfb: EOF; 0");
  // The one-argument form is the same scan.
  MemoryFile file(pdf);
  const ScanResult r = ScanHWP(file);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "cfb: bad signature; 3759996809423114277");
  EXPECT_TRUE(r.findings.empty());
}

TEST(HwpScanner, RootAloneGivesNothing) {
  const CfbFile f = WriteCfb({CfbRoot()});
  MemoryFile file(f.bytes);
  const ScanResult r = ScanHWP(file);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.findings.empty());
}

TEST(HwpScanner, WalkOrderAndOwnNames) {
  // Root -> BinData (storage) with FileHeader on its left and Scripts on its right.
  const std::vector<CfbEntry> entries = {
      CfbRoot(2),
      CfbStream(u"FileHeader", Executable('f')),
      CfbStorage(u"BinData", 4, 1, 3),
      CfbStorage(u"Scripts", 5, NS, 6),
      CfbStream(u"BIN0001.exe", Executable('b')),
      CfbStream(u"DefaultJScript", Executable('d', 5000)),
      CfbStream(u"\u0005HwpSummaryInformation", Executable('s')),
  };
  EXPECT_EQ(ScanBothWays(WriteCfb(entries).bytes),
            "FileHeader@4d5a66 BIN0001.exe@4d5a62 DefaultJScript@4d5a64 "
            "HwpSummaryInformation@4d5a73 ");
}

TEST(HwpScanner, FirstElementOfTheWalkIsNeverVisited) {
  // Root with a left sibling: the walk begins with that sibling, which is left out.
  std::vector<CfbEntry> entries = {CfbRoot(2), CfbStream(u"Left", Executable('l')),
                                   CfbStream(u"Child", Executable('c'))};
  entries[0].left = 1;
  EXPECT_EQ(ScanBothWays(WriteCfb(entries).bytes), "Child@4d5a63 ");
  // With a subtree on the left, the first entry of that subtree in walk order is left out.
  entries.push_back(CfbStream(u"Deeper", Executable('e')));
  entries[1].left = 3;
  EXPECT_EQ(ScanBothWays(WriteCfb(entries).bytes), "Left@4d5a6c Child@4d5a63 ");
}

TEST(HwpScanner, EntryLinkedTwiceIsDeliveredOnce) {
  // Five visits need five directory slots: "Spare" makes a second directory sector.
  const std::vector<CfbEntry> entries = {CfbRoot(1), CfbStorage(u"A", 3, NS, 2),
                                         CfbStorage(u"B", 3), CfbStream(u"Twice", Executable('t')),
                                         CfbStream(u"Spare", Executable('s'))};
  CfbFile f = WriteCfb(entries);
  MemoryFile file(f.bytes);
  Result<cfb::Reader> reader = cfb::Reader::Open(file);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->walk_list(), (std::vector<std::uint32_t>{0, 1, 3, 2, 3}));
  EXPECT_EQ(ScanBothWays(f.bytes), "Twice@4d5a74 ");
}

TEST(HwpScanner, EntriesSharingBytesAreJudgedUnderTheirOwnNames) {
  // Three entries over the very same bytes: plain text is nothing as "Section0" but a
  // non-standard image as "BIN0001.png"; the twin executable is reported under both names.
  Bytes text(300, 'a');
  std::vector<CfbEntry> entries = {
      CfbRoot(1), CfbStream(u"Section0", text, NS, 2), CfbStream(u"BIN0001.png", text, NS, 3),
      CfbStream(u"One", Executable('o', 5000), NS, 4), CfbStream(u"Two", Executable('x', 5000))};
  CfbFile f = WriteCfb(entries);
  f.SetEntry32(2, testing::kCfbStartingSectorField, f.starts[1]);
  f.SetEntry32(4, testing::kCfbStartingSectorField, f.starts[3]);
  EXPECT_EQ(ScanBothWays(f.bytes), "BIN0001.png@616161 One@4d5a6f Two@4d5a6f ");
}

TEST(HwpScanner, NameLengthsOutsideFourToSixtyFourGiveEmptyNames) {
  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Short", Executable('a'), NS, 2),
                                   CfbStream(std::u16string(32, u'L'), Executable('b'), NS, 3),
                                   CfbStream(u"Fine", Executable('c'))};
  entries[1].name_length = 2;  // the 32 units of entries[2] give 66 with the terminator
  EXPECT_EQ(ScanBothWays(WriteCfb(entries).bytes), "@4d5a61 @4d5a62 Fine@4d5a63 ");
}

TEST(HwpScanner, UnreadableEntriesAreSkippedAndTheWalkGoesOn) {
  const std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Small", Executable('s'), NS, 2),
                                         CfbStream(u"Broken", Executable('b', 5000), NS, 3),
                                         CfbStream(u"Large", Executable('l', 5000), NS, 4),
                                         CfbStream(u"empty.png", {})};
  {
    SCOPED_TRACE("no mini stream: the small stream is skipped");
    testing::CfbOptions o;
    o.mini_stream = false;
    CfbFile f = WriteCfb(entries, o);
    f.SetFat(f.starts[2], cfb::kEndOfChain);
    EXPECT_EQ(ScanBothWays(f.bytes), "Large@4d5a6c ");
  }
  {
    SCOPED_TRACE("chain ends early: that stream is skipped");
    CfbFile f = WriteCfb(entries);
    f.SetFat(f.starts[2], cfb::kEndOfChain);
    // An empty stream never reaches the detector, which would call an empty .png non-standard.
    EXPECT_EQ(ScanBothWays(f.bytes), "Small@4d5a73 Large@4d5a6c ");
  }
}

TEST(HwpScanner, StreamSizes) {
  const std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Odd", Executable('o', 5000))};
  struct Case {
    const char* name;
    std::uint16_t major;
    std::uint64_t size_field;
    const char* expected;
  };
  const Case cases[] = {
      {"version 3, junk in the high half", 3, 0xDEADBEEF00001388, "Odd@4d5a6f "},
      {"version 4, negative", 4, 0xDEADBEEF00001388, ""},
      {"version 4, beyond the file", 4, 0x0000000100001388, ""},
      {"version 3, beyond the file", 3, 0x00000000FFFFFFFF, ""},
      {"version 3, shorter than stored", 3, 4200, "Odd@4d5a6f "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CfbOptions o;
    o.major_version = c.major;
    CfbFile f = WriteCfb(entries, o);
    f.SetEntry64(1, testing::kCfbStreamSizeField, c.size_field);
    EXPECT_EQ(ScanBothWays(f.bytes), c.expected);
  }
}

TEST(HwpScanner, SizesUpToTheFileSizeAreRead) {
  // A chain that loops can deliver more bytes than it holds; a size up to the file's size is
  // read that way, a larger one is skipped before anything is allocated.
  CfbFile f = WriteCfb({CfbRoot(1), CfbStream(u"Loop", Executable('p', 5000))});
  f.SetFat(f.starts[1] + 1, f.starts[1]);
  f.SetEntry64(1, testing::kCfbStreamSizeField, f.bytes.size());
  EXPECT_EQ(ScanBothWays(f.bytes), "Loop@4d5a70 ");
  f.SetEntry64(1, testing::kCfbStreamSizeField, f.bytes.size() + 1);
  EXPECT_EQ(ScanBothWays(f.bytes), "");
}

using testing::CountingFile;

// ScanHWP with the reuse of shared streams on and off: the findings must be the same, and the
// reads of the file tell the work apart.
struct Counted {
  ScanResult reused;
  int reads_with = 0;
  int reads_without = 0;
  std::uint64_t bytes_with = 0;
  std::uint64_t bytes_without = 0;
};
void ScanCountingBothWays(const Bytes& bytes, Counted& out) {
  HwpScanOptions off;
  off.reuse_identical_streams = false;
  CountingFile with_reuse(bytes);
  CountingFile without_reuse(bytes);
  out.reused = ScanHWP(with_reuse, HwpScanOptions{});
  const ScanResult plain = ScanHWP(without_reuse, off);
  ASSERT_FALSE(out.reused.error) << out.reused.error->message();
  ASSERT_FALSE(plain.error) << plain.error->message();
  EXPECT_EQ(out.reused.findings, plain.findings);
  out.reads_with = with_reuse.reads;
  out.reads_without = without_reuse.reads;
  out.bytes_with = with_reuse.bytes_read;
  out.bytes_without = without_reuse.bytes_read;
}

std::u16string Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Writes the entries with every one after the root the right sibling of the one before.
CfbFile WriteListed(std::vector<CfbEntry> entries) {
  for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
    entries[i].right = static_cast<std::uint32_t>(i + 1);
  }
  return WriteCfb(entries);
}

TEST(HwpScanner, ReuseOfIdenticalStreamsChangesOnlyTheWork) {
  // Four stored streams, and many more entries that point at their sectors with the same or
  // other sizes (a smaller size turns a regular stream into a mini one: other bytes), under names
  // that the detector judges differently. Some entries occur twice in the walk.
  std::mt19937 rng(7);
  Bytes noise(6000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  Bytes eps(200, ' ');
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0";
  std::copy(ps.begin(), ps.end(), eps.begin());
  const std::vector<Bytes> stored = {Executable('m'), noise, eps, Bytes(5000, 't')};
  const std::pair<std::string, std::string> names[] = {{"BIN", ".png"},  {"Section", ""},
                                                       {"lib", ".dll"},  {"x", ".eps"},
                                                       {"PrvImage", ""}, {"s", ""}};

  std::vector<CfbEntry> entries = {CfbRoot(1)};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    entries.push_back(CfbStream(Utf16("Stored" + std::to_string(i)), stored[i]));
  }
  const auto first_alias = static_cast<std::uint32_t>(entries.size());
  for (int k = 0; k < 48; ++k) {
    const auto& [prefix, suffix] = names[k % 6];
    CfbEntry e = CfbStream(Utf16(prefix + std::to_string(k) + suffix), {});
    e.size = k % 7 == 3 ? 64 : stored[static_cast<std::size_t>(k) % stored.size()].size();
    entries.push_back(e);
  }
  // The stored streams and aliases 0..39 are right siblings of each other, then come the
  // storages "Twice" and "Again", which both hold aliases 40..47: those are walked twice.
  const std::uint32_t last = first_alias + 47;
  const std::uint32_t twice = last + 1;
  for (std::uint32_t i = 1; i < last; ++i) entries[i].right = i + 1;
  entries[first_alias + 39].right = twice;
  entries.push_back(CfbStorage(u"Twice", first_alias + 40, NS, twice + 1));
  entries.push_back(CfbStorage(u"Again", first_alias + 40));
  // 63 visits need as many directory slots.
  entries.resize(64, CfbEntry{u"", 0, NS, NS, NS, {}, {}, {}, {}});

  CfbFile f = WriteCfb(entries);
  for (int k = 0; k < 48; ++k) {
    const std::uint32_t position = first_alias + static_cast<std::uint32_t>(k);
    const std::uint32_t start =
        k % 11 == 10 ? cfb::kEndOfChain : f.starts[static_cast<std::size_t>(1 + k % 4)];
    f.SetEntry32(position, testing::kCfbStartingSectorField, start);
  }

  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  const ScanResult& a = both.reused;
  EXPECT_GT(a.findings.size(), 20u);
  std::set<std::string> levels;
  for (const auto& finding : a.findings) levels.insert(finding.RiskLevel);
  EXPECT_EQ(levels, (std::set<std::string>{"CRITICAL", "WARNING", "INFO"}));
  EXPECT_LT(both.reads_with, both.reads_without);
}

// Streams that start at one sector with many sizes read prefixes of one chain: each gets the
// finding of its own prefix, around the points where the finding changes (the end of an inflated
// executable, a link word, a script marker), and a size beyond what the chain holds is skipped.
TEST(HwpScanner, StreamsOfOneChainWithManySizes) {
  std::mt19937 rng(11);
  Bytes noise(5000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  noise[0] = 'M';
  noise[1] = 'Z';
  Bytes regular = testing::ZlibCompress(noise);
  const std::size_t stream_end = regular.size();
  regular.resize(9000, 'r');
  Bytes mini(3000, 't');
  const std::string link = "cmd:";
  const std::string marker = "JScript";
  std::copy(link.begin(), link.end(), mini.begin() + 1000);
  std::copy(marker.begin(), marker.end(), mini.begin() + 2000);

  std::vector<std::uint64_t> regular_sizes = {4096, 8999, 9000, 9216, 9217, 20000};
  for (std::uint64_t k = stream_end - 3; k <= stream_end + 3; ++k) regular_sizes.push_back(k);
  std::vector<std::uint64_t> mini_sizes = {1, 63, 64, 65, 3000, 3008, 3009, 4000};
  for (std::uint64_t k = 1002; k <= 1005; ++k) mini_sizes.push_back(k);
  for (std::uint64_t k = 2005; k <= 2008; ++k) mini_sizes.push_back(k);

  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Regular", regular),
                                   CfbStream(u"Mini", mini)};
  struct Alias {
    std::size_t stored;  // entry whose start it shares
    std::uint64_t size;
  };
  std::vector<Alias> aliases;
  for (std::uint64_t size : regular_sizes) aliases.push_back({1, size});
  for (std::uint64_t size : mini_sizes) aliases.push_back({2, size});
  // A mini-sized stream at the regular stream's start number reads other bytes.
  aliases.push_back({1, 1004});
  for (std::size_t k = 0; k < aliases.size(); ++k) {
    CfbEntry e = CfbStream(Utf16("Section" + std::to_string(k)), {});
    e.size = aliases[k].size;
    entries.push_back(e);
  }
  CfbFile f = WriteListed(entries);
  for (std::size_t k = 0; k < aliases.size(); ++k) {
    f.SetEntry32(static_cast<std::uint32_t>(3 + k), testing::kCfbStartingSectorField,
                 f.starts[aliases[k].stored]);
  }

  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  const ScanResult& a = both.reused;
  std::set<std::string> reasons;
  std::set<std::string> names;
  for (const auto& finding : a.findings) {
    reasons.insert(finding.Reason);
    names.insert(finding.StreamName);
  }
  EXPECT_EQ(reasons, (std::set<std::string>{"압축 해제된 데이터 내부에서 실행 파일 발견",
                                            "스크립트 실행 코드 패턴 발견",
                                            "악성 링크/커맨드 패턴 발견 (cmd:)"}));
  // Too short to hold the whole zlib stream, the link word or the marker: no finding.
  EXPECT_FALSE(names.contains("Section0"));
  EXPECT_FALSE(names.contains("Section" + std::to_string(regular_sizes.size() + 9)));
  EXPECT_LT(both.reads_with, both.reads_without);
}

// Streams that start at different sectors of one chain read shifted runs of its bytes. The chain
// loops back into itself and passes through a sector beyond the end of the file: a stream whose
// bytes need that sector is skipped, one that starts after it is read. Each stream gets the finding
// of its own bytes.
TEST(HwpScanner, StreamsThatStartInsideAnotherStreamsChain) {
  std::mt19937 rng(5);
  Bytes chain(20 * 512);
  for (auto& b : chain) b = static_cast<std::uint8_t>(rng());
  auto put = [&](std::size_t at, const Bytes& what) {
    std::copy(what.begin(), what.end(), chain.begin() + static_cast<std::ptrdiff_t>(at));
  };
  Bytes mz(300, 'm');
  mz[0] = 'M';
  mz[1] = 'Z';
  put(0, testing::ZlibCompress(mz));
  put(8 * 512 + 100, testing::ToBytes("cmd:"));
  put(12 * 512 + 7, testing::ToBytes("JScript"));
  put(15 * 512, testing::ToBytes("%!PS"));
  put(17 * 512, testing::ToBytes("MZ"));

  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Chain", chain)};
  struct Alias {
    int sector;  // index in the chain, or -1 for the sector beyond the file
    std::uint64_t size;
  };
  std::vector<Alias> aliases;
  for (int k = 0; k < 20; ++k) {
    for (std::uint64_t size : {4096u, 4700u, 5000u, 6000u, 9000u}) aliases.push_back({k, size});
  }
  aliases.push_back({-1, 4096});
  for (std::size_t k = 0; k < aliases.size(); ++k) {
    CfbEntry e = CfbStream(Utf16("Section" + std::to_string(k)), {});
    e.size = aliases[k].size;
    entries.push_back(e);
  }
  CfbFile f = WriteListed(entries);
  const std::uint32_t first = f.starts[1];
  const std::uint32_t beyond = 120;
  ASSERT_GT(f.SectorOffset(beyond), f.bytes.size());
  f.SetFat(first + 19, first + 10);  // the last sector loops back
  f.SetFat(first + 9, beyond);       // and the tenth goes out of the file and comes back
  f.SetFat(beyond, first + 10);
  for (std::size_t k = 0; k < aliases.size(); ++k) {
    const std::uint32_t start =
        aliases[k].sector < 0 ? beyond : first + static_cast<std::uint32_t>(aliases[k].sector);
    f.SetEntry32(static_cast<std::uint32_t>(2 + k), testing::kCfbStartingSectorField, start);
  }

  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  const ScanResult& a = both.reused;
  std::set<std::string> reasons;
  std::map<std::string, std::string> by_name;
  for (const auto& finding : a.findings) {
    reasons.insert(finding.Reason);
    by_name[finding.StreamName] = finding.Reason;
  }
  EXPECT_EQ(reasons, (std::set<std::string>{"압축 해제된 데이터 내부에서 실행 파일 발견",
                                            "스크립트 실행 코드 패턴 발견",
                                            "악성 링크/커맨드 패턴 발견 (cmd:)",
                                            "EPS(PostScript) 취약점 벡터 발견",
                                            "실행 파일(PE/DLL - MZ Header) 은닉 발견"}));
  // From the first sector, 5,000 bytes end before the sector beyond the file; 6,000 need it.
  EXPECT_EQ(by_name["Section2"], "압축 해제된 데이터 내부에서 실행 파일 발견");
  EXPECT_EQ(by_name.count("Section3"), 0u);
  // From the second sector, 4,096 bytes hold the link word at 4,196 of the chain.
  EXPECT_EQ(by_name["Section5"], "악성 링크/커맨드 패턴 발견 (cmd:)");
  // The stream that starts beyond the file.
  EXPECT_EQ(by_name.count("Section" + std::to_string(aliases.size() - 1)), 0u);
  EXPECT_LT(both.reads_with, both.reads_without);
}

// Chains that run into one another: the sectors of one stored stream relinked at random, so that
// chains join each other at any sector, loop, end, or pass through a sector beyond the file, and
// many streams that start at random sectors with random sizes. Words, markers, "MZ" and a zlib
// stream are cut where one sector ends and the next begins. Each stream gets the finding of its
// own bytes, as when it is read alone.
TEST(HwpScanner, ChainsThatRunIntoEachOther) {
  constexpr std::uint32_t kSectors = 64;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Bytes chain(kSectors * 512);
    for (auto& b : chain) b = static_cast<std::uint8_t>(rng());
    auto put = [&](std::size_t at, const Bytes& what) {
      std::copy(what.begin(), what.end(), chain.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const char* words[] = {"JScript", "powershell:", "cmd:", "file://", "Javascript"};
    for (std::uint32_t k = 1; k < kSectors; k += 3) {
      const std::string word = words[k % 5];
      put(k * 512 - 1 - static_cast<std::size_t>(rng() % (word.size() - 1)),
          testing::ToBytes(word));
    }
    Bytes mz(700, 'm');
    mz[0] = 'M';
    mz[1] = 'Z';
    put(5 * 512, testing::ZlibCompress(mz, 0));
    put(9 * 512, testing::ToBytes("MZ"));
    put(13 * 512, testing::ToBytes("%!PS"));

    std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Chain", chain)};
    const std::pair<std::string, std::string> names[] = {
        {"s", ""}, {"BIN", ".png"}, {"lib", ".dll"}};
    constexpr int kStreams = 120;
    for (int k = 0; k < kStreams; ++k) {
      const auto& [prefix, suffix] = names[k % 3];
      CfbEntry e = CfbStream(Utf16(prefix + std::to_string(k) + suffix), {});
      e.size = k % 4 == 0 ? 4096 + 512 * (rng() % 40) - rng() % 2 : 4096 + rng() % 30000;
      entries.push_back(e);
    }
    CfbFile f = WriteListed(entries);
    const std::uint32_t first = f.starts[1];
    const std::uint32_t beyond = 4000;
    ASSERT_GT(f.SectorOffset(beyond), f.bytes.size());
    for (std::uint32_t k = 0; k < kSectors; ++k) {
      const auto pick = rng() % 40;
      const std::uint32_t next = pick == 0   ? testing::kCfbEndOfChain
                                 : pick == 1 ? beyond + k
                                             : first + static_cast<std::uint32_t>(rng() % kSectors);
      f.SetFat(first + k, next);
    }
    for (int k = 0; k < kStreams; ++k) {
      const std::uint32_t start = k % 17 == 0
                                      ? beyond + static_cast<std::uint32_t>(k)
                                      : first + static_cast<std::uint32_t>(rng() % kSectors);
      f.SetEntry32(static_cast<std::uint32_t>(2 + k), testing::kCfbStartingSectorField, start);
    }
    Counted both;
    ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
    EXPECT_GT(both.reused.findings.size(), 10u);
  }
}

// Streams that each have a sector of their own and then run into one loop of shared sectors: the
// shared sectors are read once, not once per stream.
TEST(HwpScanner, StreamsWithHeadsOfTheirOwnOnOneLoop) {
  std::mt19937 rng(21);
  Bytes chain(48 * 512);
  for (auto& b : chain) b = static_cast<std::uint8_t>(rng());
  const Bytes link = testing::ToBytes("vbscript:");
  std::copy(link.begin(), link.end(), chain.begin() + 40 * 512 - 4);  // across the loop's seam
  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Chain", chain)};
  constexpr std::uint32_t kHeads = 32;
  for (std::uint32_t k = 0; k < kHeads; ++k) {
    CfbEntry e = CfbStream(Utf16("h" + std::to_string(k)), {});
    e.size = 4096 + 997 * k;
    entries.push_back(e);
  }
  CfbFile f = WriteListed(entries);
  const std::uint32_t first = f.starts[1];
  // Sectors 32 to 47 of the chain loop; each of the first 32 leads into the loop.
  for (std::uint32_t k = 0; k < kHeads; ++k) f.SetFat(first + k, first + 32 + k % 16);
  f.SetFat(first + 47, first + 32);
  for (std::uint32_t k = 0; k < kHeads; ++k) {
    f.SetEntry32(2 + k, testing::kCfbStartingSectorField, first + k);
  }
  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  EXPECT_GT(both.reused.findings.size(), kHeads / 2);
  // The 16 shared sectors and 32 heads, and the file's header, FAT and directory.
  EXPECT_LT(both.bytes_with, 64u * 512);
  EXPECT_GT(both.bytes_without, 8 * both.bytes_with);
}

// Raw Deflate of `data` as it follows `history`: its matches may reach back into it.
Bytes RawDeflateAfter(const Bytes& history, const Bytes& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  deflateSetDictionary(&zs, history.data(), static_cast<uInt>(history.size()));
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return ret == Z_STREAM_END ? out : Bytes{};
}

// A zlib stream at every sector of a group: a stored block of "MZ" and random bytes that runs to
// the group's end, where one Deflate stream first copies 20,000 bytes from before it, then
// inflates past the cap. Streams that start at every third sector with several sizes meet there,
// with as much history as lies between their start and the group's end: those with less than the
// copy reaches back fail. Each gets the finding of its own bytes, as when it is read alone.
TEST(HwpScanner, ZlibStreamsAtEverySectorMeetInOneTail) {
  constexpr std::size_t kGroup = 48;
  std::mt19937 rng(9);
  Bytes chain(kGroup * 512);
  for (auto& b : chain) b = static_cast<std::uint8_t>(rng());
  for (std::size_t j = 0; j < kGroup; ++j) {
    const auto length = static_cast<unsigned>((kGroup - j) * 512 - 7);
    const std::uint8_t head[] = {0x78,
                                 0x01,
                                 0x00,
                                 static_cast<std::uint8_t>(length),
                                 static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(~length),
                                 static_cast<std::uint8_t>(~length >> 8),
                                 'M',
                                 'Z'};
    std::copy(std::begin(head), std::end(head),
              chain.begin() + static_cast<std::ptrdiff_t>(j * 512));
  }
  const Bytes stored(chain.begin() + 7, chain.end());
  Bytes plain(stored.end() - 20000, stored.end());
  plain.resize(plain.size() + 10'485'760, 0);
  const Bytes tail = RawDeflateAfter(stored, plain);
  ASSERT_FALSE(tail.empty());
  chain.insert(chain.end(), tail.begin(), tail.end());

  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Chain", chain)};
  std::vector<std::uint32_t> starts;
  for (std::size_t j = 0; j < kGroup; j += 3) {
    const std::size_t whole = chain.size() - j * 512;
    for (std::size_t size : {whole, whole - 1, whole - tail.size() / 2}) {
      CfbEntry e = CfbStream(Utf16("BIN" + std::to_string(entries.size()) + ".bin"), {});
      e.size = size;
      entries.push_back(e);
      starts.push_back(static_cast<std::uint32_t>(j));
    }
  }
  CfbFile f = WriteListed(entries);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    f.SetEntry32(static_cast<std::uint32_t>(2 + k), testing::kCfbStartingSectorField,
                 f.starts[1] + starts[k]);
  }
  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  // The first stream of the group, in full, inflates an executable; one that starts 20,000 bytes
  // or less before the tail does not, nor one cut inside the tail.
  std::map<std::string, std::string> by_name;
  for (const auto& finding : both.reused.findings) by_name[finding.StreamName] = finding.Reason;
  EXPECT_EQ(by_name["BIN2.bin"], "압축 해제된 데이터 내부에서 실행 파일 발견");
  EXPECT_EQ(by_name["BIN3.bin"], "압축 해제된 데이터 내부에서 실행 파일 발견");
  EXPECT_NE(by_name["BIN4.bin"], "압축 해제된 데이터 내부에서 실행 파일 발견");
  const std::string late = "BIN" + std::to_string(2 + 3 * 15) + ".bin";  // sector 45
  EXPECT_NE(by_name[late], "압축 해제된 데이터 내부에서 실행 파일 발견");
}

// Zlib streams over chains that loop, every sector a looping zlib sector: a sector onto itself,
// and heads of their own on a cycle of three, with sizes on either side of where the stream
// reaches the cap. Each gets the finding of its own bytes, as when it is read alone.
TEST(HwpScanner, ZlibStreamsOverChainsThatLoop) {
  const Bytes sector = testing::LoopingZlibSector();
  constexpr std::uint32_t kHeads = 6;
  Bytes chain;
  for (std::uint32_t i = 0; i < 4 + kHeads; ++i)
    chain.insert(chain.end(), sector.begin(), sector.end());
  std::mt19937 rng(31);
  Bytes pad(100 * 1024);  // so that the file holds the streams' sizes
  for (auto& b : pad) b = static_cast<std::uint8_t>(rng());
  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"Chain", chain), CfbStream(u"Pad", pad)};
  // The least size whose bytes, the sector over and over, reach the cap.
  Bytes repeated;
  while (repeated.size() < 100000) repeated.insert(repeated.end(), sector.begin(), sector.end());
  const auto inflates = [&](std::size_t n) {
    const auto finding = detect::CheckStreamContent("x.bin", std::span(repeated).first(n));
    return finding && finding->Reason == "압축 해제된 데이터 내부에서 실행 파일 발견";
  };
  std::size_t low = 0;
  std::size_t decision = repeated.size();
  ASSERT_TRUE(inflates(decision));
  while (decision - low > 1) {
    const std::size_t mid = low + (decision - low) / 2;
    (inflates(mid) ? decision : low) = mid;
  }
  std::vector<std::uint64_t> sizes = {100000, 60000, 4096};
  for (std::size_t d = decision - 2; d <= decision + 2; ++d) sizes.push_back(d);
  std::vector<std::uint32_t> starts;
  for (const std::uint32_t start : {0u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    for (const std::uint64_t size : sizes) {
      CfbEntry e = CfbStream(Utf16("BIN" + std::to_string(entries.size()) + ".bin"), {});
      e.size = size;
      entries.push_back(e);
      starts.push_back(start);
    }
  }
  CfbFile f = WriteListed(entries);
  const std::uint32_t first = f.starts[1];
  f.SetFat(first, first);
  for (std::uint32_t i = 1; i <= 3; ++i) f.SetFat(first + i, first + 1 + i % 3);
  for (std::uint32_t k = 0; k < kHeads; ++k) f.SetFat(first + 4 + k, first + 1 + k % 3);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    f.SetEntry32(static_cast<std::uint32_t>(3 + k), testing::kCfbStartingSectorField,
                 first + starts[k]);
  }
  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  // 100,000 bytes reach the cap (about 68 KB do), 60,000 end inside the stream, and so do the
  // sizes short of the least that reaches it.
  std::map<std::string, std::string> by_name;
  for (const auto& finding : both.reused.findings) by_name[finding.StreamName] = finding.Reason;
  for (std::size_t k = 0; k < starts.size(); k += sizes.size()) {
    EXPECT_EQ(by_name["BIN" + std::to_string(3 + k) + ".bin"],
              "압축 해제된 데이터 내부에서 실행 파일 발견");
    EXPECT_NE(by_name["BIN" + std::to_string(4 + k) + ".bin"],
              "압축 해제된 데이터 내부에서 실행 파일 발견");
    EXPECT_NE(by_name["BIN" + std::to_string(7 + k) + ".bin"],
              "압축 해제된 데이터 내부에서 실행 파일 발견");
    EXPECT_EQ(by_name["BIN" + std::to_string(8 + k) + ".bin"],
              "압축 해제된 데이터 내부에서 실행 파일 발견");
  }
}

// Streams longer than the part in which they are read: markers across the edges of parts, a
// chain that breaks or leaves the file after the first parts (the stream yields nothing, however
// alarming its first parts), and a family of two sizes that reuse reads at once.
TEST(HwpScanner, LongStreamsAreAnalysedAPartAtATime) {
  const std::size_t part = kHwpReadPart;
  Bytes text(3 * part + 1000, 'x');
  const std::string_view marker = "powershell";
  std::copy(marker.begin(), marker.end(), text.begin() + static_cast<std::ptrdiff_t>(part - 4));
  Bytes late_marker(3 * part + 1000, 'y');
  std::copy(marker.begin(), marker.end(), late_marker.end() - 10);
  {
    SCOPED_TRACE("markers across a part's edge and at the very end");
    CfbFile f = WriteListed({CfbRoot(1), CfbStream(u"Edge", text), CfbStream(u"End", late_marker),
                             CfbStream(u"Exe", Executable('e', 2 * part + 3))});
    EXPECT_EQ(ScanBothWays(f.bytes), "Edge@787878 End@797979 Exe@4d5a65 ");
  }
  for (const bool leaves_the_file : {false, true}) {
    SCOPED_TRACE(leaves_the_file ? "chain leaves the file in the third part"
                                 : "chain ends in the third part");
    CfbFile f = WriteListed({CfbRoot(1), CfbStream(u"Broken", Executable('b', 3 * part + 7)),
                             CfbStream(u"After", Executable('a', 5000))});
    const std::uint32_t sector = f.starts[1] + static_cast<std::uint32_t>(2 * part / 512 + 3);
    f.SetFat(sector, leaves_the_file ? static_cast<std::uint32_t>(f.bytes.size() / 512 + 1)
                                     : cfb::kEndOfChain);
    EXPECT_EQ(ScanBothWays(f.bytes), "After@4d5a61 ");
  }
  {
    SCOPED_TRACE("two sizes of one chain, over several parts");
    CfbFile f = WriteListed({CfbRoot(1), CfbStream(u"Long", text), CfbStream(u"Front", {})});
    f.SetEntry32(2, testing::kCfbStartingSectorField, f.starts[1]);
    f.SetEntry64(2, testing::kCfbStreamSizeField, part);  // ends inside the marker
    EXPECT_EQ(ScanBothWays(f.bytes), "Long@787878 ");
  }
}

// Chains longer than reuse would hold, and chains past the most sectors a plan follows, are read
// stream by stream, with the same findings: here three streams of 12 MiB, each with a second
// entry that reads its first part (a family of two sizes, which reuse would hold at once), the
// first of them a chain of 24 Ki sectors that the plan follows, the last past its room.
TEST(HwpScanner, ChainsTooLongToPlanAreReadOneByOne) {
  const std::size_t size = 12 << 20;
  std::vector<CfbEntry> entries = {CfbRoot(1)};
  for (char tag : {'a', 'b', 'c'}) {
    entries.push_back(CfbStream(Utf16(std::string(1, tag)), Executable(tag, size)));
    entries.push_back(CfbStream(Utf16(std::string(1, tag) + "-front"), {}));
  }
  CfbFile f = WriteListed(entries);
  for (std::uint32_t k = 0; k < 3; ++k) {
    f.SetEntry32(2 + 2 * k, testing::kCfbStartingSectorField, f.starts[1 + 2 * k]);
    f.SetEntry64(2 + 2 * k, testing::kCfbStreamSizeField, 5000 + k);
  }
  EXPECT_EQ(ScanBothWays(f.bytes),
            "a@4d5a61 a-front@4d5a61 b@4d5a62 b-front@4d5a62 c@4d5a63 c-front@4d5a63 ");
}

// Identical streams (one start, one size) are read once, even when they are too long for reuse
// to hold: the first is read a part at a time and the others take its facts.
TEST(HwpScanner, IdenticalStreamsTooLongToHoldAreReadOnce) {
  const std::size_t size = kHwpReuseBudget + 5000;
  std::vector<CfbEntry> entries = {CfbRoot(1), CfbStream(u"first.bin", Executable('i', size))};
  for (int k = 0; k < 4; ++k) {
    CfbEntry alias = CfbStream(Utf16("alias" + std::to_string(k) + ".png"), {});
    alias.size = size;
    entries.push_back(alias);
  }
  CfbFile f = WriteListed(entries);
  for (std::uint32_t k = 0; k < 4; ++k) {
    f.SetEntry32(2 + k, testing::kCfbStartingSectorField, f.starts[1]);
  }
  Counted both;
  ASSERT_NO_FATAL_FAILURE(ScanCountingBothWays(f.bytes, both));
  EXPECT_EQ(both.reused.findings.size(), 5u);
  EXPECT_LT(both.bytes_with, size + size / 2);
  EXPECT_GT(both.bytes_without, 5 * size);
}

// A buffer that cannot be had ends the scan in an error, never in a skipped stream: with reuse
// on or off, whatever stream needs it. Buffers that reuse would hold are only an offer: refused,
// the streams are read a part at a time with the same findings.
TEST(HwpScanner, MemoryThatCannotBeHadIsAnErrorNeverASkip) {
  const Bytes big = Executable('g', 3 * kHwpReadPart);
  CfbFile f = WriteListed({CfbRoot(1), CfbStream(u"Small", Executable('s')),
                           CfbStream(u"Big", big), CfbStream(u"Front", {})});
  f.SetEntry32(3, testing::kCfbStartingSectorField, f.starts[2]);
  f.SetEntry64(3, testing::kCfbStreamSizeField, kHwpReadPart + 5);
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reuse" : "no reuse");
    HwpScanOptions starved;
    starved.reuse_identical_streams = reuse;
    starved.allocation_limit = kHwpReadPart - 1;
    EXPECT_EQ(Scan(f.bytes, starved),
              "error: cfb: memory exhausted while analysing the stream at directory position; 1");
    HwpScanOptions no_room_to_reuse = starved;
    no_room_to_reuse.allocation_limit = kHwpReadPart;
    EXPECT_EQ(Scan(f.bytes, no_room_to_reuse), "Small@4d5a73 Big@4d5a67 Front@4d5a67 ");
  }
}

}  // namespace
}  // namespace kestrel::scan
