#include "deep/walk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "deep/analysers.h"
#include "deep/hyperlinks.h"
#include "deep/office_marks.h"
#include "deep/ole_package.h"
#include "deep/package_check.h"
#include "deep/texts.h"
#include "deep/utf16_search.h"
#include "detect/searches.h"
#include "detect/texts.h"
#include "scan/cfb_reader.h"
#include "scan/hwpx_scanner.h"
#include "scan/zip_reader.h"

namespace kestrel::deep {
namespace {

// Bytes read from a ZIP entry at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// The stream of an OLE object that holds a package, as a step (its \x01 dropped).
constexpr std::string_view kOle10Native = "Ole10Native";

void AddFinding(Context& context, const Place& place, detect::DetectionDetail finding) {
  context.Add(place.path, finding.RiskLevel, std::move(finding.Reason), std::move(finding.HexDump));
}

// True when `finding` is what the cascade says of nothing but the link/command match in `facts`.
bool IsLinkFinding(std::string_view name, const detect::ContentFacts& facts,
                   const detect::DetectionDetail& finding) {
  if (!facts.linkMatch) return false;
  detect::ContentFacts only_link;
  only_link.linkMatch = facts.linkMatch;
  only_link.rawExcerpt = facts.rawExcerpt;
  const auto link = detect::JudgeContent(name, only_link);
  return link && link->Reason == finding.Reason;
}

bool WalkCompoundFile(Context& context, std::span<const std::uint8_t> bytes,
                      const std::string& prefix, int depth);

// Opens the container held in `content` and walks it one level deeper. False when it does not
// open (a malformed container is then judged as a stream).
bool WalkContainer(Context& context, const Place& place, const Gathered& content) {
  std::span<const std::uint8_t> bytes = content.held;
  switch (content.container) {
    case ContainerKind::kPrefixedCompoundFile:
      return WalkCompoundFile(context, bytes.subspan(4), place.path, place.depth + 1);
    case ContainerKind::kCompoundFile:
      return WalkCompoundFile(context, bytes, place.path, place.depth + 1);
    case ContainerKind::kZip: {
      const scan::MemoryFile file(bytes);
      return !WalkZip(context, file, place.path, place.depth + 1, false).has_value();
    }
    case ContainerKind::kNone:
      break;
  }
  return false;
}

// Hyperlink fields and the UTF-16LE search over content held as text.
void SearchText(Context& context, const Place& place, const Gathered& content,
                const std::optional<detect::DetectionDetail>& byte_finding, bool& link_reported) {
  const std::span<const std::uint8_t> text = content.held;
  std::vector<Hyperlink> links;
  if (place.text == TextKind::kHwpSection) links = HwpHyperlinks(text);
  if (place.text == TextKind::kXml) links = HwpxHyperlinks(detect::AsText(text));
  for (const Hyperlink& link : links) {
    const auto target =
        std::span(reinterpret_cast<const std::uint8_t*>(link.target.data()), link.target.size());
    if (auto match = detect::findLinkPattern(target)) {
      context.Add(place.path, detect::kCritical, HyperlinkReason(*match, link.target, link.text),
                  detect::hexExcerpt(text));
      link_reported = true;
    }
  }
  const bool utf16 =
      place.text == TextKind::kUtf16 || place.text == TextKind::kHwpSection || LooksUtf16(text);
  if (!utf16) return;
  const auto facts = Utf16Facts(text);
  if (!facts) return;
  auto finding = detect::JudgeContent(place.step, *facts);
  // Only the rules of the two searches: a finding that the name alone gives is the byte one's.
  if (!finding || finding->RiskLevel != detect::kCritical) return;
  if (byte_finding && byte_finding->Reason == finding->Reason) return;
  if (link_reported && IsLinkFinding(place.step, *facts, *finding)) return;
  AddFinding(context, place, std::move(*finding));
}

bool WalkCompoundFile(Context& context, std::span<const std::uint8_t> bytes,
                      const std::string& prefix, int depth) {
  const scan::MemoryFile file(bytes);
  auto opened = scan::cfb::Reader::Open(file);
  if (!opened) return false;
  scan::cfb::Reader& reader = opened.value();
  CompoundFileMarks marks;
  if (!reader.walk_list().empty()) {
    const std::uint32_t root = reader.walk_list().front();
    marks.SeeEntry(reader.Entry(root), reader.Clsid(root));
  }
  while (reader.Next() && !context.budget_out) {
    const scan::cfb::DirectoryEntry entry = reader.Current();
    marks.SeeEntry(entry, reader.Clsid(reader.current_position()));
    if (entry.stream_size < 1 || static_cast<std::uint64_t>(entry.stream_size) > bytes.size()) {
      continue;
    }
    const auto size = static_cast<std::uint64_t>(entry.stream_size);
    Place place;
    place.step = std::string(Step(entry.name));
    place.path = JoinPath(prefix, place.step);
    place.depth = depth;
    context.where = place.path;
    const bool package = place.step == kOle10Native;

    Wants wants;
    wants.whole = package;
    Gatherer gatherer(context, place.path, wants, size);
    const bool read = ReadCurrentStream(
        reader, size, [&](std::span<const std::uint8_t> part) { return gatherer.Add(part); });
    // A stream that cannot be read is skipped, as the default walk skips it.
    if (!read || gatherer.empty()) continue;
    Gathered content = gatherer.Finish();
    marks.SeeStream(place.step, content.held);

    if (package && content.held_whole) {
      // Past the depth limit the package's names are judged and the stream examined as it is.
      const auto packaged = ParseOlePackage(content.held);
      if (packaged && InspectPackage(context, place, *packaged)) {
        context.held -= content.reserved;
        continue;
      }
    }
    Examine(context, place, std::move(content));
  }
  marks.Report(context, prefix);
  return true;
}

}  // namespace

Gathered GatherSpan(Context& context, const std::string& path, Wants wants,
                    std::span<const std::uint8_t> data) {
  Gatherer gatherer(context, path, wants, data.size());
  while (!data.empty() && gatherer.wants_more()) {
    const std::size_t take = std::min(data.size(), kStreamChunk);
    gatherer.Add(data.first(take));
    data = data.subspan(take);
  }
  return gatherer.Finish();
}

void Examine(Context& context, const Place& place, Gathered content) {
  context.where = place.path;
  const Limits& limits = context.limits;
  bool walked = false;
  if (content.container != ContainerKind::kNone) {
    if (!content.held_whole) {
      context.Add(place.path, detect::kWarning, ContainerCapReason(limits.container_cap),
                  detect::hexExcerpt(content.held));
    } else if (place.depth + 1 > limits.max_depth) {
      context.Add(place.path, detect::kWarning, DepthLimitReason(limits.max_depth),
                  detect::hexExcerpt(content.held));
    } else {
      walked = WalkContainer(context, place, content);
      context.where = place.path;
      // What the object is, so that a dense blob of the default report can be told apart.
      if (walked)
        context.Add(place.path, detect::kInfo, OpenedContainerReason(content.container), "");
    }
  }
  context.held -= content.reserved;
  content.reserved = 0;
  if (walked) return;

  std::optional<detect::DetectionDetail> byte_finding;
  if (content.facts) byte_finding = detect::JudgeContent(place.step, *content.facts);
  // Hyperlinks first: a dangerous one stands for the generic link finding of its stream.
  bool link_reported = false;
  // The text's findings come last; they are gathered aside, within the room left for findings.
  Limits scratch_limits = limits;
  scratch_limits.max_findings =
      limits.max_findings - std::min(limits.max_findings, context.findings.size());
  Context scratch(scratch_limits);
  if (content.text) SearchText(scratch, place, content, byte_finding, link_reported);
  if (byte_finding && !place.judged &&
      !(link_reported && IsLinkFinding(place.step, *content.facts, *byte_finding))) {
    AddFinding(context, place, std::move(*byte_finding));
  }
  if (place.inflated && content.over_stream_cap) {
    context.Add(place.path, detect::kInfo, StreamCapReason(limits.stream_cap), "");
  }
  context.Merge(std::move(scratch));
  const std::span<const std::uint8_t> held = content.held;
  RunAnalysers(context, Object{place,
                               held.first(static_cast<std::size_t>(
                                   std::min<std::uint64_t>(held.size(), limits.stream_cap))),
                               content.length, content.held_whole});
}

void ExamineNested(Context& context, const Place& parent, std::string_view step,
                   std::span<const std::uint8_t> data) {
  if (parent.depth + 1 > context.limits.max_depth) {
    context.Add(parent.path, detect::kWarning, DepthLimitReason(context.limits.max_depth),
                detect::hexExcerpt(data));
    return;
  }
  Place inner;
  inner.step = std::string(step);
  inner.path = JoinPath(parent.path, inner.step);
  inner.depth = parent.depth + 1;
  Examine(context, inner, GatherSpan(context, inner.path, Wants{}, data));
}

std::optional<scan::Error> WalkZip(Context& context, const scan::RandomAccessFile& file,
                                   std::string_view prefix, int depth, bool top_level) {
  auto archive = scan::ZipArchive::Open(file);
  if (!archive) return archive.error();
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (const scan::ZipEntry& entry : archive->entries()) {
    if (context.budget_out) break;
    if (entry.is_directory()) continue;
    Place place;
    place.step = entry.name;
    place.path = JoinPath(prefix, entry.name);
    place.depth = depth;
    place.judged = top_level && scan::IsSelectedHwpxEntry(entry.name);
    place.inflated = entry.method == 8;
    if (entry.name.ends_with(".xml")) place.text = TextKind::kXml;
    context.where = place.path;
    if (IsVbaProjectPart(entry.name)) {
      context.Add(place.path, detect::kWarning, MacroReason(entry.name), "");
    }
    auto reader = archive->OpenEntry(entry);
    if (!reader) continue;

    Wants wants;
    wants.facts = !place.judged;
    wants.text = place.text == TextKind::kXml;
    wants.utf16_text = true;
    Gatherer gatherer(context, place.path, wants,
                      std::min(reader->MaxDeliverable(), std::uint64_t{kReadChunk} * 256));
    bool failed = false;
    std::uint64_t input_counted = 0;
    while (gatherer.wants_more()) {
      const scan::ZipReadStep step = reader->Read(chunk);
      // The compressed bytes the step read count too (Deflate data that produces nothing); the
      // bytes of a stored entry are counted once, as they are taken.
      const std::uint64_t input = reader->input_used();
      if (place.inflated && input > input_counted) {
        (void)context.Spend(input - input_counted, place.path);
        input_counted = input;
      }
      if (step.status == scan::ZipReadStatus::kFailed) {
        failed = true;
        break;
      }
      if (step.count > 0) gatherer.Add(std::span(chunk).first(step.count));
      if (step.status != scan::ZipReadStatus::kMore) break;
    }
    if (failed || gatherer.empty()) continue;
    Examine(context, place, gatherer.Finish());
  }
  return std::nullopt;
}

}  // namespace kestrel::deep
