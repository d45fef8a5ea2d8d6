#include "deep/object_list.h"

#include "codec/sha256.h"
#include "deep/object_kind.h"

namespace kestrel::deep {

void AddChecked(Context& context, std::vector<detect::DetectionDetail> findings) {
  for (detect::DetectionDetail& f : findings) {
    context.Add(f.StreamName, f.RiskLevel, std::move(f.Reason), std::move(f.HexDump));
  }
}

void ListObject(Context& context, const Place& place, std::span<const std::uint8_t> held,
                bool whole) {
  const Hooks& hooks = context.limits.hooks;
  if (context.objects.size() >= context.limits.max_objects) {
    ++context.objects_omitted;
    if (hooks.check_object) {
      DeepObject unlisted;
      unlisted.path = place.path;
      unlisted.name = place.step;
      AddChecked(context, hooks.check_object(unlisted, held));
    }
    return;
  }
  ObjectKind kind = ObjectKindOf(place, held);
  codec::Sha256 sha;
  sha.Update(held);
  DeepObject object{place.path,  place.step, std::move(kind.kind),      std::move(kind.detail),
                    held.size(), whole,      codec::ToHex(sha.Finish())};
  if (hooks.on_object) hooks.on_object(object, held);
  if (hooks.check_object) AddChecked(context, hooks.check_object(object, held));
  context.objects.push_back(std::move(object));
}

}  // namespace kestrel::deep
