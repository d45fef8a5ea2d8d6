// The deep pass's reader of HWPX section markup, fed arbitrary text: hyperlink fields, their
// Command parameters and the text runs they hold, entities decoded. Through InspectDeep this text
// comes only out of a ZIP entry that opens and reads to its end with a matching CRC-32, which few
// mutated inputs keep.
//
// What must hold whatever the input: no crash, no sanitizer report; every field found starts at a
// "fieldBegin" of its own, so there are no more of them than the input holds that word; and the
// reader gives the same result when run again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deep/hyperlinks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto links = HwpxHyperlinks(xml);
  std::size_t begins = 0;
  for (std::size_t at = xml.find("fieldBegin"); at != std::string_view::npos;
       at = xml.find("fieldBegin", at + 1)) {
    ++begins;
  }
  if (links.size() > begins) std::abort();
  const auto again = HwpxHyperlinks(xml);
  if (again.size() != links.size()) std::abort();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (again[i].target != links[i].target || again[i].text != links[i].text) std::abort();
  }
  return 0;
}
