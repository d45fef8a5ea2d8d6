// InspectDeep over arbitrary bytes held in memory, with small limits so that every bound is met
// often: an input that starts with "PK" is read as an HWPX package, any other as an HWP document.
//
// What must hold whatever the input: a failure comes with no finding and is the container's own
// opening failure, word for word (memory does not run out under these limits); every finding has
// one of the three levels, a reason, and a hex excerpt of at most 16 bytes in lower-case hex; and
// the pass gives the very same result when run again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "checksums.h"
#include "deep/deep.h"
#include "scan/cfb_reader.h"
#include "scan/file.h"
#include "scan/zip_reader.h"

namespace {

bool WellFormed(const kestrel::detect::DetectionDetail& f) {
  using namespace kestrel::detect;
  // (A path may be empty: a stream whose directory entry has no name is judged under that name.)
  if (f.Reason.empty()) return false;
  if (f.RiskLevel != kCritical && f.RiskLevel != kWarning && f.RiskLevel != kInfo) return false;
  if (f.HexDump.size() > 32 || f.HexDump.size() % 2 != 0) return false;
  for (char c : f.HexDump) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  const std::vector<std::uint8_t> held =
      fuzzing::DocumentInput(std::span<const std::uint8_t>(data, size));
  const scan::MemoryFile file(held);
  deep::Limits limits;
  limits.max_depth = 3;
  limits.inflated_budget = 4u << 20;
  limits.stream_cap = 256u << 10;
  limits.container_cap = 256u << 10;
  const bool zip = size >= 2 && data[0] == 'P' && data[1] == 'K';
  const deep::Container container = zip ? deep::Container::kHwpx : deep::Container::kHwp;
  const deep::DeepResult result = deep::InspectDeep(file, container, limits);
  if (result.error) {
    if (!result.findings.empty()) std::abort();
    // The container's own opening failure, word for word.
    std::optional<scan::Error> opening;
    if (zip) {
      auto archive = scan::ZipArchive::Open(file);
      if (!archive) opening = archive.error();
    } else {
      auto reader = scan::cfb::Reader::Open(file);
      if (!reader) opening = reader.error();
    }
    if (result.error != opening) std::abort();
  }
  for (const auto& f : result.findings) {
    if (!WellFormed(f)) std::abort();
  }
  const deep::DeepResult again = deep::InspectDeep(file, container, limits);
  if (again.findings != result.findings || again.error != result.error) std::abort();
  return 0;
}
