#include "deep/explained.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "deep/texts.h"
#include "detect/texts.h"
#include "scan/byte_reader.h"
#include "scan/cfb_reader.h"
#include "scan/file.h"

namespace kestrel::deep {
namespace {

namespace cfb = scan::cfb;

// The default cascade's texts of the two findings explained (detect/cascade.cc).
constexpr std::string_view kDefaultHighDensityPrefix = "알 수 없는 고밀도 데이터 (";
constexpr std::string_view kDefaultEps = "EPS(PostScript) 취약점 벡터 발견";

enum class Rule { kHighDensity, kEps };

bool Matches(const detect::DetectionDetail& d, Rule rule) {
  if (rule == Rule::kHighDensity) {
    return d.RiskLevel == detect::kWarning && d.Reason.starts_with(kDefaultHighDensityPrefix);
  }
  return d.RiskLevel == detect::kCritical && d.Reason == kDefaultEps;
}

// The hex the default finding of the object at `place` shows: its first stored bytes.
std::string StoredHex(const Place& place, std::span<const std::uint8_t> examined) {
  if (place.stored_hex) return *place.stored_hex;
  return detect::hexExcerpt(examined);
}

// The default finding that the object at `place` stands behind, by `rule`.
std::optional<std::size_t> DefaultFindingOf(const Context& context, const Place& place,
                                            const std::string& stored_hex, Rule rule) {
  if (place.depth != 0) return std::nullopt;
  std::optional<std::size_t> found;
  std::size_t named = 0;
  for (std::size_t i = 0; i < context.defaults.size(); ++i) {
    const detect::DetectionDetail& d = context.defaults[i];
    if (d.StreamName != place.step) continue;
    ++named;
    if (Matches(d, rule) && d.HexDump == stored_hex) found = i;
  }
  if (named != 1) return std::nullopt;
  return found;
}

void Explain(Context& context, const Place& place, std::size_t index, std::string reason) {
  if (std::find(context.explained.begin(), context.explained.end(), index) !=
      context.explained.end()) {
    return;
  }
  context.explained.push_back(index);
  context.Add(place.path, detect::kInfo, std::move(reason), "");
}

// ---- Known kinds of compound file, by the CLSID of their root and the streams they hold. ----
constexpr std::size_t kRootClsidOffset = 80;  // in the root's 128-byte directory entry
constexpr std::size_t kSectorShiftOffset = 30;
constexpr std::size_t kFirstDirectorySectorOffset = 48;

struct KnownKind {
  std::string_view label;
  std::array<std::string_view, 4> clsids;   // hex of the 16 stored bytes; empty slots unused
  std::array<std::string_view, 6> streams;  // the kind's own streams, besides the OLE ones
};

constexpr std::array<KnownKind, 2> kKnownKinds = {{
    {"차트",
     {"8015725af05ace1183840020af2337f2",   // the word processor's chart
      "37a13d4c90dcb9479bed59dae352a280",   // its chart with OOXML contents
      "0308020000000000c000000000000046",   // MSGraph.Chart.8
      "2108020000000000c000000000000046"},  // Excel.Chart.8
     {"Contents", "OOXMLChartContents", "Workbook", "", "", ""}},
    {"Word 문서",
     {"0609020000000000c000000000000046",  // Word.Document.8
      "0009020000000000c000000000000046",  // Word.Document.6
      "", ""},
     {"WordDocument", "1Table", "0Table", "Data", "", ""}},
}};

// Streams every embedded OLE object may carry (names as steps: leading controls dropped).
constexpr std::array<std::string_view, 5> kOleStreams = {
    "CompObj", "Ole", "ObjInfo", "SummaryInformation", "DocumentSummaryInformation"};

std::optional<std::string> RootClsid(std::span<const std::uint8_t> bytes) {
  const scan::ByteReader reader(bytes);
  const auto shift = reader.U16(kSectorShiftOffset);
  const auto first = reader.U32(kFirstDirectorySectorOffset);
  if (!shift || !first || (*shift != 9 && *shift != 12)) return std::nullopt;
  const auto sector = scan::CheckedAdd(*first, 1);
  const auto offset = sector ? scan::CheckedMul(*sector, std::uint64_t{1} << *shift) : std::nullopt;
  const auto at = offset ? scan::CheckedAdd(*offset, kRootClsidOffset) : std::nullopt;
  if (!at) return std::nullopt;
  const auto clsid = reader.Span(*at, 16);
  if (!clsid) return std::nullopt;
  return detect::hexExcerpt(*clsid);
}

// The kind of the compound file in `bytes` when it is a known one holding only its own streams.
const KnownKind* KnownKindOf(std::span<const std::uint8_t> bytes) {
  const std::optional<std::string> clsid = RootClsid(bytes);
  if (!clsid) return nullptr;
  const KnownKind* kind = nullptr;
  for (const KnownKind& k : kKnownKinds) {
    if (std::find(k.clsids.begin(), k.clsids.end(), *clsid) != k.clsids.end()) kind = &k;
  }
  if (kind == nullptr) return nullptr;
  const scan::MemoryFile file(bytes);
  auto opened = cfb::Reader::Open(file);
  if (!opened) return nullptr;
  const cfb::Reader& reader = opened.value();
  for (std::uint32_t position = 1; position < reader.entry_count(); ++position) {
    const cfb::DirectoryEntry entry = reader.Entry(position);
    if (entry.object_type == cfb::kObjectUnallocated) continue;
    // A storage inside holds other objects (macros, embedded objects): not the kind alone.
    if (entry.object_type != cfb::kObjectStream) return nullptr;
    const std::string_view name = Step(entry.name);
    const bool own =
        std::find(kind->streams.begin(), kind->streams.end(), name) != kind->streams.end() ||
        std::find(kOleStreams.begin(), kOleStreams.end(), name) != kOleStreams.end() ||
        name.starts_with("OlePres");
    if (!own || name.empty()) return nullptr;
  }
  return kind;
}

}  // namespace

FindingsMark MarkFindings(const Context& context) {
  return {context.findings.size(), context.omitted.critical + context.omitted.warning};
}

void ExplainContainer(Context& context, const Place& place, const Gathered& content,
                      const FindingsMark& mark) {
  if (place.depth != 0 || context.defaults.empty()) return;
  const std::string stored_hex = StoredHex(place, content.held);
  const std::optional<std::size_t> index =
      DefaultFindingOf(context, place, stored_hex, Rule::kHighDensity);
  if (!index) return;
  if (context.omitted.critical + context.omitted.warning != mark.omitted_alarms) return;
  for (std::size_t i = mark.listed; i < context.findings.size(); ++i) {
    if (context.findings[i].RiskLevel != detect::kInfo) return;
  }
  std::span<const std::uint8_t> bytes = content.held;
  if (content.container == ContainerKind::kPrefixedCompoundFile) {
    bytes = bytes.subspan(4);
  } else if (content.container != ContainerKind::kCompoundFile) {
    return;
  }
  const KnownKind* kind = KnownKindOf(bytes);
  if (kind == nullptr) return;
  Explain(context, place, *index, ExplainedDensityReason(kind->label, place.inflated));
}

void ExplainDrawing(Context& context, const Object& object) {
  if (object.place.depth != 0 || context.defaults.empty() || !object.whole) return;
  // A DOS EPS binary may carry a WMF or TIFF preview beside its program: that is no drawing
  // checked here.
  const scan::ByteReader reader(object.bytes);
  if (reader.U32(0) == 0xC6D3D0C5u &&
      (reader.U32(16).value_or(1) != 0 || reader.U32(24).value_or(1) != 0)) {
    return;
  }
  const std::string stored_hex = StoredHex(object.place, object.bytes);
  const std::optional<std::size_t> index =
      DefaultFindingOf(context, object.place, stored_hex, Rule::kEps);
  if (!index) return;
  Explain(context, object.place, *index, std::string(kReasonExplainedEps));
}

}  // namespace kestrel::deep
