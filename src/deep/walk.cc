#include "deep/walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "codec/inflate.h"
#include "deep/analysers.h"
#include "deep/explained.h"
#include "deep/hwp_document.h"
#include "deep/hyperlinks.h"
#include "deep/indicators.h"
#include "deep/link_target.h"
#include "deep/object_list.h"
#include "deep/office_marks.h"
#include "deep/ole_package.h"
#include "deep/package_check.h"
#include "deep/script_object.h"
#include "deep/shown_text.h"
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

// A name as the cascade judges it: whole, or when it is longer than a name needs to be, its start
// and its end (where its extension is), so that a label of megabytes is not held again.
std::string JudgedName(std::string_view name) {
  constexpr std::size_t kHead = 1024;
  constexpr std::size_t kTail = 256;
  if (name.size() <= kHead + kTail) return std::string(name);
  std::size_t tail = name.size() - kTail;
  // Not inside a UTF-8 sequence.
  while (tail < name.size() && (static_cast<unsigned char>(name[tail]) & 0xC0) == 0x80) ++tail;
  return CutText(name, kHead / 4) + std::string(name.substr(tail));
}

// True when `finding` is the cascade's script-marker finding, which the script check's
// judgement replaces for script objects.
bool IsScriptMarkerFinding(std::string_view name, const detect::DetectionDetail& finding) {
  detect::ContentFacts only_marker;
  only_marker.hasScriptMarker = true;
  const auto marker = detect::JudgeContent(name, only_marker);
  return marker && marker->Reason == finding.Reason;
}

// Why a container was not opened; nothing when it was.
using NotOpened = std::optional<std::string>;

NotOpened WalkCompoundFile(Context& context, std::span<const std::uint8_t> bytes,
                           const std::string& prefix, int depth);

// The text of a ZIP read's failure, as the deep findings say it.
std::string_view ZipFailureWhy(scan::ZipFailure failure) {
  switch (failure) {
    case scan::ZipFailure::kCrc:
      return kWhyCrc;
    case scan::ZipFailure::kSize:
      return kWhySize;
    case scan::ZipFailure::kCorrupt:
      return kWhyCorrupt;
    case scan::ZipFailure::kRead:
    case scan::ZipFailure::kNone:
      break;
  }
  return kWhyStreamRead;
}

// Opens the container held in `content` and walks it one level deeper. Why it did not open,
// when it did not (a malformed container is then judged as a stream).
NotOpened WalkContainer(Context& context, const Place& place, const Gathered& content) {
  std::span<const std::uint8_t> bytes = content.held;
  switch (content.container) {
    case ContainerKind::kPrefixedCompoundFile:
      return WalkCompoundFile(context, bytes.subspan(4), place.path, place.depth + 1);
    case ContainerKind::kCompoundFile:
      return WalkCompoundFile(context, bytes, place.path, place.depth + 1);
    case ContainerKind::kZip: {
      const scan::MemoryFile file(bytes);
      const auto failed = WalkZip(context, file, place.path, place.depth + 1, false);
      if (!failed) return std::nullopt;
      if (failed->message() == scan::kZipTooManyEntries) {
        return EntryLimitWhy(context.limits.nested_zip_entries);
      }
      return std::string(kWhyZip);
    }
    case ContainerKind::kNone:
      break;
  }
  return std::string(kWhyCompoundFile);
}

// An OLE package stream: the version word 2 after the total size, as every package has (an
// Ole10Native of another object holds its size and its picture instead).
bool LooksLikePackage(std::span<const std::uint8_t> head) {
  return head.size() >= 6 && head[4] == 0x02 && head[5] == 0x00;
}

