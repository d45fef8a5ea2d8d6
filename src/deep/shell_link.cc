#include "deep/shell_link.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "deep/text_decoding.h"
#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

using scan::ByteReader;
using scan::Cursor;

constexpr std::array<std::uint8_t, 16> kLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Header fields.
constexpr std::size_t kLinkFlagsField = 0x14;
// LinkFlags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

// LinkInfo fields and flags.
constexpr std::size_t kLinkInfoHeaderSizeField = 4;
constexpr std::size_t kLinkInfoFlagsField = 8;
constexpr std::size_t kLocalBasePathOffsetField = 16;
constexpr std::size_t kNetworkLinkOffsetField = 20;
constexpr std::size_t kCommonPathSuffixOffsetField = 24;
constexpr std::size_t kLocalBasePathOffsetUnicodeField = 28;
constexpr std::size_t kCommonPathSuffixOffsetUnicodeField = 32;
constexpr std::uint32_t kLinkInfoUnicodeHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLink = 0x2;
// CommonNetworkRelativeLink fields.
constexpr std::size_t kNetNameOffsetField = 8;
constexpr std::size_t kNetNameOffsetUnicodeField = 20;
constexpr std::uint32_t kNetworkLinkUnicodeAfter = 0x14;

// Extra data: the environment variable block and its two targets.
constexpr std::uint32_t kEnvironmentBlock = 0xA0000001;
constexpr std::size_t kEnvironmentAnsiField = 8;
constexpr std::size_t kEnvironmentAnsiSize = 260;
constexpr std::size_t kEnvironmentUnicodeField = 268;
constexpr std::size_t kEnvironmentUnicodeSize = 520;
// Extra data blocks read at most (Windows writes fewer than ten).
constexpr int kMaxExtraBlocks = 64;

// Shell items: a volume (0x20-0x2F) and a file entry (0x30-0x3F, bit 0x04: its name in UTF-16).
constexpr std::size_t kFileEntryNameField = 12;  // in the item's data, after its size WORD
constexpr std::uint32_t kFileEntryExtension = 0xBEEF0004;

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A NUL-terminated ANSI string at `offset` of `reader` (to its end when there is no NUL).
std::string AnsiAt(const ByteReader& reader, std::uint64_t offset) {
  const auto rest = reader.Span(offset, offset <= reader.size() ? reader.size() - offset : 0);
  if (!rest) return {};
  const auto nul = std::find(rest->begin(), rest->end(), std::uint8_t{0});
  return DecodeAnsi(AsText(rest->first(static_cast<std::size_t>(nul - rest->begin()))));
}

// A NUL-terminated UTF-16LE string at `offset` of `reader`.
std::string Utf16At(const ByteReader& reader, std::uint64_t offset) {
  const auto rest = reader.Span(offset, offset <= reader.size() ? reader.size() - offset : 0);
  if (!rest) return {};
  std::size_t end = 0;
  while (end + 1 < rest->size() && ((*rest)[end] | (*rest)[end + 1]) != 0) end += 2;
  return DecodeUtf16Le(rest->first(end));
}

void AppendStep(std::string& path, std::string_view step) {
  if (step.empty()) return;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += step;
}

// The long name of a file entry, from its 0xBEEF0004 extension block; empty when there is none.
std::string LongName(std::span<const std::uint8_t> item) {
  const ByteReader reader(item);
  for (std::size_t at = kFileEntryNameField; at + 8 <= item.size(); at += 2) {
    if (reader.Le32(at + 4) != kFileEntryExtension) continue;
    const std::uint16_t size = reader.Le16(at);
    const std::uint16_t version = reader.Le16(at + 2);
    const auto block = reader.Sub(at, size);
    if (!block || version < 3) return {};
    // Where the name starts moved as Windows versions added fields to the block.
    const std::size_t name = version >= 9 ? 46 : version == 8 ? 42 : version == 7 ? 38 : 20;
    return Utf16At(*block, name);
  }
  return {};
}

std::string IdListPath(std::span<const std::uint8_t> list) {
  std::string path;
  Cursor at(list);
  // Each item takes at least two bytes, so the walk ends.
  while (at.remaining() >= 2) {
    const std::uint16_t size = at.U16();
    if (size < 2) break;  // the terminal item
    const auto item = at.Take(size - 2u);
    if (!at.ok() || item.empty()) break;
    const std::uint8_t type = item[0];
    const ByteReader reader(item);
    if ((type & 0x70) == 0x20) {
      AppendStep(path, AnsiAt(reader, 1));
    } else if ((type & 0x70) == 0x30) {
      std::string name = LongName(item);
      if (name.empty()) {
        name = (type & 0x04) != 0 ? Utf16At(reader, kFileEntryNameField)
                                  : AnsiAt(reader, kFileEntryNameField);
      }
      AppendStep(path, name);
    }
  }
  return path;
}

