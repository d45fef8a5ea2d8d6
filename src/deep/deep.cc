#include "deep/deep.h"

#include <new>

#include "deep/context.h"
#include "deep/hwp_document.h"
#include "deep/texts.h"
#include "deep/walk.h"

namespace kestrel::deep {

std::vector<detect::DetectionDetail> Context::TakeFindings() {
  std::vector<detect::DetectionDetail> all = std::move(findings);
  const Omitted& o = omitted;
  if (o.critical + o.warning + o.info > 0) {
    const std::string_view level = o.critical > 0  ? detect::kCritical
                                   : o.warning > 0 ? detect::kWarning
                                                   : detect::kInfo;
    all.push_back(detect::DetectionDetail{o.first_path, std::string(level),
                                          OmittedReason(o.critical, o.warning, o.info), ""});
  }
  return all;
}

DeepResult InspectDeep(const scan::RandomAccessFile& file, Container container,
                       const Limits& limits, std::span<const detect::DetectionDetail> defaults) {
  Context context(limits);
  context.defaults = defaults;
  try {
    std::optional<scan::Error> error;
    if (container == Container::kHwp) {
      error = InspectHwpDocument(context, file);
    } else {
      error = WalkZip(context, file, "", 0, true);
    }
    if (error) return {{}, std::move(error)};
    std::vector<std::size_t> explained = std::move(context.explained);
    return {context.TakeFindings(), std::nullopt, std::move(explained)};
  } catch (const std::bad_alloc&) {
    return {{},
            scan::Error("deep: memory exhausted while inspecting " + context.where,
                        scan::ErrorCode::kOutOfMemory)};
  }
}

}  // namespace kestrel::deep