// Hyperlink fields, judged by where they lead, and the UTF-16LE search over `code`: content held
// as text with the text the document shows blanked out.
void SearchText(Context& context, const Place& place, const Gathered& content,
                std::span<const std::uint8_t> code,
                const std::optional<detect::DetectionDetail>& byte_finding, bool& link_reported) {
  const std::span<const std::uint8_t> text = content.held;
  // The same link listed again in one object adds nothing (the first ones are remembered).
  constexpr std::size_t kRemembered = 1024;
  std::unordered_set<std::string> listed;
  const HyperlinkSink judge = [&](const Hyperlink& link) {
    NoteTarget(context, place.path, link.target);
    auto judgement = JudgeLinkTarget(link.target, link.text,
                                     link.fetched ? LinkUse::kFetched : LinkUse::kFollowed);
    if (!judgement) return;
    if (judgement->level == detect::kCritical) {
      context.Add(place.path, judgement->level, std::move(judgement->reason),
                  detect::hexExcerpt(text));
      link_reported = true;
    } else if (!listed.contains(judgement->reason)) {
      if (listed.size() < kRemembered) listed.insert(judgement->reason);
      context.Add(place.path, judgement->level, std::move(judgement->reason), "");
    }
  };
  if (place.text == TextKind::kHwpSection) (void)HwpHyperlinks(text, judge);
  if (place.text == TextKind::kXml && !LooksUtf16(text)) {
    (void)HwpxHyperlinks(detect::AsText(text), judge);
  } else if (place.text == TextKind::kXml) {
    // Markup written as UTF-16LE is read as UTF-8, its first 8 MiB (the same links, about two
    // thirds of the memory of the part at most).
    constexpr std::size_t kMarkupLimit = 8u << 20;
    const bool bom = text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE;
    (void)HwpxHyperlinks(Utf8Of(text.subspan(bom ? 2 : 0), kMarkupLimit), judge);
  }
  if (place.text == TextKind::kUtf16 && place.step == "DocInfo") (void)HwpLinkedFiles(text, judge);
  const bool utf16 =
      place.text == TextKind::kUtf16 || place.text == TextKind::kHwpSection || LooksUtf16(text);
  if (!utf16) return;
  auto facts = Utf16Facts(code);
  if (!facts) return;
  facts->rawExcerpt = detect::hexExcerpt(text);
  auto finding = detect::JudgeContent(place.step, *facts);
  // Only the rules of the two searches: a finding that the name alone gives is the byte one's.
  if (!finding || finding->RiskLevel != detect::kCritical) return;
  if (byte_finding && byte_finding->Reason == finding->Reason) return;
  if (link_reported && IsLinkFinding(place.step, *facts, *finding)) return;
  AddFinding(context, place, std::move(*finding));
}

// Opens the OLE package in `stream`, a whole Ole10Native stream at `place`, and inspects what it
// carries. False when its data was not examined (the stream is then judged as one): it holds no
// package (said when it looks like one), or the depth limit stopped it (said).
bool OpenPackage(Context& context, const Place& place, std::span<const std::uint8_t> stream) {
  const auto packaged = ParseOlePackage(stream);
  if (!packaged) {
    if (LooksLikePackage(stream)) {
      context.Add(place.path, detect::kWarning, UnopenedReason(kWhyPackage),
                  detect::hexExcerpt(stream));
    }
    return false;
  }
  return InspectPackage(context, place, *packaged);
}

NotOpened WalkCompoundFile(Context& context, std::span<const std::uint8_t> bytes,
                           const std::string& prefix, int depth) {
  const scan::MemoryFile file(bytes);
  // An HWP document inside an object is read as one: its streams inflated, its records walked.
  if (InspectEmbeddedHwpDocument(context, file, prefix, depth)) return std::nullopt;
  auto opened = scan::cfb::Reader::OpenKeepingWalk(file);
  if (!opened) return std::string(kWhyCompoundFile);
  scan::cfb::Reader& reader = opened.value();
  // What a loop or a broken link in the tree hides is said; what it does not hide is walked.
  if (reader.walk_failure()) {
    context.Add(prefix, detect::kWarning, UnopenedReason(kWhyDirectory), "");
  }
  CompoundFileMarks marks;
  if (!reader.walk_list().empty()) {
    const std::uint32_t root = reader.walk_list().front();
    marks.SeeEntry(reader.Entry(root), reader.Clsid(root));
  }
  while (reader.Next() && !context.budget_out) {
    const scan::cfb::DirectoryEntry entry = reader.Current();
    marks.SeeEntry(entry, reader.Clsid(reader.current_position()));
    if (entry.stream_size < 1 || entry.object_type == scan::cfb::kObjectStorage ||
        entry.object_type == scan::cfb::kObjectRoot) {
      continue;
    }
    // An entry listed again by a loop in the tree has been read already.
    if (reader.read_position() > 0) continue;
    Place place;
    place.step = std::string(Step(entry.name));
    place.path = JoinPath(prefix, place.step);
    place.depth = depth;
    context.where = place.path;
    if (static_cast<std::uint64_t>(entry.stream_size) > bytes.size()) {
      context.Add(place.path, detect::kWarning, UnopenedReason(kWhyStreamRead), "");
      continue;
    }
    const auto size = static_cast<std::uint64_t>(entry.stream_size);
    const bool package = place.step == kOle10Native;

    // A package that lies in one run of the object's bytes is read where it lies: it needs none
    // of the held room, however much the containers around it hold.
    if (package) {
      if (const auto extent = reader.ContiguousExtent(); extent && extent->end <= bytes.size()) {
        const auto stream = bytes.subspan(extent->begin, static_cast<std::size_t>(size));
        reader.Skip(size);  // read, for an entry that a loop lists again
        if (!OpenPackage(context, place, stream)) {
          Examine(context, place, GatherSpan(context, place.path, Wants{}, stream));
        }
        continue;
      }
    }

    Wants wants;
    wants.whole = package;
    Gatherer gatherer(context, place.path, wants, size);
    const bool read = ReadCurrentStream(
        reader, size, [&](std::span<const std::uint8_t> part) { return gatherer.Add(part); });
    // A stream that cannot be read to its end is said; what was read of it is still judged.
    if (!read) context.Add(place.path, detect::kWarning, UnopenedReason(kWhyStreamRead), "");
    if (gatherer.empty()) continue;
    Gathered content = gatherer.Finish();
    marks.SeeStream(place.step, content.held);

    if (package && !content.held_whole && LooksLikePackage(content.held)) {
      context.Add(place.path, detect::kWarning,
                  content.room_short && content.length <= context.limits.container_cap
                      ? UnopenedReason(HeldRoomWhy(2 * context.limits.container_cap))
                      : ContainerCapReason(context.limits.container_cap),
                  detect::hexExcerpt(content.held));
    }
    if (package && read && content.held_whole && OpenPackage(context, place, content.held)) {
      context.held -= content.reserved;
      continue;
    }
    Examine(context, place, std::move(content));
  }
  marks.Report(context, prefix);
  return std::nullopt;
}

