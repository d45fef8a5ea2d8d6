#include "deep/hyperlinks.h"

#include <algorithm>
#include <array>
#include <vector>

#include "scan/byte_reader.h"
#include "scan/utf16.h"

namespace kestrel::deep {
namespace {

constexpr std::uint32_t kExtendedSize = 0xFFF;  // the size follows as a DWORD
constexpr std::size_t kLevels = 1024;           // a level is 10 bits

// The ctrl id '%hlk' as MAKE_4CHID builds it ('%' in the high byte), stored little-endian.
constexpr std::uint32_t kHyperlinkCtrlId = 0x25686C6Bu;

// PARA_TEXT control characters: a field's start and end.
constexpr unsigned kFieldStart = 3;
constexpr unsigned kFieldEnd = 4;
// Fields nested deeper than this are not followed.
constexpr std::size_t kMaxOpenFields = 32;
// Hyperlink fields of one paragraph whose text is kept for their CTRL_HEADERs; the links past it
// are still judged, without their text.
constexpr std::size_t kMaxParagraphFields = 4096;

// The UTF-8 prefix of `text` that ends on a character boundary: a sequence cut by the cap is
// dropped whole.
std::string_view WholeCharacters(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) end = text.size() - back;
    break;
  }
  return text.substr(0, end);
}

// The text of a field that started at `start` of the shared buffer.
std::string FieldText(const std::string& shown, std::size_t start) {
  if (start >= shown.size()) return {};
  return std::string(WholeCharacters(
      std::string_view(shown).substr(start, std::min(kMaxFieldText, shown.size() - start))));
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

// The hyperlink fields' texts of one paragraph, in the order their FIELD_STARTs stand: spans of
// one buffer into which each character is decoded once, while the innermost open hyperlink field
// still has room.
struct ParagraphFields {
  std::string shown;
  std::vector<std::pair<std::size_t, std::size_t>> fields;  // start and length in `shown`
  std::size_t next = 0;                                     // the next CTRL_HEADER's field

  void Clear() {
    // A buffer that grew large is given back rather than kept for the next paragraph.
    if (shown.capacity() > 64 * 1024) {
      std::string().swap(shown);
    } else {
      shown.clear();
    }
    fields.clear();
    next = 0;
  }
};

void ReadParagraphText(std::span<const std::uint8_t> body, ParagraphFields& out) {
  out.Clear();
  const scan::ByteReader reader(body);
  const std::size_t units = body.size() / 2;
  // Per open field: its entry in out.fields (or npos for a field of another kind), and the
  // start of the innermost hyperlink field at or below it (npos when none).
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Open {
    std::size_t field;
    std::size_t innermost_start;
  };
  std::vector<Open> open;
  auto room = [&]() -> std::size_t {
    if (open.empty() || open.back().innermost_start == kNone) return 0;
    const std::size_t used = out.shown.size() - open.back().innermost_start;
    return used < kMaxFieldText ? kMaxFieldText - used : 0;
  };
  std::size_t kept = 0;  // the end of the texts of the fields closed so far
  auto close = [&](const Open& field) {
    if (field.field != kNone) {
      auto& [start, length] = out.fields[field.field];
      length = std::min(out.shown.size() - start, kMaxFieldText);
      kept = std::max(kept, start + length);
    }
  };
  for (std::size_t i = 0; i < units;) {
    const unsigned c = reader.Le16(2 * i);
    if (c >= 32) {
      std::uint32_t cp = c;
      std::size_t taken = 1;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
        const unsigned low = reader.Le16(2 * (i + 1));
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          taken = 2;
        }
      }
      if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
      if (room() > 0) scan::AppendUtf8(out.shown, cp);
      i += taken;
      continue;
    }
    if (c == kFieldStart && open.size() < kMaxOpenFields) {
      const bool link =
          units - i >= 3 && (std::uint32_t{reader.Le16(2 * (i + 1))} |
                             std::uint32_t{reader.Le16(2 * (i + 2))} << 16) == kHyperlinkCtrlId;
      Open field{kNone, open.empty() ? kNone : open.back().innermost_start};
      if (link && out.fields.size() < kMaxParagraphFields) {
        field.field = out.fields.size();
        field.innermost_start = out.shown.size();
        out.fields.emplace_back(out.shown.size(), 0);
      }
      open.push_back(field);
    } else if (c == kFieldEnd && !open.empty()) {
      close(open.back());
      open.pop_back();
      // What neither the closed fields nor those still open need is dropped.
      std::size_t needed = kept;
      if (!open.empty() && open.back().innermost_start != kNone) {
        needed = std::max(needed,
                          std::min(out.shown.size(), open.back().innermost_start + kMaxFieldText));
      }
      out.shown.resize(std::min(out.shown.size(), needed));
    } else if ((c == 30 || c == 31) && room() > 0) {
      out.shown += ' ';  // bound and fixed-width spaces
    } else if (c == 24 && room() > 0) {
      out.shown += '-';
    }
    i += std::min(ControlUnits(c), units - i);
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) close(*it);
}

}  // namespace

