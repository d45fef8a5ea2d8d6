// The compound-file reader and ScanHWP over arbitrary bytes held in memory. The reuse of streams
// that share their sectors must change nothing but the work: the scan runs with it and without
// it, and the two results must be equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "checksums.h"
#include "scan/file.h"
#include "scan/hwp_scanner.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::scan;
  const kestrel::detect::DetectOptions checks = kestrel::fuzzing::DetectOptionsFor(size);
  MemoryFile file(std::span<const std::uint8_t>(data, size));
  ScanResult reused =
      ScanHWP(file, HwpScanOptions{.reuse_identical_streams = true, .detect = checks});
  if (reused.error && !reused.findings.empty()) std::abort();
  ScanResult plain =
      ScanHWP(file, HwpScanOptions{.reuse_identical_streams = false, .detect = checks});
  if (reused.findings != plain.findings || reused.error != plain.error) std::abort();
  return 0;
}
