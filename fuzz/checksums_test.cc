// The fuzzers' checksum help (checksums.h) must really let wrong checksums through, or the fuzzers
// would quietly go back to stopping at them; and the detector's switch must be off unless a fuzz
// target sets it.
#include "checksums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/detect.h"
#include "scan/file.h"
#include "scan/hwpx_scanner.h"
#include "scan/zip_reader.h"
#include "support/inflate_oracles.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::fuzzing {
namespace {

using testing::Bytes;

TEST(FuzzChecksums, WrongZipCrcsAreFixedToTheDataTheEntriesDecodeTo) {
  const Bytes data = testing::ToBytes(std::string(300, 'x') + "MZ and more");
  struct Case {
    const char* name;
    testing::ZipEntrySpec entry;
  };
  const std::vector<Case> cases = {
      {"stored", {.name = "a", .data = data, .method = testing::kZipStored, .crc32 = 1}},
      {"deflated", {.name = "a", .data = data, .crc32 = 1}},
      {"descriptor with signature",
       {.name = "a", .data = data, .crc32 = 1, .data_descriptor = true}},
      {"descriptor without signature",
       {.name = "a",
        .data = data,
        .crc32 = 1,
        .data_descriptor = true,
        .descriptor_signature = false}},
      {"descriptor only wrong",
       {.name = "a", .data = data, .data_descriptor = true, .descriptor_crc32 = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ZipImage zip = testing::WriteZip({c.entry});
    for (const bool fixed : {false, true}) {
      const Bytes bytes = fixed ? WithZipCrcsFixed(zip.bytes) : zip.bytes;
      scan::MemoryFile file(bytes);
      auto archive = scan::ZipArchive::Open(file);
      ASSERT_TRUE(archive.ok()) << archive.error().message();
      const auto content = scan::ReadHwpxEntry(*archive, archive->entries()[0]);
      EXPECT_EQ(content.has_value(), fixed);
      if (content) EXPECT_EQ(*content, data);
    }
  }
}

TEST(FuzzChecksums, ArchivesThatCannotBeFixedAreLeftAsTheyAre) {
  const Bytes data = testing::ToBytes(std::string(300, 'x'));
  const std::vector<Bytes> inputs = {
      {},
      testing::ToBytes("PK\x05\x06"),
      // Deflate data that is not a stream.
      testing::WriteZip({{.name = "a", .data = data, .raw = Bytes(40, 0xFF), .crc32 = 1}}).bytes,
      // Declared one byte longer than the data.
      testing::WriteZip({{.name = "a", .data = data, .crc32 = 1, .uncompressed_size = 301}}).bytes,
  };
  for (const Bytes& in : inputs) EXPECT_EQ(WithZipCrcsFixed(in), in);
}

TEST(FuzzChecksums, TheDetectorComparesAdler32UnlessAFuzzTargetSaysNot) {
  Bytes stream = testing::ZlibCompress(testing::ToBytes("MZ, an executable's first bytes"));
  stream.back() ^= 1;
  EXPECT_FALSE(testing::probeInflate(stream).has_value());
  EXPECT_FALSE(detect::AnalyzeContent(stream).inflatedIsPE);
  // Odd size: read as given.
  EXPECT_FALSE(testing::probeInflate(stream, DetectOptionsFor(3)).has_value());
  EXPECT_FALSE(detect::AnalyzeContent(stream, DetectOptionsFor(3)).inflatedIsPE);
  EXPECT_TRUE(testing::probeInflate(stream, DetectOptionsFor(4)).has_value());
  EXPECT_TRUE(detect::AnalyzeContent(stream, DetectOptionsFor(4)).inflatedIsPE);
}

}  // namespace
}  // namespace kestrel::fuzzing
