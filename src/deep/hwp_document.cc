#include "deep/hwp_document.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/inflate.h"
#include "deep/bin_data_records.h"
#include "deep/file_header.h"
#include "deep/texts.h"
#include "deep/walk.h"
#include "detect/texts.h"
#include "scan/cfb_reader.h"

namespace kestrel::deep {
namespace {

namespace cfb = scan::cfb;

// The streams of an HWP document that the pass treats apart, by their place in the tree.
enum class StreamKind { kOther, kFileHeader, kDocInfo, kBodyText, kViewText, kBinData, kScripts };

// The name of each directory position's parent storage ("" for the root's children and for
// entries that no storage reaches).
std::vector<std::string> ParentNames(const cfb::Reader& reader) {
  const std::size_t count = reader.entry_count();
  std::vector<std::string> parents(count);
  std::vector<bool> placed(count, false);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t storage : reader.walk_list()) {
    if (storage >= count) continue;
    const cfb::DirectoryEntry entry = reader.Entry(storage);
    if (entry.object_type != cfb::kObjectStorage && entry.object_type != cfb::kObjectRoot) continue;
    const std::string name = entry.object_type == cfb::kObjectRoot ? std::string() : entry.name;
    // The storage's children: its child and that child's siblings, each placed once.
    stack.assign(1, entry.child);
    while (!stack.empty()) {
      const std::uint32_t position = stack.back();
      stack.pop_back();
      if (position >= count || placed[position]) continue;
      placed[position] = true;
      parents[position] = name;
      const cfb::DirectoryEntry child = reader.Entry(position);
      stack.push_back(child.left_sibling);
      stack.push_back(child.right_sibling);
    }
  }
  return parents;
}

StreamKind KindOf(std::string_view parent, std::string_view name) {
  if (parent.empty()) {
    if (name == "FileHeader") return StreamKind::kFileHeader;
    if (name == "DocInfo") return StreamKind::kDocInfo;
    return StreamKind::kOther;
  }
  if (parent == "BodyText" && name.starts_with("Section")) return StreamKind::kBodyText;
  if (parent == "ViewText" && name.starts_with("Section")) return StreamKind::kViewText;
  if (parent == "BinData") return StreamKind::kBinData;
  if (parent == "Scripts") return StreamKind::kScripts;
  return StreamKind::kOther;
}

// How far a stream inflated.
enum class Inflation {
  kFailed,  // not Deflate data: it failed, or its input ended, before producing a byte
  kCut,     // it produced bytes, then failed or its input ended
  kWhole,   // to the end of its Deflate data, or as far as the gatherer wanted
};

// Raw-inflates the stream under the cursor into `gatherer`.
// `stored_head` gets the first stored bytes, for the hex a default finding of the stream shows.
Inflation InflateStream(Context& context, const std::string& path, cfb::Reader& reader,
                        std::uint64_t size, Gatherer& gatherer,
                        std::vector<std::uint8_t>& stored_head) {
  codec::Inflater inflater(codec::Inflater::Format::kRaw);
  bool produced = false;
  bool whole = false;
  const bool read = ReadCurrentStream(reader, size, [&](std::span<const std::uint8_t> part) {
    if (stored_head.size() < 16) {
      const auto take = part.first(std::min<std::size_t>(part.size(), 16 - stored_head.size()));
      stored_head.insert(stored_head.end(), take.begin(), take.end());
    }
    // The compressed bytes count too: Deflate data can run on for long without producing any.
    part = part.first(static_cast<std::size_t>(context.Spend(part.size(), path)));
    if (part.empty()) return false;
    inflater.Feed(part);
    for (;;) {
      const auto status = inflater.Decode(kStreamChunk);
      const auto output = inflater.Output();
      if (!output.empty()) {
        produced = true;
        if (!gatherer.Add(output)) {
          whole = true;
          return false;
        }
      }
      if (status == codec::Inflater::Status::kNeedInput) return true;
      if (status == codec::Inflater::Status::kOutputFull) continue;
      // The end of the stream, or data that is not Deflate from here on: what came before it
      // is analysed.
      whole = status == codec::Inflater::Status::kEnd;
      return false;
    }
  });
  if (!read || !produced) return Inflation::kFailed;
  return whole ? Inflation::kWhole : Inflation::kCut;
}

// The first stream_cap bytes of the stream under `reader`'s cursor, inflated when `compressed`;
// what comes before a failure when it cannot be read or inflated to its end.
std::vector<std::uint8_t> ReadWhole(Context& context, const std::string& path, cfb::Reader& reader,
                                    std::uint64_t size, bool compressed) {
  std::vector<std::uint8_t> out;
  const std::uint64_t cap = context.limits.stream_cap;
  const auto keep = [&](std::span<const std::uint8_t> bytes) {
    bytes = bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), cap - out.size())));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out.size() < cap;
  };
  codec::Inflater inflater(codec::Inflater::Format::kRaw);
  (void)ReadCurrentStream(reader, size, [&](std::span<const std::uint8_t> part) {
    part = part.first(static_cast<std::size_t>(context.Spend(part.size(), path)));
    if (part.empty()) return false;
    if (!compressed) return keep(part);
    inflater.Feed(part);
    for (;;) {
      const auto status = inflater.Decode(kStreamChunk);
      if (!keep(inflater.Output())) return false;
      if (status == codec::Inflater::Status::kNeedInput) return true;
      if (status != codec::Inflater::Status::kOutputFull) return false;
    }
  });
  return out;
}

