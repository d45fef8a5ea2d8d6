#include "sha256.h"

#include <vector>

namespace kestrel::cli {

std::optional<std::string> Sha256Hex(const scan::RandomAccessFile& file) {
  auto size = file.Size();
  if (!size) return std::nullopt;
  Sha256 sha;
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t offset = 0;
  while (offset < *size) {
    auto got = file.ReadAt(offset, buf);
    if (!got) return std::nullopt;
    if (*got == 0) break;  // the file shrank: hash what it holds now
    sha.Update(std::span<const std::uint8_t>(buf.data(), *got));
    offset += *got;
  }
  auto digest = sha.Finish();
  return ToHex(digest);
}

}  // namespace kestrel::cli
