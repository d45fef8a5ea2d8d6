// The two container scanners: ScanHWPX walks a ZIP package (HWPX), ScanHWP a compound file
// (HWP 5.x). Each hands every entry that it reads, with the entry's name, to
// detect::CheckStreamContent and collects the findings in container order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/detect.h"
#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::scan {

// Entries or streams that a walk could not read to their end, and so did not analyse: how many,
// the name of the first of them, and why that one could not be read ("CRC-32 mismatch",
// "size mismatch", "corrupt data", "bad local header", "cut short", "broken sector chain", ...).
struct Unread {
  std::uint64_t count = 0;
  std::string first;
  std::string why;

  void Add(std::string_view name, std::string_view reason) {
    if (count++ == 0) {
      first = std::string(name);
      why = std::string(reason);
    }
  }
};

// What a scan returns. `error` is present only when the container could not be opened at all, or
// when the memory needed to analyse an entry could not be had (the scanner's own or the
// detector's: ErrorCode::kOutOfMemory, never an exception); `findings` is then empty. Any other
// failure that concerns a single entry is no finding: that entry is skipped, counted in `unread`,
// and the walk goes on.
struct ScanResult {
  ScanResult() = default;
  ScanResult(std::vector<detect::DetectionDetail> f, std::optional<Error> e, Unread u = {})
      : findings(std::move(f)), error(std::move(e)), unread(std::move(u)) {}

  std::vector<detect::DetectionDetail> findings;
  std::optional<Error> error;
  Unread unread;
};

// Most bytes of one ZIP entry that are read and analysed (10 MiB, not 10,000,000).
inline constexpr std::size_t kZipEntryReadCap = 10'485'760;

// Opens the ZIP package at `path` (UTF-8) read-only and analyses, in central-directory order, every
// entry whose name contains "BinData" or ends with ".exe", ".dll" or ".eps" (byte-wise,
// case-sensitive), each up to kZipEntryReadCap bytes. The file is closed before returning.
[[nodiscard]] ScanResult ScanHWPX(const std::string& path);

// The same walk over an archive that is already open (or held in memory).
[[nodiscard]] ScanResult ScanHWPX(const RandomAccessFile& file);

// Analyses every stream of the compound file, in the depth-first order of its directory tree,
// skipping the first entry of that order (the root). Reads `file` only at absolute offsets and
// leaves it open: the caller owns it.
[[nodiscard]] ScanResult ScanHWP(const RandomAccessFile& file);

}  // namespace kestrel::scan