std::string Utf8Of(std::span<const std::uint8_t> utf16, std::size_t limit) {
  std::string utf8;
  const scan::ByteReader units(utf16);
  const std::size_t n = utf16.size() / 2;
  for (std::size_t i = 0; i < n && utf8.size() < limit; ++i) {
    std::uint32_t cp = units.Le16(2 * i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
      const std::uint32_t low = units.Le16(2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    scan::AppendUtf8(utf8, cp);
  }
  return utf8;
}

std::string CommandTarget(std::string_view command) {
  std::string target;
  for (std::size_t i = 0; i < command.size() && target.size() < kMaxTarget; ++i) {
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

std::optional<BodyRecord> NextRecord(std::span<const std::uint8_t> records, std::size_t& at) {
  scan::Cursor cursor(records, at);
  const std::uint32_t header = cursor.U32();
  std::uint64_t size = header >> 20;
  if (size == kExtendedSize) size = cursor.U32();  // declared; not trusted
  const auto body = cursor.Take(size);
  if (!cursor.ok()) return std::nullopt;
  at = cursor.offset();
  return BodyRecord{header & 0x3FF, (header >> 10) & 0x3FF, body};
}

std::size_t HwpHyperlinks(std::span<const std::uint8_t> section, const HyperlinkSink& each) {
  // The paragraph of each level whose text was read, deepest last: a level's state is set by its
  // PARA_TEXT and cleared by a PARA_HEADER at or above it, so each record costs O(1) however
  // deep the levels go.
  std::vector<ParagraphFields> paragraphs(kLevels);
  std::vector<unsigned> used;  // levels with state, increasing
  auto reset_from = [&](unsigned level) {
    while (!used.empty() && used.back() >= level) {
      paragraphs[used.back()].Clear();
      used.pop_back();
    }
  };
  std::size_t count = 0;
  std::size_t at = 0;
  Hyperlink link;
  while (const auto record = NextRecord(section, at)) {
    const unsigned tag = record->tag;
    const unsigned level = record->level;
    if (tag == kTagParaHeader) {
      reset_from(level);
    } else if (tag == kTagParaText && level > 0) {
      // A paragraph's text also ends what deeper paragraphs left: those came before it.
      reset_from(level - 1);
      ReadParagraphText(record->body, paragraphs[level - 1]);
      used.push_back(level - 1);
    } else if (tag == kTagCtrlHeader && level > 0 && record->body.size() >= 4 &&
               scan::ByteReader(record->body).Le32(0) == kHyperlinkCtrlId) {
      ParagraphFields& paragraph = paragraphs[level - 1];
      link.text.clear();
      if (paragraph.next < paragraph.fields.size()) {
        const auto [start, length] = paragraph.fields[paragraph.next];
        link.text = WholeCharacters(std::string_view(paragraph.shown).substr(start, length));
      }
      ++paragraph.next;
      // ctrl id, properties DWORD, an extra BYTE, then the command: WORD length, UTF-16LE units.
      scan::Cursor cursor(record->body, 9);
      const std::size_t length = cursor.U16();
      const std::size_t available = cursor.remaining() / 2;
      const auto command = cursor.Take(2 * std::min(length, available));
      link.target = CommandTarget(Utf8Of(command));
      each(link);
      ++count;
    }
  }
  return count;
}

namespace {

// Decodes the entities of markup text into `out`, in one forward pass, until `out` holds `limit`
// bytes (or more by one character); an entity that is not understood stays as written. An entity
// is at most 12 bytes long: the ';' is looked for only that far.
void DecodeEntities(std::string_view text, std::string& out, std::size_t limit) {
  constexpr std::size_t kLongestEntity = 12;
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
      {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
  for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    if (text[i] != '&') {
      // The run up to the next '&', as far as the limit.
      const std::size_t amp = std::min(text.find('&', i), text.size());
      const std::size_t take = std::min(amp - i, limit - out.size());
      out.append(text.substr(i, take));
      i += take - 1;
      continue;
    }
    const std::size_t end = text.substr(i, std::min(text.size() - i, kLongestEntity + 1)).find(';');
    if (end == std::string_view::npos) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - 1);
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
        if (value > 0x10FFFF) valid = false;
      }
      if (valid && !(value >= 0xD800 && value < 0xE000)) {
        scan::AppendUtf8(out, value);
        decoded = true;
      }
    }
    if (decoded) {
      i += end;
    } else {
      out += '&';
    }
  }
}

std::string Decoded(std::string_view text, std::size_t limit) {
  std::string out;
  DecodeEntities(text, out, limit);
  return out;
}

bool XmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

// The value of attribute `name` (without prefix) in a tag's text, undecoded.
std::optional<std::string_view> Attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !(XmlBlank(tag[at - 1]) || tag[at - 1] == ':')) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && XmlBlank(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && XmlBlank(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(i + 1, close - i - 1);
  }
  return std::nullopt;
}

// True when a package reference names a place outside the package: a scheme ("http:"), a drive
// ("C:"), or a path from a root ("\\host", "/x").
bool OutsideThePackage(std::string_view href) {
  if (href.empty()) return false;
  if (href[0] == '/' || href[0] == '\\') return true;
  const std::size_t colon = href.find(':');
  return colon != std::string_view::npos &&
         href.substr(0, colon).find('/') == std::string_view::npos;
}

}  // namespace

