// The relationships of an Office Open XML package (a _rels/*.rels part): where each part's
// references lead, and whether they leave the package.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::deep {

struct Relationship {
  std::string id;
  std::string type;        // the relationship type URI
  std::string target;      // as written, entities decoded
  bool external = false;   // TargetMode="External" (blanks around it and letter case ignored)
  std::size_t offset = 0;  // where its element starts in the part
};

// The Relationship elements of `xml`, in order, at most `max` of them. A tolerant scan rather
// than a parser: any namespace prefix on the element and attribute names, either quote, blanks
// around '=', attributes in any order, and a part cut off inside an element (that element is
// dropped). Entities (the five named ones and numeric ones) are decoded in one pass, so that
// "&amp;#x41;" gives "&#x41;"; an unknown or malformed entity stays as written. Attribute values
// are kept to their first 4,096 bytes.
[[nodiscard]] std::vector<Relationship> ParseRelationships(std::string_view xml, std::size_t max);

// The same scan handing each relationship to `visit` as it is read, until `visit` returns false:
// a part of many thousands of relationships is read to its end without holding them.
void ScanRelationships(std::string_view xml, const std::function<bool(Relationship&&)>& visit);

// The last segment of a relationship type URI ("attachedTemplate" of
// ".../relationships/attachedTemplate"), which transitional and strict packages share.
[[nodiscard]] std::string_view RelationshipKind(std::string_view type);

}  // namespace kestrel::deep
