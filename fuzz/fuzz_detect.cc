// CheckStreamContent over an arbitrary name and arbitrary bytes. The first byte gives the length of
// the name, which follows it; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "detect/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t name_len = std::min<std::size_t>(data[0], size - 1);
  std::string_view name(reinterpret_cast<const char*>(data + 1), name_len);
  std::span<const std::uint8_t> bytes(data + 1 + name_len, size - 1 - name_len);
  auto finding = kestrel::detect::CheckStreamContent(name, bytes);
  // The two halves agree with the whole.
  auto split = kestrel::detect::JudgeContent(name, kestrel::detect::AnalyzeContent(bytes));
  if (finding != split) std::abort();
  if (finding && finding->StreamName != name) std::abort();
  return 0;
}
