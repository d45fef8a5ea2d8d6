// Bounded cost on hostile containers, with findings unchanged: ZIP headers on one local header
// share one decompression, whether they differ only in what a read stopped by the 10 MiB cap
// never looks at or end the data at different places; a compound-file chain that loops is read
// from the file once per sector, not once per round.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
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

// ScanHWPX over `with` with the reuse of shared bytes on, and over `without` (the same bytes) with
// it off: the findings must be the same.
void ScanBothWays(const CountingFile& with, const CountingFile& without, ScanResult& reused) {
  reused = ScanHWPX(with, {.reuse_identical_entries = true});
  const ScanResult plain = ScanHWPX(without, {.reuse_identical_entries = false});
  ASSERT_FALSE(reused.error.has_value()) << reused.error->message();
  ASSERT_FALSE(plain.error.has_value());
  EXPECT_EQ(reused.findings, plain.findings);
}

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
  // Compressed data cut short: its own, shorter content.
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
  ScanResult reused;
  ASSERT_NO_FATAL_FAILURE(ScanBothWays(with, without, reused));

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

  // Without reuse every header but the folder reads the data. With it, the Deflate headers read
  // the compressed data once, together, and the two stored ones each read their own content.
  EXPECT_EQ(without.reads_at[data_offset], static_cast<int>(headers.size()) - 1);
  EXPECT_EQ(with.reads_at[data_offset], 3);
}

// ---- ZIP: headers sharing one stream, each up to its own compressed size ----

