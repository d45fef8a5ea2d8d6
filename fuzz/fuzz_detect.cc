// CheckStreamContent over an arbitrary name and arbitrary bytes. The first byte gives the length of
// the name, which follows it; the rest is the stream. The facts of windows of the stream, worked
// out together, must be those of each window alone.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "detect/detect.h"

namespace {

using kestrel::detect::AnalyzeContent;
using kestrel::detect::Window;

// Windows chosen by the stream's own bytes: starts and lengths from pairs of bytes, scaled to the
// stream, with the whole stream and its prefixes among them.
std::vector<Window> WindowsOf(std::span<const std::uint8_t> bytes) {
  std::vector<Window> windows = {{0, bytes.size()}, {0, bytes.size() / 2}};
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i + 1 < n && windows.size() < 12; i += 1 + n / 11) {
    const std::size_t start = bytes[i] * n / 256;
    const std::size_t length = bytes[i + 1] * (n - start) / 255;
    windows.push_back({start, length});
    windows.push_back({start, n - start});
  }
  return windows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t name_len = std::min<std::size_t>(data[0], size - 1);
  std::string_view name(reinterpret_cast<const char*>(data + 1), name_len);
  std::span<const std::uint8_t> bytes(data + 1 + name_len, size - 1 - name_len);
  auto finding = kestrel::detect::CheckStreamContent(name, bytes);
  // The two halves agree with the whole.
  auto split = kestrel::detect::JudgeContent(name, AnalyzeContent(bytes));
  if (finding != split) std::abort();
  if (finding && finding->StreamName != name) std::abort();

  const std::vector<Window> windows = WindowsOf(bytes);
  const auto together = kestrel::detect::AnalyzeWindows(bytes, windows);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (together[i] != AnalyzeContent(bytes.subspan(windows[i].start, windows[i].length))) {
      std::abort();
    }
  }
  return 0;
}
