/*
 * Pulls hyperlink fields, each a target and its displayed text, out of binary records or markup.
 * HwpHyperlinks walks the records: a PARA_TEXT yields the displayed texts of its paragraph's
 * links, and the '%hlk' control headers after it take those texts one by one. HwpxHyperlinks keeps
 * a stack of open fields and gathers target and text in a single pass over the tags. Both pass the
 * decoded command through CommandTarget. Neither reports an error: a record or tag that is cut
 * short ends the scan, and the links found so far are returned.
 */
#include "deep/hyperlinks.h"

#include <algorithm>
#include <array>
#include <optional>

#include "scan/utf16.h"

namespace kestrel::deep {
namespace {

// Record tags of body text (HWPTAG_BEGIN 0x10 plus their offsets).
constexpr unsigned kTagParaHeader = 0x42;
constexpr unsigned kTagParaText = 0x43;
constexpr unsigned kTagCtrlHeader = 0x47;
constexpr std::uint32_t kExtendedSize = 0xFFF;  // the size follows as a DWORD
constexpr std::size_t kLevels = 1024;           // a level is 10 bits

// The ctrl id '%hlk' as MAKE_4CHID builds it ('%' in the high byte), stored little-endian.
constexpr std::uint32_t kHyperlinkCtrlId = 0x25686C6Bu;

// PARA_TEXT control characters: a field's start and end.
constexpr unsigned kFieldStart = 3;
constexpr unsigned kFieldEnd = 4;
// Fields nested deeper than this, and text past this many bytes, are not followed (the report
// shows 100 characters of it).
constexpr std::size_t kMaxOpenFields = 32;
constexpr std::size_t kMaxFieldText = 1024;

// Requires at + 4 <= bytes.size(); nothing is checked here, so callers test the remaining length
// first.
std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// Joins little-endian byte pairs, so the span needs no 2-byte alignment; an odd last byte is
// dropped.
std::vector<std::uint16_t> Units(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<std::uint16_t>(unsigned{bytes[2 * i]} | unsigned{bytes[2 * i + 1]} << 8);
  }
  return units;
}

std::string Utf16ToUtf8(std::span<const std::uint16_t> units) {
  std::string text;
  for (std::size_t i = 0; i < units.size();) {
    const scan::CodePoint cp = scan::CodePointAt(units, i);
    scan::AppendUtf8(text, cp.value);
    i += cp.units;
  }
  return text;
}

// How many code units a PARA_TEXT control character takes: 1 for a char control, 8 for an inline
// or extended one (the character, 6 units of its data, the character again).
std::size_t ControlUnits(unsigned c) {
  switch (c) {
    case 0:
    case 10:
    case 13:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
      return 1;
    // A tab (9) lands here too, so the seven units after it are skipped and not read as text.
    default:
      return 8;
  }
}

// The texts of a paragraph's hyperlink fields, in the order their FIELD_STARTs stand.
std::vector<std::string> FieldTexts(std::span<const std::uint8_t> para_text) {
  const std::vector<std::uint16_t> units = Units(para_text);
  std::vector<std::string> texts;
  // A stack, innermost field last. Other kinds of field are pushed as nullopt, so that their
  // FIELD_END pops them and not the link around them.
  std::vector<std::optional<std::size_t>> open;  // per open field: its hyperlink's index, if one
  auto append = [&](std::string_view piece) {
    // Text goes to each open link, so a nested link's text also appears in the outer one. The
    // limit is tested before appending, so a text can end slightly over it.
    for (const auto& field : open) {
      if (field && texts[*field].size() < kMaxFieldText) texts[*field] += piece;
    }
  };
  for (std::size_t i = 0; i < units.size();) {
    const unsigned c = units[i];
    if (c >= 32) {
      const scan::CodePoint cp = scan::CodePointAt(units, i);
      std::string piece;
      scan::AppendUtf8(piece, cp.value);
      append(piece);
      i += cp.units;
      continue;
    }
    const std::size_t length = ControlUnits(c);
    if (c == kFieldStart && open.size() < kMaxOpenFields) {
      std::optional<std::size_t> link;
      // The two units after the control character hold the ctrl id, low half first: 0x6C6B then
      // 0x2568 give 0x25686C6B. With fewer than three units left there is no id to read, and the
      // field is pushed as a plain one.
      if (units.size() - i >= 3 &&
          (std::uint32_t{units[i + 1]} | std::uint32_t{units[i + 2]} << 16) == kHyperlinkCtrlId) {
        // The slot is made at the start, not the end, so that an inner link closing first does not
        // change the order, and a link without text still holds its place.
        link = texts.size();
        texts.emplace_back();
      }
      open.push_back(link);
    } else if (c == kFieldEnd && !open.empty()) {
      open.pop_back();
    } else if (c == 30 || c == 31) {
      append(" ");  // bound and fixed-width spaces
    } else if (c == 24) {
      append("-");
    }
    // A control cut off by the end takes only what is left, so i never passes units.size() and the
    // subtractions from it cannot wrap.
    i += std::min(length, units.size() - i);
  }
  return texts;
}

}  // namespace

