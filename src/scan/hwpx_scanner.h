// The HWPX side of the scanners, beyond the ScanHWPX entry points of scan/scan.h: the entry filter,
// the capped read of one entry, and a switch for the reuse of entries that share their stored
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "detect/detect.h"
#include "scan/file.h"
#include "scan/scan.h"
#include "scan/zip_reader.h"

namespace kestrel::scan {

struct ZipScanOptions {
  // Several central directory headers may point at one local file header. With the same method,
  // flags, CRC-32 and sizes their reads are identical: when set, those bytes are read,
  // decompressed and analysed once, and each entry is still judged under its own name, so the
  // findings are the same either way. Only the cost differs: without it, a small archive that
  // lists one large entry thousands of times costs thousands of decompressions.
  // Deflate entries whose compressed data overlaps otherwise (headers on one local header that
  // end the data at different places, local headers nested in each other's data) have contents
  // that are prefixes or shifted runs of one output: the data is decoded once for all of them,
  // how each read ends is worked out from its own sizes, CRC-32 and flags, and all the contents
  // are analysed in one pass. A stream that one header read up to the 10 MiB cap also serves
  // every other header at the same local header with the same method that holds as much
  // compressed data (a stored entry, say): a read stopped by the cap never looks at its CRC-32,
  // flags and sizes (a declared size below the cap is an overrun, skipped either way).
  bool reuse_identical_entries = true;
  // How many threads the scan may keep busy at once, the calling thread included: the caller
  // decides, as it knows what else runs beside the scan. With 2 or more, a large entry's content
  // is analysed on a second thread while the next entry is read and decompressed (the scan never
  // starts more than that one); with 1 (or 0), everything runs on the calling thread. The findings
  // and their order are the same either way.
  unsigned threads = 2;
  // For tests: any buffer of more bytes than this (an entry's content, the output a cluster
  // holds) is refused, as if memory had run out.
  std::size_t allocation_limit = std::numeric_limits<std::size_t>::max();
  // How the detector reads each content (for fuzz targets; the product keeps the defaults).
  detect::DetectOptions detect = {};
};

// ScanHWPX over an archive that is already open (or held in memory), with options.
[[nodiscard]] ScanResult ScanHWPX(const RandomAccessFile& file, const ZipScanOptions& options);

// The entry filter: true when the stored name contains "BinData" anywhere or ends with ".exe",
// ".dll" or ".eps". Byte-wise and case-sensitive; entries that fail it are never opened.
[[nodiscard]] bool IsSelectedHwpxEntry(std::string_view name) noexcept;

// Opens one entry and reads it through kZipEntryReadCap; the entry is closed before the outcome is
// looked at. Returns the content to analyse: everything delivered after the end of data, after the
// cap (exactly kZipEntryReadCap bytes, whatever would have followed) or after an unexpected end.
// Returns nothing when the entry cannot be opened or its read fails otherwise. Throws
// std::bad_alloc when the content cannot be held.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadHwpxEntry(const ZipArchive& archive,
                                                                     const ZipEntry& entry);

}  // namespace kestrel::scan
