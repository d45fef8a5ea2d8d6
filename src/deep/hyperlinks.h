// Hyperlink fields: their targets and the text they show, from HWP body text records and from
// HWPX section XML.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::deep {

struct Hyperlink {
  std::string target;  // UTF-8, unescaped, without the parameters after ';'
  std::string text;    // UTF-8, the field's text as shown
};

// The field command as stored ("http\://example.com;1;0;0;"): up to the first unescaped ';', with
// each backslash escape replaced by the character it escapes.
[[nodiscard]] std::string CommandTarget(std::string_view command);

// The hyperlink fields of an HWP body text section (the records of a BodyText/Section stream,
// inflated): each CTRL_HEADER whose ctrl id is '%hlk', with the text between the matching
// FIELD_START and FIELD_END of its paragraph's PARA_TEXT. Records cut short end the walk.
[[nodiscard]] std::vector<Hyperlink> HwpHyperlinks(std::span<const std::uint8_t> section);

// The hyperlink fields of an HWPX section part: each fieldBegin of type HYPERLINK (any namespace
// prefix), its stringParam named Command, and the text runs (t elements) up to its fieldEnd.
// A tolerant scan of the markup; entities, numeric ones included, are decoded.
[[nodiscard]] std::vector<Hyperlink> HwpxHyperlinks(std::string_view xml);

}  // namespace kestrel::deep
