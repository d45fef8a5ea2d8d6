#include "deep/rtf_check.h"

#include <string>
#include <vector>

#include "deep/link_target.h"
#include "deep/office_marks.h"
#include "deep/ole1_header.h"
#include "deep/ole_package.h"
#include "deep/package_check.h"
#include "deep/rtf_objdata.h"
#include "deep/text_decoding.h"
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

// An embedded object whose header the walk's OLE 1 check does not take (it reads version 0x0501
// only; the word processor does not check it): its payload is inspected here as that check would.
void ExamineOddHeader(Context& context, const Place& object_place, const Ole1Header& header) {
  if (IsPackageClass(header.class_name)) {
    if (const auto file = ParsePackageNative(header.native)) {
      (void)InspectPackage(context, object_place, *file);
      return;
    }
  }
  ExamineNested(context, object_place, header.class_name, header.native);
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

    const auto ole1 = ParseOle1Header(rtf.data);
    std::string_view level = detect::kInfo;
    std::string reason;
    if (IsEquationClassName(rtf.class_name) || (ole1 && IsEquationClassName(ole1->class_name))) {
      level = detect::kCritical;
      reason = kReasonEquationEditor;
    } else if (!ole1) {
      level = detect::kWarning;
      reason = kReasonRtfObjdataMalformed;
    } else if (ole1->format_id == kOle1HeaderLinked) {
      level = detect::kWarning;
      reason = RtfLinkedObjectReason(DecodeAnsi(ole1->class_name), DecodeAnsi(ole1->topic));
    } else {
      reason = RtfObjectReason(DecodeAnsi(ole1->class_name));
    }
    if (rtf.updates) {
      level = Raised(level);
      reason = RtfUpdatesReason(reason);
    }
    context.Add(inner.path, level, std::move(reason), detect::hexExcerpt(rtf.data));

    // The decoded object goes back to the walk, whose checks judge it: an OLE 1 Package or
    // container (package_check.h), or whatever else the bytes are.
    ExamineNested(context, place, inner.step, rtf.data);
    if (ole1 && ole1->format_id == kOle1HeaderLinked) {
      if (auto judged = JudgeLinkTarget(DecodeAnsi(ole1->topic), "")) {
        context.Add(inner.path, judged->level, std::move(judged->reason), "");
      }
    } else if (ole1 && !ole1->native.empty() && !ParseOle1Object(rtf.data) &&
               inner.depth + 1 <= context.limits.max_depth) {
      ExamineOddHeader(context, inner, *ole1);
    }
  }
}

}  // namespace kestrel::deep
