#include "deep/deep.h"

#include <new>

#include "deep/context.h"
#include "deep/hwp_document.h"
#include "deep/walk.h"

namespace kestrel::deep {

DeepResult InspectDeep(const scan::RandomAccessFile& file, Container container,
                       const Limits& limits) {
  Context context(limits);
  try {
    std::optional<scan::Error> error;
    if (container == Container::kHwp) {
      error = InspectHwpDocument(context, file);
    } else {
      error = WalkZip(context, file, "", 0, true);
    }
    if (error) return {{}, std::move(error)};
    return {std::move(context.findings), std::nullopt};
  } catch (const std::bad_alloc&) {
    return {{}, scan::Error("deep: memory exhausted while inspecting " + context.where)};
  }
}

}  // namespace kestrel::deep
