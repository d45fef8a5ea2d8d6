// The search for a PE under a one-byte or repeating key, over arbitrary bytes. What must hold: a
// key found has the size of its kind (1, or 2 to 16 for a repeating one) and changes the bytes;
// the bytes decoded with it from the offset found are a PE header that ReadExecutableAt confirms,
// "MZ" first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deep/executable_header.h"
#include "deep/xor_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto encoded = FindEncodedPe(bytes);
  if (!encoded) return 0;
  const std::size_t key = encoded->key.size();
  if (encoded->kind == KeyKind::kRepeatingXor ? key < 2 || key > 16 : key != 1) std::abort();
  if (encoded->kind != KeyKind::kRol && key == 1 && encoded->key[0] == 0) std::abort();
  const std::size_t at = encoded->header.offset;
  if (at >= size) std::abort();
  const auto decoded = Decode(bytes, *encoded, at, 200 * 1024);
  if (decoded.size() < 2 || decoded[0] != 'M' || decoded[1] != 'Z') std::abort();
  const auto header = ReadExecutableAt(decoded, 0);
  if (!header || header->format != ExecutableFormat::kPe ||
      header->machine != encoded->header.machine) {
    std::abort();
  }
  return 0;
}
