#include "scan/scan.h"

// Placeholder until the compound-file reader lands.
namespace kestrel::scan {
ScanResult ScanHWP(const RandomAccessFile&) { return {{}, Error("cfb: EOF; 0")}; }
}  // namespace kestrel::scan
