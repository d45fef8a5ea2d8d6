// The \x01Ole stream of an OLE 2 object (MS-OLEDS OLEStream): whether the object is linked, and
// the targets its monikers name (a file moniker's path, a URL moniker's URL, each of them also
// inside composite monikers).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel::deep {

struct OleLink {
  bool linked = false;               // Flags bit 0: the object's data lives at the target
  std::vector<std::string> targets;  // UTF-8, in the order met, each once
};

// The most targets kept, and the bytes of the stream searched for monikers: a real stream holds
// two monikers in a few hundred bytes.
inline constexpr std::size_t kMaxOleLinkTargets = 16;
inline constexpr std::size_t kOleLinkSearched = 64 * 1024;

// Reads an OLEStream: version 0x02000001, flags, then the moniker streams. The monikers are
// found by their class identifiers after the 20-byte header rather than by the size fields
// before them (writers disagree on whether a size counts itself); each is read through its own
// bounds. Nothing when the version is not that of an OLEStream.
[[nodiscard]] std::optional<OleLink> ParseOleLink(std::span<const std::uint8_t> stream);

}  // namespace kestrel::deep
