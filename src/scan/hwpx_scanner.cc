#include "scan/scan.h"

// Placeholder until the ZIP reader lands.
namespace kestrel::scan {
ScanResult ScanHWPX(const std::string& path) {
  auto file = File::Open(path);
  if (!file) return {{}, file.error()};
  return ScanHWPX(*file);
}
ScanResult ScanHWPX(const RandomAccessFile&) { return {{}, Error("zip: not a valid zip file")}; }
}  // namespace kestrel::scan
