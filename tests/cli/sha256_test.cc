#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scan/file.h"
#include "support/command.h"
#include "support/test_files.h"

namespace kestrel::cli {
namespace {

std::string Digest(std::string_view text, std::size_t piece) {
  Sha256 sha;
  for (std::size_t i = 0; i < text.size(); i += piece) {
    std::string_view part = text.substr(i, piece);
    sha.Update({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
  }
  auto d = sha.Finish();
  return ToHex(d);
}

// FIPS 180-4 examples and lengths around the padding boundaries (55, 56, 63, 64 bytes), in one
// piece and in pieces that straddle the 64-byte blocks.
TEST(Sha256, KnownDigestsWhateverThePieces) {
  struct Row {
    std::string text;
    const char* hex;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.size());
    for (std::size_t piece :
         {std::size_t{1000000}, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{65}}) {
      EXPECT_EQ(Digest(r.text, piece), r.hex) << "pieces of " << piece;
    }
  }
}

TEST(Sha256, WholeFile) {
  std::string text(200000, 'a');
  scan::MemoryFile file({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(Sha256Hex(file), Digest(text, text.size()));
}

// The digest of a file of several MiB (digested beside the analysis by kestrel-scan) is the one
// sha256sum gives, through --json.
TEST(Sha256, JsonDigestIsSha256sums) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha256sum";
  testing::TempDir dir;
  testing::Bytes bytes = testing::ToBytes("PK\x05\x06");
  std::uint32_t x = 12345;
  bytes.resize(5u << 20);
  for (std::size_t i = 4; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(x >> 24);
  }
  const std::string path = dir.Write("big.hwpx", bytes);
  const testing::CommandRun sum = testing::RunCommand("sha256sum", {path});
  const testing::CommandRun json = testing::RunCommand(KESTREL_SCAN_BINARY, {"--json", path});
  ASSERT_EQ(sum.status, 0);
  const std::string want = sum.out.substr(0, 64);
  EXPECT_NE(json.out.find("\"sha256\":\"" + want + "\""), std::string::npos) << json.out;
  scan::MemoryFile file(bytes);
  EXPECT_EQ(Sha256Hex(file), want);
}

}  // namespace
}  // namespace kestrel::cli
