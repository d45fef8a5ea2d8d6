// ScanHWPX: the entry filter, the walk in central-directory order, the 10 MiB read cap, the reuse
// of entries that share their stored bytes, and opening by path.
#include "scan/hwpx_scanner.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan.h"
#include "scan/zip_reader.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::scan {
namespace {

using testing::Bytes;
using testing::WriteZip;
using testing::ZipEntrySpec;
using testing::ZipImage;

constexpr std::string_view kHiddenExecutable = "실행 파일(PE/DLL - MZ Header) 은닉 발견";
constexpr std::string_view kEps = "EPS(PostScript) 취약점 벡터 발견";

// "MZ" followed by `n - 2` bytes of a short repeating pattern: an executable to the detector,
// cheap to compress.
Bytes Executable(std::size_t n, std::uint8_t tag = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + tag) % 251);
  if (n > 0) b[0] = 'M';
  if (n > 1) b[1] = 'Z';
  return b;
}

std::string Hex16(const Bytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size() && i < 16; ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

// Remembers the offset of every read.
class RecordingFile final : public RandomAccessFile {
 public:
  explicit RecordingFile(const Bytes& bytes) : memory_(bytes) {}
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) const override {
    auto got = memory_.ReadAt(offset, buf);
    if (got) reads_.emplace_back(offset, *got);
    return got;
  }
  Result<std::uint64_t> Size() const override { return memory_.Size(); }
  // Bytes read that start at `offset`, over all reads.
  [[nodiscard]] std::uint64_t BytesReadAt(std::uint64_t offset) const {
    std::uint64_t n = 0;
    for (const auto& [at, count] : reads_) {
      if (at == offset) n += count;
    }
    return n;
  }

 private:
  MemoryFile memory_;
  mutable std::vector<std::pair<std::uint64_t, std::size_t>> reads_;
};

ScanResult ScanBytes(const Bytes& bytes, ZipScanOptions options = {}) {
  MemoryFile file(bytes);
  return ScanHWPX(file, options);
}

std::vector<std::string> FindingNames(const ScanResult& r) {
  std::vector<std::string> names;
  for (const auto& f : r.findings) names.push_back(f.StreamName);
  return names;
}

TEST(HwpxFilter, SelectsByNameBytes) {
  const std::pair<const char*, bool> cases[] = {
      {"BinData/image1.png", true},
      {"MyBinDataFile", true},
      {"payload.exe", true},
      {"lib/helper.dll", true},
      {"drawing.eps", true},
      {".exe", true},
      {"Contents/section0.xml", false},
      {"bindata/x.bin", false},
      {"BINDATA/x.bin", false},
      {"setup.EXE", false},
      {"a.eps.txt", false},
      {"exe", false},
      {"BinDat", false},
      {"", false},
  };
  for (const auto& [name, selected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsSelectedHwpxEntry(name), selected);
  }
}

TEST(HwpxScan, OnlySelectedEntriesAreOpenedAndFindingsKeepTheirOrder) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"BinData/image1.png", true}, {"Contents/section0.xml", false},
      {"bindata/x.bin", false},     {"MyBinDataFile", true},
      {"setup.EXE", false},         {"payload.exe", true},
      {"a.eps.txt", false},         {"abc", false},
      {"Contents/BinData", true},
  };
  std::vector<ZipEntrySpec> specs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    specs.push_back({.name = names[i].first, .data = Executable(64, static_cast<std::uint8_t>(i))});
  }
  ZipImage image = WriteZip(specs);
  RecordingFile file(image.bytes);
  ScanResult result = ScanHWPX(file);
  ASSERT_FALSE(result.error.has_value());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].first);
    if (names[i].second) {
      expected.push_back(names[i].first);
    } else {
      // Never opened: nothing was read at its local header.
      EXPECT_EQ(file.BytesReadAt(image.local_header_offsets[i]), 0u);
    }
  }
  EXPECT_EQ(FindingNames(result), expected);
  ASSERT_EQ(result.findings.size(), 4u);
  EXPECT_EQ(result.findings[0].RiskLevel, "CRITICAL");
  EXPECT_EQ(result.findings[0].Reason, kHiddenExecutable);
  EXPECT_EQ(result.findings[0].HexDump, Hex16(Executable(64, 0)));
}

