// The executable header search over arbitrary bytes. What must hold: the headers found lie in
// the data, in increasing order and apart (each resumes after what the one before declares), each
// is what ReadExecutableAt reads at its offset, with a machine and a format name; a PE is cut
// exactly when it declares more than the data holds from its offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deep/executable_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto found = FindExecutables(bytes, 8);
  if (found.size() > 8) std::abort();
  std::size_t next = 0;
  for (const ExecutableHeader& header : found) {
    if (header.offset < next || header.offset >= size) std::abort();
    const auto again = ReadExecutableAt(bytes, header.offset);
    if (!again || again->format != header.format || again->machine != header.machine ||
        again->declared_size != header.declared_size || again->truncated != header.truncated) {
      std::abort();
    }
    if (header.machine.empty() || FormatName(header.format).empty()) std::abort();
    if (header.format == ExecutableFormat::kPe &&
        header.truncated != (header.declared_size > size - header.offset)) {
      std::abort();
    }
    next = header.offset + 4;
  }
  return 0;
}
