#include "deep/object_list.h"

#include "codec/sha256.h"
#include "deep/object_kind.h"

namespace kestrel::deep {

void ListObject(Context& context, const Place& place, std::span<const std::uint8_t> held,
                bool whole) {
  if (context.objects.size() >= context.limits.max_objects) {
    ++context.objects_omitted;
    return;
  }
  ObjectKind kind = ObjectKindOf(place, held);
  codec::Sha256 sha;
  sha.Update(held);
  DeepObject object{place.path,  place.step, std::move(kind.kind),      std::move(kind.detail),
                    held.size(), whole,      codec::ToHex(sha.Finish())};
  if (context.limits.on_object) context.limits.on_object(object, held);
  context.objects.push_back(std::move(object));
}

}  // namespace kestrel::deep
