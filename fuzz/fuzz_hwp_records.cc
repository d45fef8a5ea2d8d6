// The deep pass's walks over HWP records, fed arbitrary bytes as an inflated stream would hand
// them over: the hyperlink fields of a body text section and the BIN_DATA records of DocInfo.
// Through InspectDeep these bytes come only out of a compound file that opens and a stream that
// inflates, which few mutated inputs keep.
//
// What must hold whatever the input: no crash, no sanitizer report; every hyperlink comes from a
// CTRL_HEADER record of at least 8 bytes, and every BIN_DATA entry from a record of at least 8, so
// neither list outgrows the input; and the walks give the same result when run again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "deep/bin_data_records.h"
#include "deep/hyperlinks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto collect = [&] {
    std::vector<Hyperlink> found;
    const std::size_t count =
        HwpHyperlinks(bytes, [&](const Hyperlink& link) { found.push_back(link); });
    if (count != found.size()) std::abort();
    return found;
  };
  const auto links = collect();
  if (links.size() > size / 8) std::abort();
  const auto again = collect();
  if (again.size() != links.size()) std::abort();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (again[i].target != links[i].target || again[i].text != links[i].text) std::abort();
  }
  const auto compressions = BinDataCompressions(bytes);
  if (compressions.size() > size / 8) std::abort();
  if (BinDataCompressions(bytes) != compressions) std::abort();
  return 0;
}