std::string CommandTarget(std::string_view command) {
  std::string target;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '\\' && i + 1 < command.size()) {
      target += command[++i];
    } else if (command[i] == ';') {
      break;
    } else {
      target += command[i];
    }
  }
  return target;
}

std::vector<Hyperlink> HwpHyperlinks(std::span<const std::uint8_t> section) {
  struct Paragraph {
    std::vector<std::string> fields;
    std::size_t next = 0;
  };
  std::vector<Hyperlink> links;
  // Indexed by the level of the paragraph header. Its text and controls sit one level deeper, so
  // they reach it with level - 1, and level 0 has no paragraph to reach.
  std::vector<Paragraph> paragraphs(kLevels);
  std::size_t at = 0;
  while (section.size() - at >= 4) {
    const std::uint32_t header = Le32(section, at);
    at += 4;
    // The header packs tag, level and size into 10, 10 and 12 bits from the low end: 0x00600442 is
    // tag 0x42, level 1, size 6.
    const unsigned tag = header & 0x3FF;
    const unsigned level = (header >> 10) & 0x3FF;
    std::uint64_t size = header >> 20;
    if (size == kExtendedSize) {
      if (section.size() - at < 4) break;
      size = Le32(section, at);  // declared; not trusted
      at += 4;
    }
    // The next header is found only by stepping over this body, so a size past the end leaves
    // nothing to resume from.
    if (size > section.size() - at) break;
    const auto body = section.subspan(at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);

    if (tag == kTagParaHeader) {
      // A new paragraph drops the texts at its own level and deeper, or its links could take those
      // of an earlier paragraph. Shallower levels stay, because an enclosing paragraph may still
      // have links to pair.
      for (std::size_t l = level; l < kLevels; ++l) paragraphs[l] = {};
    } else if (tag == kTagParaText && level > 0) {
      paragraphs[level - 1] = {FieldTexts(body), 0};
    } else if (tag == kTagCtrlHeader && level > 0 && body.size() >= 4 &&
               Le32(body, 0) == kHyperlinkCtrlId) {
      Paragraph& paragraph = paragraphs[level - 1];
      Hyperlink link;
      // Pairing is by position: the second '%hlk' header under a paragraph gets fields[1]. When
      // the texts run out, the link is still reported, with an empty text.
      if (paragraph.next < paragraph.fields.size()) link.text = paragraph.fields[paragraph.next];
      ++paragraph.next;
      // ctrl id, properties DWORD, an extra BYTE, then the command: WORD length, UTF-16LE units.
      constexpr std::size_t kCommandField = 9;
      if (body.size() >= kCommandField + 2) {
        const std::size_t length =
            std::size_t{body[kCommandField]} | std::size_t{body[kCommandField + 1]} << 8;
        // The declared length counts units, not bytes, and is cut to the whole units the record
        // holds: a 31-byte body leaves room for (31 - 9 - 2) / 2 = 10.
        const std::size_t available = (body.size() - kCommandField - 2) / 2;
        const std::vector<std::uint16_t> units =
            Units(body.subspan(kCommandField + 2, 2 * std::min(length, available)));
        link.target = CommandTarget(Utf16ToUtf8(units));
      }
      links.push_back(std::move(link));
    }
  }
  return links;
}