TEST(HwpxScan, EndRecordOnlyArchiveGivesNothing) {
  Bytes end_only(22, 0);
  end_only[0] = 'P';
  end_only[1] = 'K';
  end_only[2] = 5;
  end_only[3] = 6;
  ScanResult result = ScanBytes(end_only);
  EXPECT_FALSE(result.error.has_value());
  EXPECT_TRUE(result.findings.empty());
}

TEST(HwpxScan, OpeningFailureGivesTheReadersTextAndNoFindings) {
  Bytes no_end = testing::ToBytes("PK\x03\x04 and no end record at all");
  ScanResult result = ScanBytes(no_end);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message(), "zip: not a valid zip file");
  EXPECT_TRUE(result.findings.empty());
}

TEST(HwpxScan, EmptyEntryReachesTheDetector) {
  ScanResult result =
      ScanBytes(WriteZip({{.name = "x.eps", .data = {}, .method = testing::kZipStored}}).bytes);
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].StreamName, "x.eps");
  EXPECT_EQ(result.findings[0].Reason, kEps);
  EXPECT_EQ(result.findings[0].HexDump, "");
}

TEST(HwpxScan, SkippedEntriesDoNotStopTheWalk) {
  const Bytes exe = Executable(4000);
  const Bytes stream = testing::RawDeflate(exe);
  const std::uint32_t crc = testing::Crc32(exe);
  ScanResult result =
      ScanBytes(WriteZip({{.name = "BinData/dup.bin", .data = Executable(100, 1)},
                          {.name = "BinData/bzip2.bin", .data = exe, .method = 12},
                          {.name = "BinData/crc.bin", .data = exe, .crc32 = crc ^ 1},
                          {.name = "BinData/long.bin", .data = exe, .uncompressed_size = 3000},
                          {.name = "BinData/cut.bin",
                           .data = exe,
                           .raw = Bytes(stream.begin(), stream.begin() + 20)},
                          {.name = "BinData/dup.bin", .data = Executable(100, 2)}})
                    .bytes);
  ASSERT_FALSE(result.error.has_value());
  EXPECT_EQ(FindingNames(result),
            (std::vector<std::string>{"BinData/dup.bin", "BinData/cut.bin", "BinData/dup.bin"}));
  ASSERT_EQ(result.findings.size(), 3u);
  // Both entries of the same name are read, in central-directory order.
  EXPECT_EQ(result.findings[0].HexDump, Hex16(Executable(100, 1)));
  EXPECT_EQ(result.findings[2].HexDump, Hex16(Executable(100, 2)));
}

// ---- The read cap ----

// Raw Deflate data of `data` (not final), followed by a final block of the reserved type 3.
Bytes DeflateThenCorrupt(const Bytes& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  out.push_back(0x07);
  return out;
}

