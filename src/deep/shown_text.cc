#include "deep/shown_text.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "deep/hyperlinks.h"
#include "detect/searches.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

// Elements whose character data is shown text (local names, compared in lower case).
constexpr std::array<std::string_view, 12> kShownElements = {
    "t",        "char",    "title",    "subject", "description",    "creator",
    "keywords", "keyword", "comments", "author",  "lastmodifiedby", "meta"};

// The code units of markup: bytes, or UTF-16LE units from byte 0 (after a byte-order mark too).
class Units {
 public:
  Units(std::vector<std::uint8_t>& bytes, std::size_t width) : bytes_(bytes), width_(width) {}
  [[nodiscard]] std::size_t size() const { return bytes_.size() / width_; }
  [[nodiscard]] unsigned at(std::size_t i) const {
    return width_ == 1 ? bytes_[i] : unsigned{bytes_[2 * i]} | unsigned{bytes_[2 * i + 1]} << 8;
  }
  void Blank(std::size_t from, std::size_t to) {
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(from * width_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(to * width_), std::uint8_t{0});
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::size_t width_;
};

bool MarkupBlank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blanks the character data of shown elements, in one forward pass over the units.
void BlankShownMarkup(Units units) {
  const std::size_t n = units.size();
  std::size_t depth = 0;  // shown elements open around the current text
  std::size_t text_start = 0;
  std::string name;
  for (std::size_t i = 0; i < n; ++i) {
    if (units.at(i) != '<') continue;
    if (depth > 0) units.Blank(text_start, i);
    // The tag: its name, whether it closes, whether it closes itself.
    std::size_t j = i + 1;
    const bool closing = j < n && units.at(j) == '/';
    if (closing) ++j;
    name.clear();
    for (; j < n; ++j) {
      const unsigned c = units.at(j);
      if (MarkupBlank(c) || c == '/' || c == '>') break;
      if (c == ':') {
        name.clear();  // the prefix
      } else if (name.size() < 32) {
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : (c < 0x80 ? c : '?'));
      }
    }
    while (j < n && units.at(j) != '>') ++j;
    if (j >= n) return;  // cut inside a tag
    const bool self_closing = units.at(j - 1) == '/';
    const bool shown =
        std::find(kShownElements.begin(), kShownElements.end(), name) != kShownElements.end();
    if (shown && !self_closing) {
      if (closing) {
        if (depth > 0) --depth;
      } else {
        ++depth;
      }
    }
    i = j;
    text_start = j + 1;
  }
  if (depth > 0) units.Blank(std::min(text_start, n), n);
}

bool Utf16Markup(std::span<const std::uint8_t> data) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) return true;
  // "<?" or "<h" written as UTF-16LE.
  return data.size() >= 4 && data[0] == '<' && data[1] == 0 && data[2] != 0 && data[3] == 0;
}

}  // namespace

ShownText ShownTextOf(const Place& place) {
  if (place.text == TextKind::kHwpSection) return ShownText::kHwpSection;
  const std::string lower = detect::lowerName(place.step);
  if (lower == "prvtext" || lower.ends_with("prvtext.txt")) return ShownText::kAll;
  for (std::string_view extension : {".xml", ".hml", ".hpf", ".opf", ".rdf"}) {
    if (lower.ends_with(extension)) return ShownText::kMarkup;
  }
  return ShownText::kNone;
}

std::optional<std::vector<std::uint8_t>> WithoutShownText(ShownText kind,
                                                          std::span<const std::uint8_t> data) {
  switch (kind) {
    case ShownText::kNone:
      return std::nullopt;
    case ShownText::kAll:
      return std::vector<std::uint8_t>();
    case ShownText::kHwpSection: {
      std::vector<std::uint8_t> code(data.begin(), data.end());
      std::size_t at = 0;
      while (const auto record = NextRecord(data, at)) {
        if (record->tag != kTagParaText) continue;
        const auto from = record->body.data() - data.data();
        std::fill_n(code.begin() + from, record->body.size(), std::uint8_t{0});
      }
      return code;
    }
    case ShownText::kMarkup: {
      std::vector<std::uint8_t> code(data.begin(), data.end());
      BlankShownMarkup(Units(code, Utf16Markup(data) ? 2 : 1));
      return code;
    }
  }
  return std::nullopt;
}

void KeepCodeFacts(detect::ContentFacts& facts, std::span<const std::uint8_t> code) {
  if (facts.hasScriptMarker) facts.hasScriptMarker = detect::containsScriptMarker(code);
  if (facts.linkMatch) facts.linkMatch = detect::findLinkPattern(code);
}

}  // namespace kestrel::deep