void ReadLinkInfo(const ByteReader& info, ShellLink& link) {
  const std::uint32_t header_size = info.Le32(kLinkInfoHeaderSizeField);
  const std::uint32_t flags = info.Le32(kLinkInfoFlagsField);
  const bool unicode = header_size >= kLinkInfoUnicodeHeaderSize;
  const std::string suffix = unicode && info.Le32(kCommonPathSuffixOffsetUnicodeField) != 0
                                 ? Utf16At(info, info.Le32(kCommonPathSuffixOffsetUnicodeField))
                                 : AnsiAt(info, info.Le32(kCommonPathSuffixOffsetField));
  if ((flags & kVolumeIdAndLocalBasePath) != 0) {
    link.local_path = unicode && info.Le32(kLocalBasePathOffsetUnicodeField) != 0
                          ? Utf16At(info, info.Le32(kLocalBasePathOffsetUnicodeField))
                          : AnsiAt(info, info.Le32(kLocalBasePathOffsetField));
    link.local_path += suffix;
  }
  if ((flags & kCommonNetworkRelativeLink) != 0) {
    const std::uint32_t at = info.Le32(kNetworkLinkOffsetField);
    if (at >= info.size()) return;
    const auto network = info.Sub(at, std::min<std::uint64_t>(info.Le32(at), info.size() - at));
    if (!network) return;
    const std::uint32_t name_offset = network->Le32(kNetNameOffsetField);
    link.network_path =
        name_offset > kNetworkLinkUnicodeAfter && network->Le32(kNetNameOffsetUnicodeField) != 0
            ? Utf16At(*network, network->Le32(kNetNameOffsetUnicodeField))
            : AnsiAt(*network, name_offset);
    AppendStep(link.network_path, suffix);
  }
}

}  // namespace

const std::string& ShellLink::Target() const {
  for (const std::string* candidate :
       {&local_path, &network_path, &environment_target, &id_list_path, &relative_path}) {
    if (!candidate->empty()) return *candidate;
  }
  return local_path;
}

bool LooksLikeShellLink(std::span<const std::uint8_t> bytes) {
  const ByteReader reader(bytes);
  const auto clsid = reader.Span(4, kLinkClsid.size());
  return reader.U32(0) == kShellLinkHeaderSize && clsid &&
         std::equal(clsid->begin(), clsid->end(), kLinkClsid.begin());
}

std::optional<ShellLink> ParseShellLink(std::span<const std::uint8_t> bytes) {
  if (!LooksLikeShellLink(bytes) || bytes.size() < kShellLinkHeaderSize) return std::nullopt;
  const std::uint32_t flags = ByteReader(bytes).Le32(kLinkFlagsField);
  ShellLink link;
  Cursor at(bytes, kShellLinkHeaderSize);

  if ((flags & kHasLinkTargetIdList) != 0) {
    const std::uint16_t size = at.U16();  // declared; not trusted
    const auto list = at.Take(size);
    if (!at.ok()) {
      link.cut_short = true;
      return link;
    }
    link.id_list_path = IdListPath(list);
  }
  if ((flags & kHasLinkInfo) != 0) {
    Cursor peek = at;
    const std::uint32_t size = peek.U32();  // declared; not trusted; counts itself
    const auto info = at.Take(size);
    if (!at.ok() || size < 4) {
      link.cut_short = true;
      return link;
    }
    ReadLinkInfo(ByteReader(info), link);
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  for (const auto& [flag, field] :
       {std::pair{kHasName, &link.name}, std::pair{kHasRelativePath, &link.relative_path},
        std::pair{kHasWorkingDir, &link.working_dir}, std::pair{kHasArguments, &link.arguments},
        std::pair{kHasIconLocation, &link.icon_location}}) {
    if ((flags & flag) == 0) continue;
    const std::uint16_t count = at.U16();  // characters; declared, not trusted
    const auto text = at.Take(unicode ? std::uint64_t{count} * 2 : count);
    if (!at.ok()) {
      link.cut_short = true;
      return link;
    }
    *field = unicode ? DecodeUtf16Le(text) : DecodeAnsi(AsText(text));
  }
  for (int block = 0; block < kMaxExtraBlocks && at.remaining() >= 4; ++block) {
    Cursor peek = at;
    const std::uint32_t size = peek.U32();  // declared; not trusted; counts itself
    if (size < 8) break;                    // the terminal block
    const auto data = at.Take(size);
    if (!at.ok()) {
      link.cut_short = true;
      break;
    }
    const ByteReader reader(data);
    if (reader.Le32(4) != kEnvironmentBlock) continue;
    const auto wide = reader.Sub(kEnvironmentUnicodeField, kEnvironmentUnicodeSize);
    if (wide) link.environment_target = Utf16At(*wide, 0);
    const auto narrow = reader.Sub(kEnvironmentAnsiField, kEnvironmentAnsiSize);
    if (link.environment_target.empty() && narrow) link.environment_target = AnsiAt(*narrow, 0);
  }
  return link;
}

}  // namespace kestrel::deep