// Every header reads the compressed data up to its own compressed size and checks the end against
// its own sizes, CRC-32 and flags: the contents are prefixes of one output, each judged on its
// own. Findings change with the length (an inflated executable, a link word, a script marker),
// and some reads fail (overruns, CRC-32 mismatches, corrupt data).
TEST(SharedZipStream, HeadersCutAtManyPlacesGetTheFindingsOfTheirOwnPrefixes) {
  std::mt19937 rng(21);
  auto random = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // An executable compressed at the start (found once its zlib stream is whole), or a link word
  // and a script marker between incompressible bytes.
  Bytes mz = random(3000);
  mz[0] = 'M';
  mz[1] = 'Z';
  const Bytes packed = cat({testing::ZlibCompress(mz), random(20'000)});
  const Bytes text = cat({random(20'000), testing::ToBytes("cmd:"), random(20'000),
                          testing::ToBytes("JScript"), random(20'000)});
  Bytes corrupt = testing::RawDeflate(text);
  corrupt[corrupt.size() / 2] ^= 0x55;

  struct Stream {
    std::string name;
    Bytes content;
    std::optional<Bytes> raw;
  };
  // Stored blocks: the content ends where the compressed data is cut, so that a cut can end the
  // content exactly at the end of the link word or of the marker.
  const Bytes stored_blocks = testing::RawDeflate(text, 0);
  const std::vector<Stream> streams = {
      {"BinData/packed.bin", packed, std::nullopt},
      {"BinData/text.bin", text, std::nullopt},
      {"BinData/corrupt.bin", text, corrupt},
      {"BinData/stored-blocks.bin", text, stored_blocks},
  };
  std::vector<testing::ZipEntrySpec> specs;
  for (const Stream& s : streams) specs.push_back({.name = s.name, .data = s.content, .raw = s.raw});
  struct Header {
    std::size_t stream;
    std::int64_t cut;  // taken from the real compressed size
    std::uint32_t crc_change = 0;
    std::optional<std::uint32_t> uncompressed;
    bool descriptor_flag = false;
  };
  std::vector<Header> headers;
  // The stored block's 5-byte header comes first; the link word ends at 20,004, the marker at
  // 40,011.
  const auto stored_cut = [&](std::int64_t content_end) {
    return static_cast<std::int64_t>(stored_blocks.size()) - (content_end + 5);
  };
  for (std::int64_t end = 20'002; end <= 20'006; ++end) {
    headers.push_back({3, stored_cut(end), 0, std::nullopt, false});
  }
  for (std::int64_t end = 40'009; end <= 40'013; ++end) {
    headers.push_back({3, stored_cut(end), 0, std::nullopt, false});
  }
  for (std::size_t s = 0; s < streams.size(); ++s) {
    for (std::int64_t cut = 0; cut < 70'000; cut += 997) {
      headers.push_back({s, cut, 0, std::nullopt, false});
      headers.push_back({s, cut + 1, 0, 0xFFFFFFF0, false});
    }
    for (std::int64_t cut : {-5, 0, 1, 2}) headers.push_back({s, cut, 1, std::nullopt, false});
    headers.push_back({s, 0, 0, 100, false});      // overrun
    headers.push_back({s, 3000, 0, 1000, false});  // overrun of what the cut delivers
    headers.push_back({s, 0, 0, std::nullopt, true});
  }
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string suffix = i < 10 || i % 3 == 1 ? ".bin" : i % 3 == 0 ? ".png" : ".eps";
    specs.push_back({.name = "BinData/h" + std::to_string(i) + suffix,
                     .shares_local = headers[i].stream});
  }
  testing::ZipImage image = testing::WriteZip(specs);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const Header& h = headers[i];
    const std::uint64_t at = image.central_header_offsets[streams.size() + i];
    const std::uint32_t compressed = testing::GetLe32(image.bytes, at + kCentralCompressed);
    testing::PutLe32(image.bytes, at + kCentralCompressed,
                     static_cast<std::uint32_t>(std::max<std::int64_t>(0, compressed - h.cut)));
    testing::PutLe32(image.bytes, at + kCentralCrc,
                     testing::GetLe32(image.bytes, at + kCentralCrc) + h.crc_change);
    if (h.uncompressed) testing::PutLe32(image.bytes, at + kCentralUncompressed, *h.uncompressed);
    if (h.descriptor_flag) testing::PutLe16(image.bytes, at + kCentralFlags, 0x0008);
  }

  CountingFile with(image.bytes);
  CountingFile without(image.bytes);
  ScanResult reused;
  ASSERT_NO_FATAL_FAILURE(ScanBothWays(with, without, reused));
  std::set<std::string> reasons;
  std::map<std::string, std::string> by_name;
  for (const auto& f : reused.findings) {
    reasons.insert(f.Reason);
    by_name[f.StreamName] = f.Reason;
  }
  // Cut exactly where the link word and the marker end.
  const std::string link = "악성 링크/커맨드 패턴 발견 (cmd:)";
  const std::string script = "스크립트 실행 코드 패턴 발견";
  EXPECT_EQ(by_name.count("BinData/h0.bin"), 0u);
  EXPECT_EQ(by_name.count("BinData/h1.bin"), 0u);
  EXPECT_EQ(by_name["BinData/h2.bin"], link);
  EXPECT_EQ(by_name["BinData/h6.bin"], link);
  EXPECT_EQ(by_name["BinData/h7.bin"], script);
  for (const char* reason : {"압축 해제된 데이터 내부에서 실행 파일 발견", "스크립트 실행 코드 패턴 발견",
                             "악성 링크/커맨드 패턴 발견 (cmd:)", "EPS(PostScript) 취약점 벡터 발견",
                             "비표준 이미지 포맷 (특이사항 없음)"}) {
    EXPECT_TRUE(reasons.contains(reason)) << reason;
  }
  // Some headers are skipped: fewer findings than selected entries with a content.
  EXPECT_LT(reused.findings.size(), specs.size());
  EXPECT_LT(with.reads, without.reads);
}

// ---- ZIP: local headers nested in each other's data ----

// Each nested entry's content is the headers quoted behind it followed by the kernel's content:
// one decode serves them all when each entry's data starts at a block boundary of the one before,
// and every entry gets the finding of its own content, with the reuse on or off.
TEST(NestedZipEntries, ShareOneDecodeAndKeepTheirOwnFindings) {
  Bytes text = testing::ToBytes("MZ");
  std::mt19937 rng(41);
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<std::uint8_t>('a' + rng() % 3));
  const std::string link = " javascript:void(0) ";
  text.insert(text.end(), link.begin(), link.end());
  // Begins with what the last quoted header ends with: compressed against it, it starts with a
  // match that reaches back into it.
  Bytes from_header = testing::ToBytes("BinData/n100019.dll");
  from_header.insert(from_header.end(), text.begin(), text.end());
  // Begins with the name of the header quoted before the last one: that match reaches back past
  // the last header, which the entry that quotes only the last one does not have.
  Bytes from_two_headers = testing::ToBytes("BinData/n100018.");
  from_two_headers.insert(from_two_headers.end(), text.begin(), text.end());
  // Begins with the name of the header quoted 100 levels above the kernel: the 99 entries nearer
  // it each have too little history, each a different amount, and the others have enough.
  Bytes from_far = testing::ToBytes("BinData/n100050.");
  from_far.insert(from_far.end(), text.begin(), text.end());
  Bytes zeros = testing::ToBytes("javascript:");
  zeros.resize(kZipEntryReadCap + 100, 0);
  struct Case {
    const char* label;
    testing::NestedZip nested;
    std::size_t min_findings;
    bool shared;  // one decode serves the entries: far fewer bytes read
  };
  const Case cases[] = {
      {"at block boundaries", {.count = 40, .kernel_content = text}, 40, true},
      {"past the cap", {.count = 6, .kernel_content = zeros}, 6, true},
      {"with cuts and CRC-32 values",
       {.count = 40, .kernel_content = text, .cuts = true, .crcs = true},
       10,
       true},
      {"data starting inside a stored block",
       {.count = 20, .kernel_content = text, .extra_quoted = 9, .crcs = true},
       1,
       false},
      {"a kernel that reaches back into the quoted header",
       {.count = 20, .kernel_content = from_header, .kernel_uses_history = true},
       19,
       true},
      {"a kernel that reaches back past the last quoted header",
       {.count = 20, .kernel_content = from_two_headers, .kernel_uses_history = true},
       18,
       true},
      {"a kernel that reaches back past 100 quoted headers",
       {.count = 150,
        .kernel_content = from_far,
        .kernel_uses_history = true,
        .history_headers = 100},
       50,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes = testing::WriteNestedZip(c.nested);
    CountingFile with(bytes);
    CountingFile without(bytes);
    ScanResult reused;
    ASSERT_NO_FATAL_FAILURE(ScanBothWays(with, without, reused));
    EXPECT_GE(reused.findings.size(), c.min_findings);
    if (c.shared) {
      EXPECT_LT(with.bytes_read * 2, without.bytes_read);
    }
  }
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
