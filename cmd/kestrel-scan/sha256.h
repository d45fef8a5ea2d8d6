// SHA-256 (FIPS 180-4), for the digests in kestrel-scan's JSON output. Small and self-contained so
// that every platform's build has it without a crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "scan/file.h"

namespace kestrel::cli {

class Sha256 {
 public:
  Sha256();
  // Adds bytes to the message; may be called any number of times, with pieces of any size.
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything added so far. Ends the message: call it once.
  [[nodiscard]] std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

// Lower-case hex of the digest: 64 characters.
[[nodiscard]] std::string ToHex(std::span<const std::uint8_t> digest);

// The hex digest of a whole file, read in pieces from offset 0 to its size; nothing when the size
// or a read fails.
[[nodiscard]] std::optional<std::string> Sha256Hex(const scan::RandomAccessFile& file);

}  // namespace kestrel::cli
