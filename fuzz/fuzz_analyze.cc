// AnalyzeFile over arbitrary file content, held in memory: both scanners are reached through the
// report's own choice of format.
//
// What must hold whatever the file: the report is one of the two early-failure lines, or it
// starts with the header and ends in one line feed after a verdict or an error line, never in a
// blank line; and it is printable text (entry names are escaped): valid UTF-8 whose only control
// character is the line feed. The input read as a name is escaped into printable text that
// DisplayText leaves as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checksums.h"
#include "report/display_text.h"
#include "report/report_internal.h"
#include "scan/file.h"
#include "scan/hwp_scanner.h"
#include "scan/hwpx_scanner.h"
#include "scan/scan.h"
#include "support/text_checks.h"

namespace {

constexpr std::string_view kOpenFailure = "오류: 파일을 읽을 수 없습니다.\n";
constexpr std::string_view kReadFailure = "오류: 파일이 손상되었거나 읽을 수 없습니다.\n";
constexpr std::string_view kHeader =
    "==================================================\n[ HWP 보안 위협 분석 리포트 ]\n";
// Beginnings of the lines that may end a report (a file that cannot be opened or read keeps the
// report's header before its error line).
constexpr std::string_view kLastLines[] = {
    kOpenFailure,
    kReadFailure,
    "분석 중 오류 발생: ",
    "   -> 조치: ",
    "🟢 결과: [안전] 알려진 위협 요소가 발견되지 않았습니다.\n",
};

bool WellFormed(std::string_view text) {
  if (!text.starts_with(kHeader) || !text.ends_with('\n') || text.ends_with("\n\n")) return false;
  const std::size_t last = text.rfind('\n', text.size() - 2);
  const std::string_view last_line = text.substr(last + 1);
  for (std::string_view start : kLastLines) {
    if (last_line.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  const std::vector<std::uint8_t> held =
      fuzzing::DocumentInput(std::span<const std::uint8_t>(data, size));
  const std::span<const std::uint8_t> bytes(held);
  const detect::DetectOptions checks = fuzzing::DetectOptionsFor(size);
  report::Scanners s;
  s.open = [&](const std::string&) -> scan::Result<std::unique_ptr<scan::RandomAccessFile>> {
    return std::unique_ptr<scan::RandomAccessFile>(std::make_unique<scan::MemoryFile>(bytes));
  };
  s.hwpx = [&](const scan::RandomAccessFile& f) {
    return scan::ScanHWPX(f, scan::ZipScanOptions{.detect = checks});
  };
  s.hwp = [&](const scan::RandomAccessFile& f) {
    return scan::ScanHWP(f, scan::HwpScanOptions{.detect = checks});
  };
  report::Analysis a = report::AnalyzeFileWith("fuzz.hwp", report::LocalTime{}, s);
  if (!WellFormed(a.text)) std::abort();
  if (!kestrel::testing::PrintableTextFault(a.text).empty()) std::abort();
  const std::string shown =
      report::DisplayText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!kestrel::testing::PrintableTextFault(shown).empty() || report::DisplayText(shown) != shown) {
    std::abort();
  }
  return 0;
}
