#include "deep/rtf_check.h"

#include <string>
#include <vector>

#include "deep/link_target.h"
#include "deep/office_marks.h"
#include "deep/ole1_object.h"
#include "deep/ole_package.h"
#include "deep/rtf_objdata.h"
#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

constexpr std::size_t kMaxObjects = 256;

std::string_view Raised(std::string_view level) {
  if (level == detect::kInfo) return detect::kWarning;
  return detect::kCritical;
}

bool IsPackageClass(std::string_view name) {
  while (!name.empty() && (name.back() == '\0' || name.back() == ' ')) name.remove_suffix(1);
  if (name.size() != 7) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "package";
}

// The payload of an OLE1 Package object is an \x01Ole10Native stream without its leading size.
void ExaminePackage(Context& context, const Place& object_place, std::string_view step,
                    const Place& parent, std::span<const std::uint8_t> native) {
  std::vector<std::uint8_t> stream(4);
  const auto size = static_cast<std::uint32_t>(native.size());
  for (int i = 0; i < 4; ++i)
    stream[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  stream.insert(stream.end(), native.begin(), native.end());
  const auto packaged = ParseOlePackage(stream);
  if (!packaged) {
    ExamineNested(context, parent, step, native);
    return;
  }
  context.Add(object_place.path, detect::kInfo,
              PackagedFileReason(packaged->name, packaged->data.size()), "");
  ExamineNested(context, object_place, packaged->name, packaged->data);
}

}  // namespace

void CheckRtfObjects(Context& context, const Object& object) {
  if (!LooksRtf(object.bytes)) return;
  const Place& place = object.place;
  const std::vector<RtfObject> objects = FindRtfObjects(object.bytes, kMaxObjects);
  for (std::size_t n = 0; n < objects.size() && !context.budget_out; ++n) {
    const RtfObject& rtf = objects[n];
    Place inner;
    inner.step = "objdata " + std::to_string(n + 1);
    inner.path = JoinPath(place.path, inner.step);
    inner.depth = place.depth + 1;

    const auto ole1 = ParseOle1Object(rtf.data);
    std::string_view level = detect::kInfo;
    std::string reason;
    if (IsEquationClassName(rtf.class_name) || (ole1 && IsEquationClassName(ole1->class_name))) {
      level = detect::kCritical;
      reason = kReasonEquationEditor;
    } else if (!ole1) {
      level = detect::kWarning;
      reason = kReasonRtfObjdataMalformed;
    } else if (ole1->format_id == kOle1Linked) {
      level = detect::kWarning;
      reason = RtfLinkedObjectReason(ole1->class_name, ole1->topic);
    } else {
      reason = RtfObjectReason(ole1->class_name);
    }
    if (rtf.updates) {
      level = Raised(level);
      reason = RtfUpdatesReason(reason);
    }
    context.Add(inner.path, level, std::move(reason), detect::hexExcerpt(rtf.data));

    if (!ole1) {
      ExamineNested(context, place, inner.step, rtf.data);
    } else if (ole1->format_id == kOle1Linked) {
      if (auto judged = JudgeLinkTarget(ole1->topic, "")) {
        context.Add(inner.path, judged->level, std::move(judged->reason), "");
      }
    } else if (IsPackageClass(ole1->class_name)) {
      ExaminePackage(context, inner, inner.step, place, ole1->native);
    } else if (!ole1->native.empty()) {
      ExamineNested(context, place, inner.step, ole1->native);
    }
  }
}

}  // namespace kestrel::deep
