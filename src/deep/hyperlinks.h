// Hyperlink fields: their targets and the text they show, from HWP body text records and from
// HWPX section XML; and references to external files in an HWPX package's markup and in HWP
// DocInfo records.
//
// Both readers make one forward pass over their input and hand each link to a sink as soon as it
// is complete, so that neither the work nor the memory depends on how many links there are:
// paragraph state is reset only as deep as it was used, text is decoded at most once into one
// buffer shared by the fields open around it and only while the innermost of them has room
// (kMaxFieldText), and an entity is looked for only within the few bytes that can hold one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::deep {

struct Hyperlink {
  std::string target;    // UTF-8, unescaped, without the parameters after ';'
  std::string text;      // UTF-8, the field's text as shown (at most kMaxFieldText bytes)
  bool fetched = false;  // a file the viewer fetches as the document opens (a linked image)
};

// The first bytes of a field's text that are kept (the report quotes 100 characters of it), and
// of a target (no program takes a longer command line).
inline constexpr std::size_t kMaxFieldText = 1024;
inline constexpr std::size_t kMaxTarget = 32 * 1024;

using HyperlinkSink = std::function<void(const Hyperlink&)>;

// The field command as stored ("http\://example.com;1;0;0;"): up to the first unescaped ';', with
// each backslash escape replaced by the character it escapes.
[[nodiscard]] std::string CommandTarget(std::string_view command);

// UTF-16LE text as UTF-8 (a surrogate pair joined, an unpaired half U+FFFD), up to `limit` bytes
// (or more by one character).
[[nodiscard]] std::string Utf8Of(std::span<const std::uint8_t> utf16,
                                 std::size_t limit = static_cast<std::size_t>(-1));

// One record of an HWP record stream: the header DWORD's tag and level, and the body its size
// (or the DWORD after a size of 0xFFF) says. Nothing when the header or the body is cut short;
// `at` then stays where it was.
struct BodyRecord {
  unsigned tag = 0;
  unsigned level = 0;
  std::span<const std::uint8_t> body;
};
[[nodiscard]] std::optional<BodyRecord> NextRecord(std::span<const std::uint8_t> records,
                                                   std::size_t& at);
inline constexpr unsigned kTagParaHeader = 0x42;
inline constexpr unsigned kTagParaText = 0x43;
inline constexpr unsigned kTagCtrlHeader = 0x47;

// The hyperlink fields of an HWP body text section (the records of a BodyText/Section stream,
// inflated): each CTRL_HEADER whose ctrl id is '%hlk', with the text between the matching
// FIELD_START and FIELD_END of its paragraph's PARA_TEXT, in the order of the records. Records
// cut short end the walk. Returns how many were handed to `each`.
std::size_t HwpHyperlinks(std::span<const std::uint8_t> section, const HyperlinkSink& each);

// The links of an HWPX XML part, in the order they end:
// - each fieldBegin of type HYPERLINK (any namespace prefix), its stringParam named Command, and
//   the text runs (t elements) up to its fieldEnd (fields still open at the end of the part end
//   there);
// - the href of any other element (a picture's or a shape's hyperlink), as a command;
// - the href of a package manifest's item that is not embedded (isEmbeded="0") or that names a
//   place outside the package (a scheme, a drive, a UNC path).
// A tolerant scan of the markup; entities, numeric ones included, are decoded. Returns how many
// were handed to `each`.
std::size_t HwpxHyperlinks(std::string_view xml, const HyperlinkSink& each);

// The files an HWP DocInfo stream (its records, inflated) links instead of embedding: each
// BIN_DATA record of the LINK kind gives its absolute path and, when it differs, its relative
// path (fetched). Records cut short end the walk. Returns how many were handed to `each`.
std::size_t HwpLinkedFiles(std::span<const std::uint8_t> doc_info, const HyperlinkSink& each);

}  // namespace kestrel::deep
