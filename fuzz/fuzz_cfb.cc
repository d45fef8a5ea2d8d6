// The compound-file reader and ScanHWP over arbitrary bytes held in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scan/file.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::scan::MemoryFile file(std::span<const std::uint8_t>(data, size));
  kestrel::scan::ScanResult result = kestrel::scan::ScanHWP(file);
  if (result.error && !result.findings.empty()) std::abort();
  return 0;
}
