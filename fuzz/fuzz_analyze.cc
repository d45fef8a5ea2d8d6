// AnalyzeFile over arbitrary file content, held in memory: both scanners are reached through the
// report's own choice of format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "report/report_internal.h"
#include "scan/file.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  std::span<const std::uint8_t> bytes(data, size);
  report::Scanners s;
  s.open = [&](const std::string&) -> scan::Result<std::unique_ptr<scan::RandomAccessFile>> {
    return std::unique_ptr<scan::RandomAccessFile>(std::make_unique<scan::MemoryFile>(bytes));
  };
  s.hwpx = [&](const std::string&) { return scan::ScanHWPX(scan::MemoryFile(bytes)); };
  s.hwp = [](const scan::RandomAccessFile& f) { return scan::ScanHWP(f); };
  report::Analysis a = report::AnalyzeFileWith("fuzz.hwp", report::LocalTime{}, s);
  if (a.text.empty() || a.text.back() != '\n' || a.text.find('\r') != std::string::npos) {
    std::abort();
  }
  return 0;
}
