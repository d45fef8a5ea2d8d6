#include "deep/relationships_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <unordered_set>

#include "deep/link_target.h"
#include "deep/ooxml_rels.h"
#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/searches.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

constexpr std::size_t kMaxRelationships = 4096;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Relationship kinds whose external target the application fetches as it opens the document.
constexpr std::array<std::string_view, 4> kFetchedKinds = {"attachedtemplate", "oleobject", "frame",
                                                           "subdocument"};

}  // namespace

void CheckRelationships(Context& context, const Object& object) {
  const Place& place = object.place;
  if (!Lower(place.step).ends_with(".rels")) return;
  const std::vector<Relationship> relationships =
      ParseRelationships(detect::AsText(object.bytes), kMaxRelationships);
  // Hashes of the targets listed: a part of thousands of hyperlinks holds no second copy of them.
  std::unordered_set<std::size_t> listed;
  for (const Relationship& r : relationships) {
    if (!r.external || r.target.empty()) continue;
    const std::string_view kind = RelationshipKind(r.type);
    const std::string hex = detect::hexExcerpt(object.bytes.subspan(r.offset));
    auto judged = JudgeLinkTarget(r.target, "");
    const std::string lower = Lower(kind);
    if (std::find(kFetchedKinds.begin(), kFetchedKinds.end(), lower) != kFetchedKinds.end()) {
      context.Add(place.path, detect::kCritical, RemoteTemplateReason(kind, r.target), hex);
      if (judged && judged->level != detect::kInfo) {
        context.Add(place.path, judged->level, std::move(judged->reason), hex);
      }
      continue;
    }
    if (!listed.insert(std::hash<std::string>{}(lower + '\n' + r.target)).second) continue;
    if (judged) {
      context.Add(place.path, judged->level, std::move(judged->reason), hex);
    } else if (lower == "hyperlink") {
      context.Add(place.path, detect::kInfo, ExternalHyperlinkReason(r.target), hex);
    } else {
      context.Add(place.path, detect::kInfo, ExternalReferenceReason(kind, r.target), hex);
    }
  }
}

}  // namespace kestrel::deep
