// The OLE objects of an RTF document: each \object group's \objdata destination decoded from its
// hexadecimal text, with the class the group names and whether it asks to be refreshed on opening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel::deep {

struct RtfObject {
  std::string class_name;  // the \objclass text as written (at most kRtfClassMax bytes)
  bool updates = false;    // \objupdate: the object is refreshed, its server run, on opening
  std::vector<std::uint8_t> data;  // the \objdata bytes (an OLE1 object when well formed)
};

inline constexpr std::size_t kRtfClassMax = 256;

// True when `bytes` start as a word processor reads RTF: "{\rt" (the rest of the keyword is not
// checked by it either), after an optional UTF-8 byte-order mark.
[[nodiscard]] bool LooksRtf(std::span<const std::uint8_t> bytes);

// The objects of `rtf`, in order, at most `max_objects` of them. The scan reads the text once,
// keeping the group depth in a counter (no recursion, any nesting), and decodes \objdata as the
// word processor does, which is how droppers pad it: hexadecimal digits are taken in pairs
// wherever they stand in the destination's text, across line breaks, blanks and any other
// character; control words (with their parameters) and control symbols between them are
// skipped, \'hh included; a group inside that starts with \* is skipped whole, any other group's
// text is taken; \binN takes the next N bytes as they are (N bounded by the bytes left); an odd
// last digit is dropped. An \objdata outside any \object group is an object too. Text cut off
// inside an object still gives the bytes decoded so far. The bytes returned are at most half the
// input's (plus what \bin takes), whatever it declares.
[[nodiscard]] std::vector<RtfObject> FindRtfObjects(std::span<const std::uint8_t> rtf,
                                                    std::size_t max_objects);

}  // namespace kestrel::deep
