#include "deep/ole_link_check.h"

#include <string>

#include "deep/ascii_case.h"
#include "deep/indicators.h"
#include "deep/link_target.h"
#include "deep/ole_link.h"
#include "deep/texts.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

// The step of the \x01Ole stream in a path (its \x01 dropped).
constexpr std::string_view kOleStream = "Ole";

}  // namespace

bool IsRemoteTarget(std::string_view target) {
  while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) {
    target.remove_prefix(1);
  }
  const std::string lower = AsciiLower(target.substr(0, 16));
  if (lower.starts_with("\\\\?\\unc\\")) return true;
  if (lower.starts_with("\\\\?\\") || lower.starts_with("\\\\.\\")) return false;  // local
  if ((lower.starts_with("\\\\") || lower.starts_with("//") || lower.starts_with("\\/") ||
       lower.starts_with("/\\")) &&
      lower.size() > 2) {
    return true;
  }
  if (lower.starts_with("file:")) {
    // file://host/... is remote; file:///C:/... and file:C:\... are not.
    std::string_view rest = std::string_view(target).substr(5);
    std::size_t slashes = 0;
    while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
    return slashes == 2 || slashes == 4;
  }
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("ftp://");
}

void CheckOleLink(Context& context, const Object& object) {
  if (object.place.step != kOleStream) return;
  const auto link = ParseOleLink(object.bytes);
  if (!link) return;
  const std::string hex = detect::hexExcerpt(object.bytes);
  for (const std::string& target : link->targets) {
    NoteTarget(context, object.place.path, target);
    // A remote source has a text of its own (fetched when the document opens); any other target
    // is judged like every link.
    if (IsRemoteTarget(target)) {
      context.Add(object.place.path, detect::kCritical, RemoteOleLinkReason(target), hex);
      continue;
    }
    if (auto judged = JudgeLinkTarget(target, "")) {
      context.Add(object.place.path, judged->level, std::move(judged->reason), hex);
    }
  }
}

}  // namespace kestrel::deep