// Reads the data of an entry whose checks failed as it stands, into `gatherer`: stored bytes as
// they are, Deflate data inflated as far as it goes, whatever the declared size and CRC-32 say.
void ReadAsItStands(Context& context, const scan::RandomAccessFile& file,
                    const scan::ZipEntry& entry, std::uint64_t offset, std::uint64_t available,
                    const std::string& path, Gatherer& gatherer) {
  std::vector<std::uint8_t> chunk(kReadChunk);
  std::optional<codec::Inflater> inflater;
  if (entry.method == 8) inflater.emplace(codec::Inflater::Format::kRaw);
  std::uint64_t at = 0;
  while (at < available && gatherer.wants_more()) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), available - at));
    const auto got = file.ReadAt(offset + at, std::span(chunk).first(want));
    if (!got || *got == 0) return;
    at += *got;
    const auto part = std::span<const std::uint8_t>(chunk).first(*got);
    if (!inflater) {
      gatherer.Add(part);
      continue;
    }
    if (context.Spend(part.size(), path) < part.size()) return;
    inflater->Feed(part);
    for (;;) {
      const auto status = inflater->Decode(kStreamChunk);
      const auto output = inflater->Output();
      if (!output.empty() && !gatherer.Add(output)) return;
      if (status == codec::Inflater::Status::kNeedInput) break;
      if (status != codec::Inflater::Status::kOutputFull) return;
    }
  }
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
  ListObject(context, place, content.held, content.held_whole);
  bool walked = false;
  if (content.container != ContainerKind::kNone) {
    if (!content.held_whole) {
      context.Add(place.path, detect::kWarning,
                  content.room_short && content.length <= limits.container_cap
                      ? UnopenedReason(HeldRoomWhy(2 * limits.container_cap))
                      : ContainerCapReason(limits.container_cap),
                  detect::hexExcerpt(content.held));
    } else if (place.depth + 1 > limits.max_depth) {
      context.Add(place.path, detect::kWarning, DepthLimitReason(limits.max_depth),
                  detect::hexExcerpt(content.held));
    } else {
      const FindingsMark mark = MarkFindings(context);
      const NotOpened why = WalkContainer(context, place, content);
      walked = !why;
      context.where = place.path;
      // What the object is, so that a dense blob of the default report can be told apart.
      if (walked) {
        context.Add(place.path, detect::kInfo, OpenedContainerReason(content.container), "");
        ExplainContainer(context, place, content, mark);
      } else {
        context.Add(place.path, detect::kWarning, UnopenedReason(*why),
                    detect::hexExcerpt(content.held));
      }
    }
  }
  context.held -= content.reserved;
  content.reserved = 0;
  if (walked) return;

  // The searches for script markers and link words see no text the document shows.
  const std::span<const std::uint8_t> held = content.held;
  auto code = WithoutShownText(ShownTextOf(place),
                               held.first(static_cast<std::size_t>(
                                   std::min<std::uint64_t>(held.size(), limits.stream_cap))));
  const std::span<const std::uint8_t> searched = code ? std::span(*code) : held;
  std::optional<detect::DetectionDetail> byte_finding;
  if (content.facts) {
    if (code) KeepCodeFacts(*content.facts, *code);
    byte_finding = detect::JudgeContent(place.step, *content.facts);
  }
  // Hyperlinks first: a dangerous one stands for the generic link finding of its stream.
  bool link_reported = false;
  // The text's findings come last; they are gathered aside, within the room left for findings.
  Limits scratch_limits = limits;
  scratch_limits.max_findings =
      limits.max_findings - std::min(limits.max_findings, context.findings.size());
  Context scratch(scratch_limits);
  if (content.text) SearchText(scratch, place, content, searched, byte_finding, link_reported);
  code.reset();  // the object checks below read the held bytes
  if (IsScriptObject(place, content.held)) {
    if (byte_finding && IsScriptMarkerFinding(place.step, *byte_finding)) byte_finding.reset();
    std::erase_if(scratch.findings, [&](const detect::DetectionDetail& f) {
      return IsScriptMarkerFinding(place.step, f);
    });
  }
  if (byte_finding && !place.judged &&
      !(link_reported && IsLinkFinding(place.step, *content.facts, *byte_finding))) {
    AddFinding(context, place, std::move(*byte_finding));
  }
  if (place.inflated && content.over_stream_cap) {
    context.Add(place.path, detect::kInfo, StreamCapReason(limits.stream_cap), "");
  }
  context.Merge(std::move(scratch));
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
  inner.step = JudgedName(step);
  inner.path = JoinPath(parent.path, QuotedName(step));
  inner.depth = parent.depth + 1;
  Examine(context, inner, GatherSpan(context, inner.path, Wants{}, data));
}

