#include "deep/relationships_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <unordered_set>

#include "deep/ascii_case.h"
#include "deep/indicators.h"
#include "deep/link_target.h"
#include "deep/ooxml_rels.h"
#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/searches.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

// External relationships judged per part: past the findings cap anyway.
constexpr std::size_t kMaxExternal = 4096;

// Relationship kinds whose external target the application fetches as it opens the document.
constexpr std::array<std::string_view, 4> kFetchedKinds = {"attachedtemplate", "oleobject", "frame",
                                                           "subdocument"};

}  // namespace

void CheckRelationships(Context& context, const Object& object) {
  const Place& place = object.place;
  if (!AsciiLower(place.step).ends_with(".rels")) return;
  // Hashes of the targets listed: a part of thousands of hyperlinks holds no second copy of them.
  std::unordered_set<std::size_t> listed;
  std::size_t externals = 0;
  ScanRelationships(detect::AsText(object.bytes), [&](Relationship&& r) {
    if (!r.external || r.target.empty()) return true;
    NoteTarget(context, place.path, r.target);
    const std::string_view kind = RelationshipKind(r.type);
    const std::string hex = detect::hexExcerpt(object.bytes.subspan(r.offset));
    auto judged = JudgeLinkTarget(r.target, "");
    const std::string lower = AsciiLower(kind);
    if (std::find(kFetchedKinds.begin(), kFetchedKinds.end(), lower) != kFetchedKinds.end()) {
      context.Add(place.path, detect::kCritical, RemoteTemplateReason(kind, r.target), hex);
      if (judged && judged->level != detect::kInfo) {
        context.Add(place.path, judged->level, std::move(judged->reason), hex);
      }
    } else if (listed.insert(std::hash<std::string>{}(lower + '\n' + r.target)).second) {
      if (judged) {
        context.Add(place.path, judged->level, std::move(judged->reason), hex);
      } else if (lower == "hyperlink") {
        context.Add(place.path, detect::kInfo, ExternalHyperlinkReason(r.target), hex);
      } else {
        context.Add(place.path, detect::kInfo, ExternalReferenceReason(kind, r.target), hex);
      }
    }
    return ++externals < kMaxExternal;
  });
}

}  // namespace kestrel::deep