std::size_t HwpxHyperlinks(std::string_view xml, const HyperlinkSink& each) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Field {
    bool link = false;
    bool in_begin = true;                 // inside the fieldBegin element, where its parameters are
    std::size_t start = 0;                // where its text starts in `shown`
    std::size_t innermost_start = kNone;  // the innermost link field's start, at or below it
    std::string target;
  };
  std::vector<Field> open;
  std::string shown;  // the text of the open fields, shared
  std::size_t count = 0;
  bool in_text = false;
  bool in_command = false;
  std::string command;
  Hyperlink link;
  auto emit = [&](std::string target, std::string text, bool fetched = false) {
    link.target = std::move(target);
    link.text = std::move(text);
    link.fetched = fetched;
    each(link);
    ++count;
  };
  auto restack = [&](std::size_t from) {
    for (std::size_t k = from; k < open.size(); ++k) {
      Field& f = open[k];
      const std::size_t below = k == 0 ? kNone : open[k - 1].innermost_start;
      f.innermost_start = f.link && !f.in_begin ? f.start : below;
    }
  };
  std::size_t at = 0;
  while (at < xml.size()) {
    const std::size_t lt = std::min(xml.find('<', at), xml.size());
    const std::string_view text = xml.substr(at, lt - at);
    if (!text.empty()) {
      if (in_command) {
        if (command.size() < kMaxTarget) DecodeEntities(text, command, kMaxTarget);
      } else if (in_text && !open.empty() && open.back().innermost_start != kNone) {
        const std::size_t limit = open.back().innermost_start + kMaxFieldText;
        if (shown.size() < limit) DecodeEntities(text, shown, limit);
      }
    }
    if (lt == xml.size()) break;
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
          it->target = CommandTarget(command);
          break;
        }
      }
      command.clear();
    } else if (name == "fieldBegin") {
      if (closing) {
        for (std::size_t k = open.size(); k-- > 0;) {
          if (open[k].in_begin) {
            open[k].in_begin = false;
            open[k].start = shown.size();
            restack(k);
            break;
          }
        }
      } else if (open.size() < kMaxOpenFields) {
        Field field;
        field.link = Attribute(tag, "type") == std::optional<std::string_view>("HYPERLINK");
        field.in_begin = !self_closing;
        field.start = shown.size();
        open.push_back(std::move(field));
        restack(open.size() - 1);
      }
    } else if (name == "fieldEnd" && !closing) {
      if (!open.empty()) {
        Field& field = open.back();
        if (field.link) emit(std::move(field.target), FieldText(shown, field.start));
        open.pop_back();
        // What the fields still open no longer need is dropped.
        if (open.empty() || open.back().innermost_start == kNone) {
          shown.clear();
        } else {
          shown.resize(std::min(shown.size(), open.back().innermost_start + kMaxFieldText));
        }
      }
    } else if (name == "stringParam" && !closing && !self_closing) {
      const auto param = Attribute(tag, "name");
      in_command = param && *param == "Command" &&
                   std::any_of(open.begin(), open.end(),
                               [](const Field& f) { return f.link && f.in_begin; });
    } else if (name == "t") {
      in_text = !closing && !self_closing;
    } else if (!closing) {
      if (const auto href = Attribute(tag, "href"); href && !href->empty()) {
        const std::string value = Decoded(*href, kMaxTarget);
        if (name != "item") {
          // An object's hyperlink is a command too ("http://a.b;1;0;0;"), its escapes written
          // only by some writers: without an escaped ':' a backslash is a path's own.
          emit(value.find("\\:") != std::string::npos ? CommandTarget(value)
                                                      : value.substr(0, value.find(';')),
               "");
        } else if (Attribute(tag, "isEmbeded") == std::optional<std::string_view>("0") ||
                   OutsideThePackage(value)) {
          emit(value, "", true);
        }
      }
    }
  }
  for (Field& field : open) {
    if (field.link) emit(std::move(field.target), FieldText(shown, field.start));
  }
  return count;
}

std::size_t HwpLinkedFiles(std::span<const std::uint8_t> doc_info, const HyperlinkSink& each) {
  constexpr unsigned kTagBinData = 0x12;
  constexpr unsigned kLinkKind = 0;  // properties bits 0-3: a file outside the document
  std::size_t count = 0;
  std::size_t at = 0;
  Hyperlink link;
  link.fetched = true;
  while (const auto record = NextRecord(doc_info, at)) {
    if (record->tag != kTagBinData) continue;
    scan::Cursor cursor(record->body);
    if ((cursor.U16() & 0xF) != kLinkKind) continue;
    // Two paths, each a WORD count of UTF-16LE units; declared, so bounded by the record.
    std::string previous;
    for (int k = 0; k < 2; ++k) {
      const std::size_t units = cursor.U16();
      const auto path = cursor.Take(2 * std::min<std::size_t>(units, cursor.remaining() / 2));
      if (!cursor.ok()) break;
      link.target = Utf8Of(path);
      if (link.target.empty() || link.target == previous) continue;
      previous = link.target;
      each(link);
      ++count;
    }
  }
  return count;
}

}  // namespace kestrel::deep