TEST(HwpxCap, EntriesAreReadToTheCap) {
  constexpr std::size_t kCap = kZipEntryReadCap;
  static_assert(kCap == 10'485'760);
  const Bytes twelve = Executable(12 << 20);
  const Bytes eight = Executable(8 << 20);
  const Bytes at_cap = Executable(kCap);
  const Bytes beyond = Executable(kCap + 5);
  const Bytes cap_prefix(twelve.begin(), twelve.begin() + kCap);
  using testing::kZipStored;
  struct Case {
    const char* name;
    ZipEntrySpec spec;
    std::optional<Bytes> content;
  };
  const std::vector<Case> cases = {
      {"12 MiB deflated, wrong CRC-32",
       {.name = "BinData/a.bin", .data = twelve, .crc32 = 1},
       cap_prefix},
      {"12 MiB stored, wrong CRC-32",
       {.name = "BinData/a.bin", .data = twelve, .method = kZipStored, .crc32 = 1},
       cap_prefix},
      {"8 MiB deflated, wrong CRC-32",
       {.name = "BinData/a.bin", .data = eight, .crc32 = 1},
       std::nullopt},
      {"exactly the cap, wrong CRC-32",
       {.name = "BinData/a.bin", .data = at_cap, .crc32 = 1},
       at_cap},
      {"exactly the cap, declared 12 MiB",
       {.name = "BinData/a.bin", .data = at_cap, .uncompressed_size = 12 << 20},
       at_cap},
      {"exactly the cap, then corrupt Deflate data",
       {.name = "BinData/a.bin",
        .data = at_cap,
        .raw = DeflateThenCorrupt(at_cap),
        .uncompressed_size = 12 << 20},
       at_cap},
      {"data runs past a declared size one below the cap",
       {.name = "BinData/a.bin", .data = beyond, .uncompressed_size = kCap - 1},
       std::nullopt},
      {"stored data runs past a declared size one below the cap",
       {.name = "BinData/a.bin",
        .data = beyond,
        .method = kZipStored,
        .uncompressed_size = kCap - 1},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = WriteZip({c.spec}).bytes;
    MemoryFile file(bytes);
    auto archive = ZipArchive::Open(file);
    ASSERT_TRUE(archive.ok());
    auto content = ReadHwpxEntry(*archive, archive->entries()[0]);
    ASSERT_EQ(content.has_value(), c.content.has_value());
    if (content) {
      EXPECT_EQ(content->size(), c.content->size());
      EXPECT_TRUE(*content == *c.content);
    }
    // Through the whole scan: the content reaches the detector, or the entry is skipped.
    ScanResult result = ScanHWPX(file);
    EXPECT_EQ(result.findings.size(), c.content ? 1u : 0u);
    if (c.content && !result.findings.empty()) {
      EXPECT_EQ(result.findings[0].HexDump, Hex16(*c.content));
    }
  }
}

// ---- Reuse of identical stored bytes ----

TEST(HwpxReuse, FindingsAreTheSameWithAndWithoutReuse) {
  // One large deflated entry listed under many names, selected or not, some judged differently
  // by their names, one as a folder, one with a different declared CRC-32.
  Bytes content = testing::ToBytes("Sub Main: powershell -enc AAAA\n");
  while (content.size() < (64 << 10)) content.insert(content.end(), content.begin(), content.end());
  std::vector<ZipEntrySpec> specs = {{.name = "BinData/payload.bin", .data = content}};
  const char* names[] = {"BinData/image.png",   "BinData/x.bin", "x.eps",       "Contents/a.xml",
                         "BinData/payload.bin", "lib.dll",       "BinData/dir/"};
  for (int i = 0; i < 350; ++i) {
    specs.push_back({.name = names[i % 7], .shares_local = 0});
  }
  // One more header for the same local header, but another declared CRC-32: its read fails.
  specs.push_back({.name = "BinData/other-crc.bin", .shares_local = 0});
  ZipImage image = WriteZip(specs);
  testing::PutLe32(image.bytes, image.central_header_offsets.back() + 16, 12345);

  RecordingFile with_reuse(image.bytes);
  ScanResult reused = ScanHWPX(with_reuse, {.reuse_identical_entries = true});
  ScanResult plain = ScanBytes(image.bytes, {.reuse_identical_entries = false});
  ASSERT_FALSE(reused.error.has_value());
  EXPECT_EQ(reused.findings, plain.findings);

  // Every selected entry still got its own finding under its own name.
  std::map<std::string, std::string> reasons;
  for (const auto& f : plain.findings) reasons[f.StreamName] = f.Reason;
  EXPECT_EQ(reasons.size(), 5u);  // image, x.bin, x.eps, payload.bin, lib.dll
  EXPECT_EQ(reasons.count("BinData/dir/"), 0u);
  EXPECT_EQ(reasons.count("BinData/other-crc.bin"), 0u);
  EXPECT_NE(reasons["BinData/image.png"], reasons["BinData/x.bin"]);
  // With reuse the compressed data was read once: the headers read it in two ways (the other
  // CRC-32), so it is decoded once for all of them. The folder reads none.
  const std::uint64_t data_offset = image.local_header_offsets[0] + 30 + 19;
  const std::uint64_t compressed = image.central_directory_offset - data_offset;
  EXPECT_EQ(with_reuse.BytesReadAt(data_offset), compressed);
}

TEST(HwpxBackground, LargeContentsAnalysedBesideTheReadsGiveTheSameFindings) {
  // Contents of a megabyte and more are analysed on a second thread while the next entry is
  // read: findings of every kind, in entry order, entries that reuse an earlier analysis (also
  // one that is still running), an entry cut by the cap, and small entries in between.
  Bytes script = testing::ToBytes("<script>document.write(1)</script> ");
  while (script.size() < (1 << 20) + 5) script.insert(script.end(), script.begin(), script.end());
  Bytes noise(3 << 20);
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  const Bytes big_exe = Executable(2 << 20, 3);
  Bytes over_cap = Executable(kZipEntryReadCap + 4096, 9);
  over_cap[kZipEntryReadCap - 1] = 0;
  std::vector<ZipEntrySpec> specs = {
      {.name = "BinData/a.exe", .data = big_exe},
      {.name = "BinData/small.bin", .data = Executable(300, 1)},
      {.name = "BinData/script.png", .data = script},
      {.name = "BinData/again.bin", .shares_local = 0},
      {.name = "payload/noise.dll", .data = noise, .method = 0},
      {.name = "Contents/skip.xml", .data = noise},
      {.name = "BinData/script-again.jpg", .shares_local = 2},
      {.name = "BinData/capped.bin", .data = over_cap},
      {.name = "BinData/plain.txt", .data = Bytes(1 << 20, 'a')},
      {.name = "BinData/last.eps", .data = Executable(100, 2)},
  };
  const Bytes bytes = WriteZip(specs).bytes;
  const ScanResult plain = ScanBytes(bytes, {.reuse_identical_entries = false, .threads = 1});
  ASSERT_FALSE(plain.error.has_value());
  EXPECT_EQ(FindingNames(plain),
            (std::vector<std::string>{"BinData/a.exe", "BinData/small.bin", "BinData/script.png",
                                      "BinData/again.bin", "payload/noise.dll",
                                      "BinData/script-again.jpg", "BinData/capped.bin",
                                      "BinData/last.eps"}));
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "with reuse" : "without reuse");
    const ScanResult background =
        ScanBytes(bytes, {.reuse_identical_entries = reuse, .threads = 2});
    EXPECT_EQ(background.findings, plain.findings);
  }
}

