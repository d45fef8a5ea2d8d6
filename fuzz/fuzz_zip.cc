// The ZIP reader and ScanHWPX over arbitrary bytes held in memory. The reuse of entries that share
// their stored bytes must change nothing but the work: the scan runs with it and without it, and
// the two results must be equal. The second run also analyses every entry on the reading thread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "checksums.h"
#include "scan/file.h"
#include "scan/hwpx_scanner.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::scan;
  namespace fuzzing = kestrel::fuzzing;
  const kestrel::detect::DetectOptions checks = fuzzing::DetectOptionsFor(size);
  const std::span<const std::uint8_t> input(data, size);
  const std::vector<std::uint8_t> bytes =
      fuzzing::ChecksumsOutOfTheWay(size) ? fuzzing::WithZipCrcsFixed(input)
                                          : std::vector<std::uint8_t>(input.begin(), input.end());
  MemoryFile file(bytes);
  ScanResult reused =
      ScanHWPX(file, ZipScanOptions{.reuse_identical_entries = true, .detect = checks});
  if (reused.error && !reused.findings.empty()) std::abort();
  ScanResult plain = ScanHWPX(
      file, ZipScanOptions{.reuse_identical_entries = false, .threads = 1, .detect = checks});
  if (reused.findings != plain.findings || reused.error != plain.error) std::abort();
  return 0;
}
