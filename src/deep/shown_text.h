// The text a document shows is no code: the script markers and link words of the default checks
// are not sought in it. A document about security names "powershell" and quotes "javascript:" in
// its paragraphs; only what runs, and where its links lead (judged apart, link_target.h), counts.
//
// Shown text is: the PARA_TEXT records of HWP body text sections, the character data of HWPX
// text runs (t elements), HML CHAR elements and document metadata (title, subject, description,
// creator, keywords, comments, meta), and all of a preview text (PrvText, Preview/PrvText.txt).
// Markup, attributes, field parameters and every other record stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deep/walk.h"
#include "detect/detect.h"

namespace kestrel::deep {

enum class ShownText {
  kNone,        // no shown text, or none told apart
  kHwpSection,  // HWP body text records
  kMarkup,      // XML or HML (UTF-8, or UTF-16LE with or without its byte-order mark)
  kAll,         // a preview text: nothing but shown text
};

// What the object at `place` holds, by its kind and name.
[[nodiscard]] ShownText ShownTextOf(const Place& place);

// `data` with its shown text set to NUL (in no word; offsets unchanged), or nothing when `kind`
// is kNone. For kAll, an empty vector.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> WithoutShownText(
    ShownText kind, std::span<const std::uint8_t> data);

// Sets the script-marker and link facts of `facts` to what the byte searches find in `code` (the
// bytes the facts were worked out from, shown text blanked); every other fact stays.
void KeepCodeFacts(detect::ContentFacts& facts, std::span<const std::uint8_t> code);

}  // namespace kestrel::deep
