// SHA-256 (FIPS 180-4), for the digests in kestrel-scan's JSON output and quarantine names: the
// system's own implementation, which uses the processor's SHA instructions (OpenSSL's libcrypto on
// Linux, CNG on Windows), or portable code where neither is there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "scan/file.h"

namespace kestrel::cli {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // Adds bytes to the message; may be called any number of times, with pieces of any size.
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything added so far. Ends the message: call it once.
  [[nodiscard]] std::array<std::uint8_t, 32> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hex of the digest: 64 characters.
[[nodiscard]] std::string ToHex(std::span<const std::uint8_t> digest);

// The hex digest of a whole file, read in pieces from offset 0 to its size; nothing when the size
// or a read fails.
[[nodiscard]] std::optional<std::string> Sha256Hex(const scan::RandomAccessFile& file);

}  // namespace kestrel::cli