std::optional<scan::Error> WalkZip(Context& context, const scan::RandomAccessFile& file,
                                   std::string_view prefix, int depth, bool top_level) {
  auto archive =
      top_level ? scan::ZipArchive::Open(file)
                : scan::ZipArchive::Open(file, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                   context.zip_entries_left, SIZE_MAX)));
  if (!top_level) {
    // What was read counts, whether the archive opened or not.
    context.zip_entries_left =
        archive ? context.zip_entries_left -
                      std::min<std::uint64_t>(context.zip_entries_left, archive->entries().size())
        : archive.error().message() == scan::kZipTooManyEntries ? 0
                                                                : context.zip_entries_left;
  }
  if (!archive) return archive.error();
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (const scan::ZipEntry& entry : archive->entries()) {
    if (context.budget_out) break;
    if (entry.is_directory()) continue;
    Place place;
    place.step = JudgedName(entry.name);
    place.path = JoinPath(prefix, QuotedName(entry.name));
    place.depth = depth;
    place.judged = top_level && scan::IsSelectedHwpxEntry(entry.name);
    place.inflated = entry.method == 8;
    if (entry.name.ends_with(".xml") || entry.name.ends_with(".hpf")) place.text = TextKind::kXml;
    context.where = place.path;
    if (IsVbaProjectPart(entry.name)) {
      context.Add(place.path, detect::kWarning, MacroReason(entry.name), "");
    }
    auto reader = archive->OpenEntry(entry);
    if (!reader) {
      context.Add(place.path, detect::kWarning, UnopenedReason(kWhyEntryHeader), "");
      continue;
    }

    Wants wants;
    wants.facts = !place.judged;
    wants.text = place.text == TextKind::kXml;
    wants.utf16_text = true;
    Gatherer gatherer(context, place.path, wants,
                      std::min(reader->MaxDeliverable(), std::uint64_t{kReadChunk} * 256));
    bool failed = false;
    scan::ZipFailure failure = scan::ZipFailure::kNone;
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
        failure = reader->failure();
        break;
      }
      if (step.count > 0) gatherer.Add(std::span(chunk).first(step.count));
      if (step.status != scan::ZipReadStatus::kMore) break;
    }
    if (failed) {
      // Said, and judged as the data stands: a part that fails its checks is no safer for it.
      context.Add(place.path, detect::kWarning, UnopenedReason(ZipFailureWhy(failure)), "");
      const std::uint64_t offset = reader->data_offset();
      const std::uint64_t available = reader->input_available();
      reader = scan::Result<scan::ZipEntryReader>(scan::Error(""));
      place.judged = false;  // the default walk dropped it
      wants.facts = true;
      Gatherer again(context, place.path, wants);
      ReadAsItStands(context, file, entry, offset, available, place.path, again);
      if (again.empty()) continue;
      Examine(context, place, again.Finish());
      continue;
    }
    if (gatherer.empty()) continue;
    Examine(context, place, gatherer.Finish());
  }
  return std::nullopt;
}

}  // namespace kestrel::deep
