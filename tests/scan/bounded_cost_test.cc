// Bounded cost on hostile containers, with findings unchanged: ZIP headers that differ only in
// what a read stopped by the 10 MiB cap never looks at share one decompression; a compound-file
// chain that loops is read from the file once per sector, not once per round.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detect/detect.h"
#include "scan/cfb_reader.h"
#include "scan/file.h"
#include "scan/hwpx_scanner.h"
#include "scan/scan.h"
#include "support/cfb_writer.h"
#include "support/counting_file.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::scan {
namespace {

using testing::Bytes;

using testing::CountingFile;

// ---- ZIP: headers sharing one stream that reaches the cap ----

// Central header fields, by offset inside the header.
constexpr std::uint64_t kCentralFlags = 8;
constexpr std::uint64_t kCentralMethod = 10;
constexpr std::uint64_t kCentralCrc = 16;
constexpr std::uint64_t kCentralCompressed = 20;
constexpr std::uint64_t kCentralUncompressed = 24;

TEST(SharedZipStream, HeadersThatDifferOnlyBeyondTheCapShareOneDecompression) {
  // Script text past the cap: the detector judges it by name (disguised script under .png, EPS
  // vector under .eps, script code otherwise), so a finding under the wrong name would show.
  Bytes content;
  const std::string line = "Sub Main: powershell -enc AAAA\n";
  while (content.size() < kZipEntryReadCap + 1000)
    content.insert(content.end(), line.begin(), line.end());

  struct Header {
    std::string name;
    std::optional<std::uint16_t> flags, method;
    std::optional<std::uint32_t> crc;
    std::optional<std::int64_t> compressed_delta;  // added to the real compressed size
    std::optional<std::uint32_t> uncompressed;
  };
  const std::uint32_t cap = kZipEntryReadCap;
  std::vector<Header> headers;
  auto add = [&](std::string name) -> Header& {
    headers.emplace_back().name = std::move(name);
    return headers.back();
  };
  add("BinData/first.bin");
  add("BinData/other-crc.png").crc = 0x12345678;
  add("BinData/descriptor-flag.eps").flags = 0x0008;
  add("BinData/longer-compressed.dll").compressed_delta = 4000;
  add("BinData/declares-the-cap.bin").uncompressed = cap;
  Header& more = add("BinData/declares-more.png");
  more.crc = 0;
  more.uncompressed = 0xFFFFFFF0;
  // Declaring less than the stream delivers is an overrun: skipped.
  add("BinData/declares-less.bin").uncompressed = cap - 1;
  add("BinData/declares-little.eps").uncompressed = 100;
  // Compressed data cut short: its own, shorter content, read again.
  add("BinData/cut-short.bin").compressed_delta = -1000;
  Header& cut = add("BinData/cut-short-again.png");
  cut.crc = 1;
  cut.compressed_delta = -1000;
  // The same bytes read as stored data: another stream.
  add("BinData/as-stored.bin").method = 0;
  Header& stored = add("BinData/as-stored-other-crc.eps");
  stored.method = 0;
  stored.crc = 7;
  // A folder name: never decompressed.
  add("BinData/folder/").uncompressed = 0;
  add("BinData/again.png");

  std::vector<testing::ZipEntrySpec> specs = {{.name = headers[0].name, .data = content}};
  for (std::size_t i = 1; i < headers.size(); ++i) {
    specs.push_back({.name = headers[i].name, .shares_local = 0});
  }
  testing::ZipImage image = testing::WriteZip(specs);
  const std::uint64_t data_offset = image.local_header_offsets[0] + 30 + headers[0].name.size();
  const std::uint64_t compressed = image.central_directory_offset - data_offset;
  for (std::size_t i = 1; i < headers.size(); ++i) {
    const Header& h = headers[i];
    const std::uint64_t at = image.central_header_offsets[i];
    if (h.flags) testing::PutLe16(image.bytes, at + kCentralFlags, *h.flags);
    if (h.method) testing::PutLe16(image.bytes, at + kCentralMethod, *h.method);
    if (h.crc) testing::PutLe32(image.bytes, at + kCentralCrc, *h.crc);
    if (h.compressed_delta) {
      testing::PutLe32(
          image.bytes, at + kCentralCompressed,
          static_cast<std::uint32_t>(static_cast<std::int64_t>(compressed) + *h.compressed_delta));
    }
    if (h.uncompressed) testing::PutLe32(image.bytes, at + kCentralUncompressed, *h.uncompressed);
  }

  CountingFile with(image.bytes);
  CountingFile without(image.bytes);
  const ScanResult reused = ScanHWPX(with, {.reuse_identical_entries = true});
  const ScanResult plain = ScanHWPX(without, {.reuse_identical_entries = false});
  ASSERT_FALSE(reused.error.has_value());
  ASSERT_FALSE(plain.error.has_value());
  EXPECT_EQ(reused.findings, plain.findings);

  // Headers that reach the cap get the finding of the first kZipEntryReadCap bytes under their
  // own names; the overruns get none.
  const std::span<const std::uint8_t> capped(content.data(), kZipEntryReadCap);
  const std::set<std::string> reach_the_cap = {"BinData/first.bin",
                                               "BinData/other-crc.png",
                                               "BinData/descriptor-flag.eps",
                                               "BinData/longer-compressed.dll",
                                               "BinData/declares-the-cap.bin",
                                               "BinData/declares-more.png",
                                               "BinData/again.png"};
  const std::set<std::string> overrun = {"BinData/declares-less.bin",
                                         "BinData/declares-little.eps"};
  std::map<std::string, detect::DetectionDetail> by_name;
  for (const auto& f : reused.findings) by_name.emplace(f.StreamName, f);
  for (const Header& h : headers) {
    SCOPED_TRACE(h.name);
    if (reach_the_cap.contains(h.name)) {
      const auto expected = detect::CheckStreamContent(h.name, capped);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(by_name[h.name], *expected);
    } else if (overrun.contains(h.name)) {
      EXPECT_EQ(by_name.count(h.name), 0u);
    }
  }
  EXPECT_NE(by_name["BinData/other-crc.png"].Reason, by_name["BinData/first.bin"].Reason);
  EXPECT_NE(by_name["BinData/descriptor-flag.eps"].Reason, by_name["BinData/first.bin"].Reason);

  // Without reuse every header but the folder reads the data. With it, one Deflate read reaches
  // the cap and serves every header that holds as much compressed data; the two cut-short headers
  // (their keys differ by the CRC-32) and the two stored ones each read their own content.
  EXPECT_EQ(without.reads_at[data_offset], static_cast<int>(headers.size()) - 1);
  EXPECT_EQ(with.reads_at[data_offset], 5);
}

// ---- Compound file: a looping chain is read from the file once ----

TEST(LoopingChain, RepeatedSectorsAreCopiedNotReadAgain) {
  // Three one-sector streams side by side; the chain of the first is rebuilt as A -> C -> B -> A,
  // so that no two steps are adjacent in the file and every step is a piece of its own.
  const Bytes a(512, 'a'), b(512, 'b'), c(512, 'c');
  testing::CfbOptions options;
  options.mini_stream = false;
  testing::CfbFile f = testing::WriteCfb(
      {testing::CfbRoot(1), testing::CfbStream(u"A", a, cfb::kNoStream, 2),
       testing::CfbStream(u"B", b, cfb::kNoStream, 3), testing::CfbStream(u"C", c)},
      options);
  const std::uint32_t sa = f.starts[1], sb = f.starts[2], sc = f.starts[3];
  f.SetFat(sa, sc);
  f.SetFat(sc, sb);
  f.SetFat(sb, sa);
  constexpr std::uint64_t kSize = 64 * 1024 + 100;
  f.SetEntry64(1, testing::kCfbStreamSizeField, kSize);

  Bytes expected;
  for (const Bytes* s = &a; expected.size() < kSize;) {
    expected.insert(expected.end(), s->begin(), s->end());
    s = s == &a ? &c : s == &c ? &b : &a;
  }
  expected.resize(kSize);

  CountingFile file(f.bytes);
  Result<cfb::Reader> reader = cfb::Reader::Open(file);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  ASSERT_TRUE(reader->Next());
  ASSERT_EQ(reader->current_position(), 1u);
  Bytes buf(kSize);
  file.reads = 0;
  const cfb::ReadResult r = reader->Read(buf);
  EXPECT_EQ(r.status, cfb::ReadStatus::kSuccess);
  EXPECT_TRUE(buf == expected);
  // 129 rounds of three sectors: one read of each sector (the FAT sector was read on opening).
  EXPECT_EQ(file.reads, 3);
}

TEST(LoopingChain, AStartInsideTheLoopAndALoopOntoOneSector) {
  // Chains that enter a loop after a few steps, read from various positions: the bytes are those
  // of the chain followed sector by sector.
  Bytes data(8 * 512);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i / 512 * 31 + i % 251);
  testing::CfbOptions options;
  options.mini_stream = false;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> chain;  // sectors of the stream, by index into its 8; then loops
    std::uint32_t loop_to;             // index the last one steps to
  };
  const Case cases[] = {
      {"one sector onto itself", {3}, 0},
      {"tail of two, loop of three", {0, 1, 5, 6, 7}, 2},
      {"backward tail into a loop of two", {7, 2, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CfbFile f =
        testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"S", data)}, options);
    const std::uint32_t first = f.starts[1];
    for (std::size_t k = 0; k < c.chain.size(); ++k) {
      const std::uint32_t next = k + 1 < c.chain.size() ? c.chain[k + 1] : c.chain[c.loop_to];
      f.SetFat(first + c.chain[k], first + next);
    }
    f.SetEntry32(1, testing::kCfbStartingSectorField, first + c.chain[0]);
    constexpr std::uint64_t kSize = 40 * 512 + 17;
    f.SetEntry64(1, testing::kCfbStreamSizeField, kSize);

    Bytes expected;
    for (std::size_t k = 0; expected.size() < kSize;) {
      const std::uint32_t s = c.chain[k];
      const auto at = data.begin() + std::ptrdiff_t{s} * 512;
      expected.insert(expected.end(), at, at + 512);
      k = k + 1 < c.chain.size() ? k + 1 : c.loop_to;
    }
    expected.resize(kSize);

    for (const std::uint64_t position : {std::uint64_t{0}, std::uint64_t{700}, kSize - 3}) {
      MemoryFile file(f.bytes);
      Result<cfb::Reader> reader = cfb::Reader::Open(file);
      ASSERT_TRUE(reader.ok()) << reader.error().message();
      ASSERT_TRUE(reader->Next());
      reader->Skip(position);
      Bytes buf(kSize - position);
      EXPECT_EQ(reader->Read(buf).status, cfb::ReadStatus::kSuccess);
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(),
                             expected.begin() + static_cast<std::ptrdiff_t>(position)));
    }
  }
}

}  // namespace
}  // namespace kestrel::scan