namespace {

// Markup text with its entities decoded; an entity that is not understood stays as written.
std::string DecodeEntities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    // A ';' more than 12 characters away is taken as ordinary text, not as the end of an entity,
    // and the '&' is copied literally.
    if (end == std::string_view::npos || end - i > 12) {
      out += text[i];
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
    bool decoded = false;
    for (const auto& [entity, c] : kNamed) {
      if (name == entity) {
        out += c;
        decoded = true;
      }
    }
    if (!decoded && name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      bool valid = !digits.empty();
      for (char d : digits) {
        unsigned digit = 0;
        if (d >= '0' && d <= '9') {
          digit = static_cast<unsigned>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          digit = static_cast<unsigned>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          digit = static_cast<unsigned>(d - 'A' + 10);
        } else {
          valid = false;
          break;
        }
        value = value * (hex ? 16 : 10) + digit;
        // valid is never set back to true, so later digits cannot make an oversized number
        // acceptable, even if value wraps.
        if (value > 0x10FFFF) valid = false;
      }
      // Surrogates are not characters and have no valid UTF-8 form, so such a reference stays as
      // written.
      if (valid && !(value >= 0xD800 && value < 0xE000)) {
        scan::AppendUtf8(out, value);
        decoded = true;
      }
    }
    if (decoded) {
      // Jumping to the ';' keeps decoded output from being decoded again: "&amp;lt;" gives "&lt;",
      // not "<".
      i = end;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The element's local name (after any prefix) of a tag's text "name attr=..." or "/name".
std::string_view LocalName(std::string_view tag) {
  if (!tag.empty() && tag[0] == '/') tag.remove_prefix(1);
  // The name is cut off before the colon is looked for, so a colon inside an attribute value is
  // not taken for a prefix.
  const std::size_t end = tag.find_first_of(" \t\r\n/>");
  std::string_view name = tag.substr(0, end);
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of attribute `name` in a tag's text, undecoded.
std::optional<std::string_view> Attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // Whitespace must come before the name, so looking for "type" does not stop at "fieldtype";
    // the '=' check below likewise rejects longer names that begin with it.
    if (at == 0 ||
        (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r')) {
      continue;
    }
    std::size_t i = at + name.size();
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n'))
      ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n'))
      ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(i + 1, close - i - 1);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Hyperlink> HwpxHyperlinks(std::string_view xml) {
  struct Field {
    bool link = false;
    bool in_begin = true;  // inside the fieldBegin element, where its parameters are
    Hyperlink hyperlink;
  };
  std::vector<Hyperlink> links;
  std::vector<Field> open;
  bool in_text = false;
  bool in_command = false;
  std::string command;
  std::size_t at = 0;
  while (at < xml.size()) {
    // The text before the next tag is handled first, under the state that the earlier tags left.
    const std::size_t lt = xml.find('<', at);
    const std::string_view text =
        xml.substr(at, lt == std::string_view::npos ? xml.size() - at : lt - at);
    if (!text.empty()) {
      if (in_command) {
        // Kept undecoded until the element closes, since other markup may split the command, and
        // an entity with it, into pieces.
        command += text;
      } else if (in_text) {
        const std::string decoded = DecodeEntities(text);
        for (Field& field : open) {
          // Text inside fieldBegin belongs to the field's parameters and is not displayed, so it
          // is left out.
          if (field.link && !field.in_begin && field.hyperlink.text.size() < kMaxFieldText) {
            field.hyperlink.text += decoded;
          }
        }
      }
    }
    if (lt == std::string_view::npos) break;
    const std::size_t gt = xml.find('>', lt);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = xml.substr(lt + 1, gt - lt - 1);
    at = gt + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    const bool closing = tag[0] == '/';
    const bool self_closing = tag.back() == '/';
    const std::string_view name = LocalName(tag);

    if (in_command && closing && name == "stringParam") {
      in_command = false;
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->link && it->in_begin) {
          // Entities go first, because their own ';' would end the target: "a&amp;b;1" must become
          // "a&b;1" before it is cut to "a&b".
          it->hyperlink.target = CommandTarget(DecodeEntities(command));
          break;
        }
      }
      command.clear();
    } else if (name == "fieldBegin") {
      if (closing) {
        // The closing tag belongs to the innermost field whose fieldBegin is still open; from here
        // on its text counts as displayed.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
          if (it->in_begin) {
            it->in_begin = false;
            break;
          }
        }
      } else if (open.size() < kMaxOpenFields) {
        Field field;
        field.link = Attribute(tag, "type") == std::optional<std::string_view>("HYPERLINK");
        // A self-closing fieldBegin has no closing tag to clear this flag, so it starts out
        // cleared.
        field.in_begin = !self_closing;
        open.push_back(std::move(field));
      }
    } else if (name == "fieldEnd" && !closing) {
      if (!open.empty()) {
        if (open.back().link) links.push_back(std::move(open.back().hyperlink));
        open.pop_back();
      }
    } else if (name == "stringParam" && !closing && !self_closing) {
      const auto param = Attribute(tag, "name");
      // A Command parameter matters only inside the fieldBegin of a link; those of other fields
      // are ignored.
      in_command = param && *param == "Command" &&
                   std::any_of(open.begin(), open.end(),
                               [](const Field& f) { return f.link && f.in_begin; });
    } else if (name == "t") {
      in_text = !closing && !self_closing;
    }
  }
  // Links whose fieldEnd never came are still reported, with what was gathered, outermost first.
  for (Field& field : open) {
    if (field.link) links.push_back(std::move(field.hyperlink));
  }
  return links;
}

}  // namespace kestrel::deep
