// The literal searches of the cascade: the "MZ" header, image signatures, script markers and the
// link/command pattern.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "detect/constants.h"

namespace kestrel::detect {

// True when data holds at least 2 bytes and begins with "MZ".
[[nodiscard]] bool isPEHeader(std::span<const std::uint8_t> data);

// True when data holds at least 4 bytes and a JPEG, PNG, GIF, BMP or placeable WMF signature lies
// wholly inside its first 512 bytes.
[[nodiscard]] bool hasImageSignature(std::span<const std::uint8_t> data);

// The first position in [from, to) at which "JScript", "Javascript" or "powershell"
// (case-sensitive) starts, or kNotFound; a marker may run on past `to`, within data.
[[nodiscard]] std::size_t findScriptMarker(std::span<const std::uint8_t> data, std::size_t from,
                                           std::size_t to);

// True when "JScript", "Javascript" or "powershell" (case-sensitive) occurs anywhere in data.
[[nodiscard]] bool containsScriptMarker(std::span<const std::uint8_t> data);

// A match of a script marker or of the link/command pattern: where it starts and how many bytes
// it covers.
struct LinkMatch {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The first script marker that starts in [from, to) and lies inside data: the same shape of
// search as findLinkIn.
[[nodiscard]] std::optional<LinkMatch> findMarkerIn(std::span<const std::uint8_t> data,
                                                    std::size_t from, std::size_t to);

// The leftmost match of the link/command pattern that starts in [from, to) and lies wholly inside
// `window`.
[[nodiscard]] std::optional<LinkMatch> findLinkIn(std::span<const std::uint8_t> window,
                                                  std::size_t from, std::size_t to);

// The leftmost match of the link/command pattern inside the first 1 MiB, as it stands in the data.
[[nodiscard]] std::optional<std::string> findLinkPattern(std::span<const std::uint8_t> data);

// The link/command pattern "(?i)(javascript:|vbscript:|file://|powershell:|cmd:|/bin/sh)", matched
// as RE2 matches it over UTF-8 text: every ASCII letter in either case, the letter s also as the
// long s U+017F (bytes C5 BF; among the pattern's characters no other has a fold outside ASCII),
// and no match starting inside a multi-byte character (every alternative starts with an ASCII byte,
// which never lies inside one). The alternatives start with different letters, so the leftmost
// match is unique. A search written for these six words runs several times faster than a regular
// expression engine over the same bytes.
inline constexpr std::array<std::string_view, 6> kLinkWords = {
    "javascript:", "vbscript:", "file://", "powershell:", "cmd:", "/bin/sh"};

// The most bytes a script marker ("Javascript", "powershell") covers.
inline constexpr std::size_t kMaxMarkerBytes = 10;
// The most bytes a link/command match covers: the longest word, one more for an s written as the
// two bytes of a long s.
inline constexpr std::size_t kMaxLinkBytes = [] {
  std::size_t most = 0;
  for (std::string_view word : kLinkWords) most = std::max(most, word.size() + 1);
  return most;
}();
static_assert(kMaxMarkerBytes <= kMaxWordBytes && kMaxLinkBytes <= kMaxWordBytes,
              "kMaxWordBytes covers every script marker and link match");

// The bytes as text, for comparing them with literals.
inline std::string_view AsText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

inline bool StartsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && AsText(data).substr(0, prefix.size()) == prefix;
}

}  // namespace kestrel::detect
