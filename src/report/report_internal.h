// Seams of the report for its tests: the scanners that AnalyzeFile calls can be replaced, so that
// every layout of the findings can be rendered without crafting a container for it.
#pragma once

#include <functional>
#include <memory>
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
  std::function<deep::DeepResult(const scan::RandomAccessFile& file, deep::Container container)>
      deep;
};

// The real file system, ScanHWPX and ScanHWP.
[[nodiscard]] Scanners DefaultScanners();

[[nodiscard]] Analysis AnalyzeFileWith(const std::string& path, const LocalTime& now,
                                       const Scanners& scanners,
                                       const AnalysisOptions& options = {});

}  // namespace kestrel::report
