// Options of the compound-file scanner (ScanHWP in scan/scan.h).
#pragma once

#include "scan/file.h"
#include "scan/scan.h"

namespace kestrel::scan {

struct HwpScanOptions {
  // Streams with the same starting sector and the same size are the very same bytes: read and
  // analyse them once, and judge each such entry under its own name. Findings are the same either
  // way; only the work differs.
  bool reuse_identical_streams = true;
};

// ScanHWP with explicit options; ScanHWP(file) uses the defaults.
[[nodiscard]] ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options);

}  // namespace kestrel::scan
