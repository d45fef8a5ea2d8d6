// Options of the compound-file scanner (ScanHWP in scan/scan.h).
#pragma once

#include "scan/file.h"
#include "scan/scan.h"

namespace kestrel::scan {

struct HwpScanOptions {
  // Streams with the same starting sector read the same chain: those of the same size are the
  // very same bytes, and of two sizes (in the same kind of chain) the shorter reads the front of
  // the longer. Chains of regular sectors that run into one another (a stream that starts on a
  // sector of another's chain, or whose chain joins another's or loops) share their sectors from
  // there on. When set, each sector is read once, every stream whose chain meets another's is
  // analysed in one pass over the sectors they read, and each entry is judged under its own
  // name. Findings are the same either way; only the work differs.
  bool reuse_identical_streams = true;
};

// ScanHWP with explicit options; ScanHWP(file) uses the defaults.
[[nodiscard]] ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options);

}  // namespace kestrel::scan
