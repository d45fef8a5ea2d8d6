// Options of the compound-file scanner (ScanHWP in scan/scan.h).
#pragma once

#include "scan/file.h"
#include "scan/scan.h"

namespace kestrel::scan {

struct HwpScanOptions {
  // Streams with the same starting sector read the same chain: those of the same size are the
  // very same bytes, and of two sizes (in the same kind of chain) the shorter reads the front of
  // the longer. A stream that starts on a sector of another stream's chain of regular sectors
  // reads that chain from there on. When set, each chain is read once, as far as its streams
  // ask, all of them are analysed in one pass, and each entry is judged under its own name.
  // Findings are the same either way; only the work differs.
  bool reuse_identical_streams = true;
};

// ScanHWP with explicit options; ScanHWP(file) uses the defaults.
[[nodiscard]] ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options);

}  // namespace kestrel::scan