// ---- Opening by path ----

// A content that cannot be held ends the scan in an error naming the entry, never in a skipped
// entry: with reuse and background analysis on or off, and for entries that a cluster decodes.
TEST(HwpxMemory, ContentThatCannotBeHeldIsAnErrorNeverASkip) {
  const ZipImage plain = WriteZip({{.name = "BinData/a.bin", .data = Executable(1000)},
                                   {.name = "BinData/big.bin", .data = Executable(200 << 10)}});
  ZipImage cluster = WriteZip({{.name = "BinData/c.bin", .data = Executable(60 << 10)},
                               {.name = "BinData/cut.bin", .shares_local = 0}});
  // The second header ends the compressed data one byte early: the two read it differently.
  const std::uint32_t compressed =
      testing::GetLe32(cluster.bytes, cluster.central_header_offsets[1] + 20);
  testing::PutLe32(cluster.bytes, cluster.central_header_offsets[1] + 20, compressed - 1);
  for (const bool reuse : {true, false}) {
    for (const bool background : {true, false}) {
      SCOPED_TRACE(std::string(reuse ? "reuse" : "no reuse") +
                   (background ? ", background" : ", no background"));
      ZipScanOptions options{.reuse_identical_entries = reuse, .threads = background ? 2u : 1u};
      ASSERT_EQ(FindingNames(ScanBytes(plain.bytes, options)).size(), 2u);
      ASSERT_FALSE(ScanBytes(cluster.bytes, options).findings.empty());
      options.allocation_limit = 50 << 10;
      ScanResult r = ScanBytes(plain.bytes, options);
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->message(),
                "zip: memory exhausted while analysing entry 2 of 2 in the central directory");
      EXPECT_TRUE(r.findings.empty());
      r = ScanBytes(cluster.bytes, options);
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->message(),
                "zip: memory exhausted while analysing entry 1 of 2 in the central directory");
    }
  }
}

TEST(HwpxPath, ScansAFileByPath) {
  testing::TempDir dir;
  Bytes bytes = WriteZip({{.name = "BinData/a.bin", .data = Executable(100)}}).bytes;
  const std::string path = dir.Write("문서.hwpx", bytes);
  ScanResult by_path = ScanHWPX(path);
  ASSERT_FALSE(by_path.error.has_value()) << by_path.error->message();
  EXPECT_EQ(by_path.findings, ScanBytes(bytes).findings);
  ASSERT_EQ(by_path.findings.size(), 1u);
}

TEST(HwpxPath, OperatingSystemFailuresNameTheOperationAndPath) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.hwpx").string();
  ScanResult result = ScanHWPX(missing);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->message().starts_with("open " + missing + ": "));
  EXPECT_TRUE(result.findings.empty());
#ifndef _WIN32
  EXPECT_EQ(result.error->message(), "open " + missing + ": No such file or directory");

  // A folder is refused when opened, before any read.
  const std::string folder = dir.path().string();
  result = ScanHWPX(folder);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message(), "open " + folder + ": not a regular file");
#endif
}

}  // namespace
}  // namespace kestrel::scan
