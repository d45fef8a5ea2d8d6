// The link readers and the judge of link targets over arbitrary bytes: the input is read as the
// records of an HWP body text section and of a DocInfo stream, as HWPX markup, as a target (up to
// its first NUL, the rest its shown text), and has its shown text blanked as a section and as
// markup.
//
// What must hold whatever the input: every link's text is at most kMaxFieldText bytes and its
// target at most kMaxTarget (and one character); the readers hand on as many links as they say;
// blanking keeps the length; a judgement has one of the three levels and a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "deep/hyperlinks.h"
#include "deep/link_target.h"
#include "deep/shown_text.h"
#include "detect/detect.h"

namespace {

using namespace kestrel;

void CheckJudgement(std::string_view target, std::string_view shown) {
  const auto judgement = deep::JudgeLinkTarget(target, shown);
  if (!judgement) return;
  if (judgement->level != detect::kCritical && judgement->level != detect::kWarning &&
      judgement->level != detect::kInfo) {
    std::abort();
  }
  if (judgement->reason.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t seen = 0;
  const deep::HyperlinkSink check = [&](const deep::Hyperlink& link) {
    ++seen;
    if (link.text.size() > deep::kMaxFieldText) std::abort();
    if (link.target.size() > deep::kMaxTarget + 4) std::abort();
    CheckJudgement(link.target, link.text);
  };
  if (deep::HwpHyperlinks(bytes, check) != seen) std::abort();
  seen = 0;
  if (deep::HwpxHyperlinks(text, check) != seen) std::abort();
  seen = 0;
  if (deep::HwpLinkedFiles(bytes, check) != seen) std::abort();
  if (deep::Utf8Of(bytes, 64).size() > 64 + 3) std::abort();
  for (const deep::ShownText kind : {deep::ShownText::kHwpSection, deep::ShownText::kMarkup}) {
    const auto code = deep::WithoutShownText(kind, bytes);
    if (!code || code->size() != size) std::abort();
  }
  const std::size_t nul = std::min(text.find('\0'), text.size());
  CheckJudgement(text.substr(0, nul), text.substr(std::min(nul + 1, text.size())));
  return 0;
}