std::string PropertyBytes(std::uint32_t properties) {
  const std::array<std::uint8_t, 4> bytes = {
      static_cast<std::uint8_t>(properties), static_cast<std::uint8_t>(properties >> 8),
      static_cast<std::uint8_t>(properties >> 16), static_cast<std::uint8_t>(properties >> 24)};
  return detect::hexExcerpt(bytes);
}

// Walks the document `reader` opened, its paths under `prefix` (a document embedded in an
// object) at `depth`. False, with nothing added, when `embedded` and its FileHeader does not
// read as an HWP document's.
bool InspectOpened(Context& context, cfb::Reader& reader, std::string_view prefix, int depth,
                   bool embedded) {
  const std::vector<std::string> parents = ParentNames(reader);
  const std::vector<std::uint32_t> walk = reader.walk_list();

  // The FileHeader first, whatever its place in the walk: it says how the rest is stored.
  std::optional<FileHeader> header;
  std::array<std::uint8_t, kFileHeaderSize> header_bytes{};
  std::size_t header_read = 0;
  std::optional<std::uint32_t> header_position;
  std::optional<std::uint32_t> doc_info_position;
  for (std::size_t i = 1; i < walk.size(); ++i) {
    if (walk[i] >= parents.size()) continue;
    const cfb::DirectoryEntry entry = reader.Entry(walk[i]);
    if (entry.object_type != cfb::kObjectStream) continue;
    const StreamKind kind = KindOf(parents[walk[i]], entry.name);
    if (kind == StreamKind::kFileHeader && !header_position) header_position = walk[i];
    if (kind == StreamKind::kDocInfo && !doc_info_position) doc_info_position = walk[i];
  }
  if (header_position) {
    // The cursor reaches it on the way; reading it moves only its own read position.
    cfb::Reader probe = reader;
    while (probe.Next() && probe.current_position() != *header_position) {
    }
    const cfb::ReadResult read = probe.Read(header_bytes);
    if (!read.failed()) {
      header_read = read.count;
      header = ParseFileHeader(std::span(header_bytes).first(read.count));
    }
  }
  if (embedded && !header) return false;
  const std::string header_step = JoinPath(prefix, "FileHeader");
  const std::uint32_t properties = header ? header->properties : 0;
  const std::string header_hex = detect::hexExcerpt(std::span(header_bytes).first(header_read));
  if (header) {
    context.Add(header_step, detect::kInfo, HeaderReason(*header), header_hex);
  } else {
    context.Add(header_step, detect::kWarning, std::string(kReasonHeaderMissing), header_hex);
  }
  const bool password = (properties & kHeaderPassword) != 0;
  const bool distribution = (properties & kHeaderDistribution) != 0;
  const bool drm = (properties & (kHeaderDrm | kHeaderCertificateDrm)) != 0;
  const bool compressed = (properties & kHeaderCompressed) != 0;
  if (password) {
    context.Add(header_step, detect::kWarning, std::string(kReasonPassword),
                PropertyBytes(properties));
  }
  if (distribution) {
    context.Add(header_step, detect::kWarning, std::string(kReasonDistribution),
                PropertyBytes(properties));
  }
  if (drm) {
    context.Add(header_step, detect::kWarning, std::string(kReasonDrm), PropertyBytes(properties));
  }

  // How each BinData object asks to be stored, which wins over the header's flag.
  std::unordered_map<std::uint16_t, BinDataCompression> bin_data;
  if (doc_info_position && !password && !drm) {
    cfb::Reader probe = reader;
    while (probe.Next() && probe.current_position() != *doc_info_position) {
    }
    const cfb::DirectoryEntry entry = probe.Current();
    if (entry.stream_size > 0 &&
        static_cast<std::uint64_t>(entry.stream_size) <= probe.file_size()) {
      bin_data =
          BinDataCompressions(ReadWhole(context, JoinPath(prefix, "DocInfo"), probe,
                                        static_cast<std::uint64_t>(entry.stream_size), compressed));
    }
  }

  while (reader.Next() && !context.budget_out) {
    const std::uint32_t position = reader.current_position();
    const cfb::DirectoryEntry entry = reader.Current();
    if (entry.stream_size < 1 || position >= parents.size()) continue;
    const auto size = static_cast<std::uint64_t>(entry.stream_size);
    if (size > reader.file_size()) continue;  // unreadable, as in the default walk
    const StreamKind kind = KindOf(parents[position], entry.name);
    if (kind == StreamKind::kFileHeader) continue;
    // What the header says is encrypted is noise to every check.
    if (password || drm) continue;
    if (distribution && (kind == StreamKind::kViewText || kind == StreamKind::kScripts)) continue;
    const bool records = kind == StreamKind::kDocInfo || kind == StreamKind::kBodyText ||
                         kind == StreamKind::kViewText;

    // A BinData object's own record may ask otherwise than the header.
    bool inflate = compressed;
    if (kind == StreamKind::kBinData) {
      if (const auto id = BinDataId(entry.name)) {
        if (const auto it = bin_data.find(*id); it != bin_data.end()) {
          inflate = it->second == BinDataCompression::kAlways;
        }
      }
    }

    Place place;
    place.step = std::string(Step(entry.name));
    place.path = JoinPath(prefix, place.step);
    place.depth = depth;
    // The default walk judges the stored bytes of the document, not of one embedded in it.
    place.judged = !inflate && !embedded;
    place.inflated = inflate;
    place.script_storage = kind == StreamKind::kScripts;
    place.text = kind == StreamKind::kBodyText || kind == StreamKind::kViewText
                     ? TextKind::kHwpSection
                 : kind == StreamKind::kBinData || kind == StreamKind::kOther ? TextKind::kNone
                                                                              : TextKind::kUtf16;
    place.hwp_records = records;
    context.where = place.path;

    Wants wants;
    wants.facts = !place.judged || place.text != TextKind::kNone;
    wants.containers = kind == StreamKind::kBinData;
    wants.text = place.text != TextKind::kNone;
    if (inflate) {
      Inflation inflation = Inflation::kFailed;
      {
        Gatherer gatherer(context, place.path, wants, 0);
        std::vector<std::uint8_t> stored_head;
        inflation = InflateStream(context, place.path, reader, size, gatherer, stored_head);
        // Streams the document names as compressed are judged as far as they inflate; for any
        // other, bytes that inflate a little before failing are noise, not content.
        if (inflation == Inflation::kWhole ||
            (inflation == Inflation::kCut && kind != StreamKind::kOther)) {
          place.stored_hex = detect::hexExcerpt(stored_head);
          place.hwp_records = records && inflation == Inflation::kWhole;
          Examine(context, place, gatherer.Finish());
        }
      }
      if (inflation == Inflation::kWhole || context.budget_out) continue;
      // A stream that does not inflate to its end is read as stored too, whatever the header or
      // its record says: some streams of a compressed document are stored (the word processor's
      // own, BinData objects kept as they are), and bytes that are not Deflate data hide nothing
      // from the object checks. The default walk judged those very bytes.
      reader.Rewind();
      place.judged = !embedded;
      place.inflated = false;
      place.stored_hex.reset();
      place.hwp_records = records && inflation == Inflation::kFailed;
      wants.facts = !place.judged || place.text != TextKind::kNone;
    }
    Gatherer gatherer(context, place.path, wants, size);
    if (!ReadCurrentStream(
            reader, size, [&](std::span<const std::uint8_t> part) { return gatherer.Add(part); })) {
      continue;  // counted by the default walk, and said in this section
    }
    if (gatherer.empty()) continue;
    Examine(context, place, gatherer.Finish());
  }
  return true;
}

}  // namespace

std::optional<scan::Error> InspectHwpDocument(Context& context,
                                              const scan::RandomAccessFile& file) {
  auto opened = cfb::Reader::Open(file);
  if (!opened) return opened.error();
  (void)InspectOpened(context, opened.value(), "", 0, false);
  return std::nullopt;
}

bool InspectEmbeddedHwpDocument(Context& context, const scan::RandomAccessFile& file,
                                std::string_view prefix, int depth) {
  auto opened = cfb::Reader::Open(file);
  return opened && InspectOpened(context, opened.value(), prefix, depth, true);
}

}  // namespace kestrel::deep
