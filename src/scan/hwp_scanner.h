// Options of the compound-file scanner (ScanHWP in scan/scan.h).
#pragma once

#include <cstddef>
#include <limits>

#include "detect/detect.h"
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
  // Reuse holds the sectors a group of meeting chains reads, all at once: only for groups of at
  // most kHwpReuseBudget bytes that hold more than one stream size. Every other stream is read
  // and analysed a part at a time, holding a fixed amount of memory whatever its size.
  bool reuse_identical_streams = true;
  // For tests: any buffer of more bytes than this is refused, as if memory had run out.
  std::size_t allocation_limit = std::numeric_limits<std::size_t>::max();
  // How the detector reads each stream (for fuzz targets; the product keeps the defaults).
  detect::DetectOptions detect = {};
};

// The most bytes of sectors that reuse holds at once for one group of chains.
inline constexpr std::size_t kHwpReuseBudget = 16 * 1024 * 1024;
// The parts in which a stream is read and analysed: small enough to stay in the cache between
// the read and the analysis.
inline constexpr std::size_t kHwpReadPart = 256 * 1024;

// ScanHWP with explicit options; ScanHWP(file) uses the defaults.
[[nodiscard]] ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options);

}  // namespace kestrel::scan
