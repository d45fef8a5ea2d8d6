// The indicator searches and the object kinds over arbitrary bytes. What must hold: every read is
// inside the input (the sanitizers check it), every indicator is a piece of its input no longer
// than the value limit, none is listed twice, and defanging never shortens one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "deep/context.h"
#include "deep/indicators.h"
#include "deep/object_kind.h"
#include "deep/relationships_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Place place;
  place.step = size > 0 && data[0] % 2 == 0 ? "word/_rels/document.xml.rels" : "a.js";
  place.path = place.step;
  (void)ObjectKindOf(place, bytes);
  Context context{Limits{}};
  NoteText(context, "t", text);
  NoteTarget(context, "t", text);
  NotePath(context, "t", text);
  NoteCommand(context, "t", text);
  CheckRelationships(context, Object{place, bytes, size, true});
  std::set<std::pair<std::string, std::string>> seen;
  for (const DeepIndicator& i : context.indicators) {
    if (i.value.empty() || i.value.size() > 1024) std::abort();
    if (!seen.insert({i.kind, i.value}).second) std::abort();
    if (Defanged(i).size() < i.value.size()) std::abort();
    // Every value but a relationship's (whose entities are undone) is a piece of the input.
    if (place.step.ends_with(".rels")) continue;
    if (text.find(i.value) == std::string_view::npos) std::abort();
  }
  return 0;
}
