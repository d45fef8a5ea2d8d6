// The relationship part reader over arbitrary bytes.
//
// What must hold whatever the input: the scan ends; at most as many relationships as asked for,
// each starting inside the input at a '<', in order, with values of at most 4,096 bytes; and the
// kind of a type is a part of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deep/ooxml_rels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMax = 64;
  const auto relationships = ParseRelationships(xml, kMax);
  if (relationships.size() > kMax) std::abort();
  std::size_t last = 0;
  for (std::size_t i = 0; i < relationships.size(); ++i) {
    const Relationship& r = relationships[i];
    if (r.offset >= size || xml[r.offset] != '<' || (i > 0 && r.offset <= last)) std::abort();
    last = r.offset;
    // A value is cut at 4,096 bytes; one multi-byte character may end past it.
    if (r.id.size() > 4099 || r.type.size() > 4099 || r.target.size() > 4099) std::abort();
    const std::string_view kind = RelationshipKind(r.type);
    if (!kind.empty() && (kind.data() < r.type.data() ||
                          kind.data() + kind.size() > r.type.data() + r.type.size())) {
      std::abort();
    }
  }
  return 0;
}
