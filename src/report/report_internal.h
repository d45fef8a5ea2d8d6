// Seams of the report for its tests: the scanners that AnalyzeFile calls can be replaced, so that
// every layout of the findings can be rendered without crafting a container for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "deep/deep.h"
#include "report/report.h"
#include "scan/file.h"
#include "scan/scan.h"

namespace kestrel::report {

struct Scanners {
  // Opens the file read-only; destroying the returned object closes it.
  std::function<scan::Result<std::unique_ptr<scan::RandomAccessFile>>(const std::string& path)>
      open;
  // The scanners and the deep pass read the one file that `open` gave.
  std::function<scan::ScanResult(const scan::RandomAccessFile& file)> hwpx;
  std::function<scan::ScanResult(const scan::RandomAccessFile& file)> hwp;
  // The deep pass over the opened file, given the default section's findings that it may
  // explain.
  std::function<deep::DeepResult(const scan::RandomAccessFile& file, deep::Container container,
                                 std::span<const detect::DetectionDetail> defaults)>
      deep;
};

// When an analysis must have ended; none: no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The real file system, ScanHWPX and ScanHWP. With a deadline, every read of the file fails once
// it has passed, and the deep pass stops there too. `threads`: AnalysisOptions::threads.
[[nodiscard]] Scanners DefaultScanners(Deadline deadline = std::nullopt,
                                       unsigned threads = AnalysisOptions{}.threads);

// `deadline`: when options.file_timeout, counted from the start of the analysis, runs out (the
// caller passes the one it gave its scanners).
[[nodiscard]] Analysis AnalyzeFileWith(const std::string& path, const LocalTime& now,
                                       const Scanners& scanners,
                                       const AnalysisOptions& options = {},
                                       Deadline deadline = std::nullopt);

}  // namespace kestrel::report
