#include "deep/ole_link.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "deep/text_decoding.h"
#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

using scan::Cursor;

constexpr std::uint32_t kOleStreamVersion = 0x02000001;
constexpr std::size_t kOleStreamHeaderSize = 20;  // version, flags, update option, reserved, size
constexpr std::uint32_t kLinkedObject = 0x1;

using Clsid = std::array<std::uint8_t, 16>;
// 00000303-0000-0000-C000-000000000046, 79EAC9E0-BAF9-11CE-8C82-00AA004BA90B.
constexpr Clsid kFileMoniker = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr Clsid kUrlMoniker = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                               0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
// The file moniker's version number, before its Unicode path.
constexpr std::uint16_t kFileMonikerVersion = 0xDEAD;
constexpr std::size_t kFileMonikerReserved = 20;

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> BeforeNul(std::span<const std::uint8_t> bytes) {
  const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
}

std::span<const std::uint8_t> BeforeNul16(std::span<const std::uint8_t> bytes) {
  std::size_t end = 0;
  while (end + 1 < bytes.size() && (bytes[end] | bytes[end + 1]) != 0) end += 2;
  return bytes.first(end);
}

// A file moniker's data: WORD anti count, DWORD n and an ANSI path of n bytes, WORD end server,
// WORD version, 20 reserved bytes, DWORD size, and when it is not 0: DWORD n, WORD key and a
// UTF-16 path of n bytes (the path Windows uses when it is there). The cursor ends after it.
std::optional<std::string> FileMoniker(Cursor& at) {
  (void)at.U16();
  const std::uint32_t ansi_length = at.U32();  // declared; not trusted
  const auto ansi = at.Take(ansi_length);
  if (!at.ok()) return std::nullopt;
  std::string path = DecodeAnsi(AsText(BeforeNul(ansi)));
  Cursor wide = at;
  (void)wide.U16();
  const std::uint16_t version = wide.U16();
  (void)wide.Skip(kFileMonikerReserved);
  const std::uint32_t extra = wide.U32();
  if (wide.ok() && version == kFileMonikerVersion) {
    at = wide;
    if (extra != 0) {
      Cursor unicode = at;
      const std::uint32_t bytes = unicode.U32();  // declared; not trusted
      (void)unicode.U16();
      const auto units = unicode.Take(bytes);
      if (unicode.ok()) {
        at = unicode;
        if (!units.empty()) path = DecodeUtf16Le(BeforeNul16(units));
      }
    }
  }
  return path;
}

// A URL moniker's data: DWORD n and n bytes holding the URL in UTF-16, NUL-terminated (a GUID,
// a version and flags may follow it inside the n bytes).
std::optional<std::string> UrlMoniker(Cursor& at) {
  const std::uint32_t length = at.U32();  // declared; not trusted
  const auto bytes = at.Take(length);
  if (!at.ok()) return std::nullopt;
  return DecodeUtf16Le(BeforeNul16(bytes));
}

}  // namespace

std::optional<OleLink> ParseOleLink(std::span<const std::uint8_t> stream) {
  Cursor header(stream);
  const std::uint32_t version = header.U32();
  const std::uint32_t flags = header.U32();
  if (!header.ok() || version != kOleStreamVersion) return std::nullopt;
  OleLink link;
  link.linked = (flags & kLinkedObject) != 0;
  const auto searched = stream.first(std::min(stream.size(), kOleLinkSearched));
  std::size_t at = kOleStreamHeaderSize;
  // Every step moves forward: past a moniker read, or by one byte.
  while (at + 16 <= searched.size() && link.targets.size() < kMaxOleLinkTargets) {
    const auto clsid = searched.subspan(at, 16);
    const bool file = std::equal(clsid.begin(), clsid.end(), kFileMoniker.begin());
    const bool url = !file && std::equal(clsid.begin(), clsid.end(), kUrlMoniker.begin());
    if (!file && !url) {
      ++at;
      continue;
    }
    Cursor data(searched, at + 16);
    const auto target = file ? FileMoniker(data) : UrlMoniker(data);
    if (!target) {
      ++at;
      continue;
    }
    at = std::max(data.offset(), at + 16);
    if (!target->empty() &&
        std::find(link.targets.begin(), link.targets.end(), *target) == link.targets.end()) {
      link.targets.push_back(*target);
    }
  }
  return link;
}

}  // namespace kestrel::deep
