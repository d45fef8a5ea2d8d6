// The deep pass's reader of HWPX section markup, fed arbitrary text: hyperlink fields, their
// Command parameters and the text runs they hold, entities decoded. Through InspectDeep this text
// comes only out of a ZIP entry that opens and reads to its end with a matching CRC-32, which few
// mutated inputs keep.
//
// What must hold whatever the input: no crash, no sanitizer report; every link found ends at a tag
// of its own, so there are no more of them than the input holds '>'; the count returned is the
// number handed over; and the reader gives the same result when run again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "deep/hyperlinks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto collect = [&] {
    std::vector<Hyperlink> found;
    const std::size_t count =
        HwpxHyperlinks(xml, [&](const Hyperlink& link) { found.push_back(link); });
    if (count != found.size()) std::abort();
    return found;
  };
  const auto links = collect();
  // Every link ends at a tag: no more of them than '>' in the input.
  if (links.size() > static_cast<std::size_t>(std::count(xml.begin(), xml.end(), '>'))) {
    std::abort();
  }
  const auto again = collect();
  if (again.size() != links.size()) std::abort();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (again[i].target != links[i].target || again[i].text != links[i].text) std::abort();
  }
  return 0;
}
