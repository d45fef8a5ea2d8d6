#include "deep/script_object.h"

#include <array>
#include <vector>

#include "deep/ascii_case.h"
#include "deep/indicators.h"
#include "deep/object_list.h"
#include "deep/script_normaliser.h"
#include "deep/texts.h"
#include "deep/utf16_search.h"
#include "detect/searches.h"
#include "detect/texts.h"
#include "scan/byte_reader.h"
#include "scan/utf16.h"

namespace kestrel::deep {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kScriptCodeTag = "<SCRIPTCODE";
// The end of an HWP script stream's strings.
constexpr std::uint32_t kScriptStreamEnd = 0xFFFFFFFF;
// How far into a file its content is looked at to tell a script without a script's name.
constexpr std::size_t kSniffBytes = 1024;

struct Extension {
  std::string_view suffix;
  ScriptLanguage language;
};
constexpr std::array<Extension, 7> kScriptExtensions = {{
    {".js", ScriptLanguage::kJScript},
    {".vbs", ScriptLanguage::kVbScript},
    {".hta", ScriptLanguage::kUnknown},
    {".ps1", ScriptLanguage::kPowerShell},
    {".bat", ScriptLanguage::kBatch},
    {".cmd", ScriptLanguage::kBatch},
    {".wsf", ScriptLanguage::kUnknown},
}};

std::optional<ScriptLanguage> LanguageOfName(std::string_view step) {
  const std::string lower = AsciiLower(step);
  for (const Extension& e : kScriptExtensions) {
    if (std::string_view(lower).ends_with(e.suffix)) return e.language;
  }
  return std::nullopt;
}

bool IsHwpxScriptPart(std::string_view step) {
  return step.size() > 8 && AsciiLower(step.substr(0, 8)) == "scripts/";
}

// A packaged file: the step after an OLE package's stream.
bool IsPackaged(const Place& place) {
  const std::string tail = std::string("Ole10Native") + std::string(kPathSeparator) + place.step;
  return std::string_view(place.path).ends_with(tail);
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The language a file's first bytes show it is written in, when they show one.
std::optional<ScriptLanguage> LanguageOfContent(std::span<const std::uint8_t> bytes) {
  std::string head = AsciiLower(AsText(bytes.first(std::min(bytes.size(), kSniffBytes))));
  std::string_view rest = head;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' ||
                           rest.front() == '\n')) {
    rest.remove_prefix(1);
  }
  if (rest.starts_with("@echo off")) return ScriptLanguage::kBatch;
  if (rest.starts_with("<job") || head.find("<hta:application") != npos) {
    return ScriptLanguage::kUnknown;
  }
  return std::nullopt;
}

bool HoldsScriptCode(std::span<const std::uint8_t> bytes) {
  static const std::vector<std::uint8_t> wide = [] {
    std::vector<std::uint8_t> units;
    for (char c : kScriptCodeTag) {
      units.push_back(static_cast<std::uint8_t>(c));
      units.push_back(0);
    }
    return units;
  }();
  const std::string_view text = AsText(bytes);
  return text.find(kScriptCodeTag) != npos ||
         text.find(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size())) !=
             npos;
}

void AppendUtf16(std::string& out, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t k = 0; k < units.size(); ++k) {
    units[k] = static_cast<std::uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
  }
  for (std::size_t k = 0; k < units.size();) {
    const scan::CodePoint cp = scan::CodePointAt(units, k);
    if (cp.value != 0) scan::AppendUtf8(out, cp.value);
    k += cp.units;
  }
}

std::string DecodeText(std::span<const std::uint8_t> bytes) {
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    AppendUtf16(text, bytes.subspan(2));
  } else if (LooksUtf16(bytes)) {
    AppendUtf16(text, bytes);
  } else if (bytes.size() > 1 && LooksUtf16(bytes.subspan(1))) {
    AppendUtf16(text, bytes.subspan(1));  // text after an odd byte, as the cascade reads it too
  } else {
    std::string_view raw = AsText(bytes);
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    text.assign(raw);
  }
  return text;
}

// The strings of an HWP script stream joined by line breaks, or nothing when the stream is not
// laid out as one.
std::optional<std::string> HwpScriptStrings(std::span<const std::uint8_t> bytes) {
  scan::Cursor cursor(bytes);
  std::string text;
  while (cursor.remaining() >= 4) {
    const std::uint32_t units = cursor.U32();  // declared length; not trusted
    if (units == kScriptStreamEnd) return text;
    const auto part = cursor.Take(std::uint64_t{units} * 2);
    if (!cursor.ok()) return std::nullopt;
    AppendUtf16(text, part);
    text.push_back('\n');
  }
  return cursor.remaining() == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// XML character data with its entities and CDATA sections undone, tags made line breaks.
void AppendXmlText(std::string& out, std::string_view xml) {
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const char c = xml[i];
    if (c == '<') {
      if (xml.substr(i).starts_with("<![CDATA[")) {
        const std::size_t end = xml.find("]]>", i + 9);
        const std::size_t stop = end == npos ? xml.size() : end;
        out.append(xml.substr(i + 9, stop - i - 9));
        if (end == npos) return;
        i = end + 2;
        continue;
      }
      const std::size_t end = xml.find('>', i);
      if (end == npos) return;
      out.push_back('\n');
      i = end;
      continue;
    }
    if (c == '&') {
      const std::size_t end = xml.find(';', i);
      if (end != npos && end - i <= 10) {
        const std::string_view name = xml.substr(i + 1, end - i - 1);
        std::optional<std::uint32_t> cp;
        if (name == "lt") cp = '<';
        if (name == "gt") cp = '>';
        if (name == "amp") cp = '&';
        if (name == "quot") cp = '"';
        if (name == "apos") cp = '\'';
        if (name.size() > 1 && name[0] == '#') {
          const bool hex = name[1] == 'x' || name[1] == 'X';
          std::uint32_t v = 0;
          bool digits = name.size() > (hex ? 2u : 1u);
          for (char d : name.substr(hex ? 2 : 1)) {
            const int value = d >= '0' && d <= '9'          ? d - '0'
                              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                            : -1;
            if (value < 0 || v > 0x10FFFF) digits = false;
            if (value >= 0) v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
          }
          if (digits && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) cp = v;
        }
        if (cp) {
          scan::AppendUtf8(out, *cp);
          i = end;
          continue;
        }
      }
    }
    out.push_back(c);
  }
}

// The text of every SCRIPTCODE element of an HML part, and the language its Type names.
ScriptSource ScriptCodeOf(std::string_view xml) {
  ScriptSource source;
  source.language = ScriptLanguage::kJScript;
  source.start = ScriptStart::kWithDocument;
  for (std::size_t at = xml.find(kScriptCodeTag); at != npos; at = xml.find(kScriptCodeTag, at)) {
    const std::size_t tag_end = xml.find('>', at);
    if (tag_end == npos) break;
    const std::string_view tag = xml.substr(at, tag_end - at);
    if (const std::size_t type = tag.find("Type=\""); type != npos) {
      const std::string language = AsciiLower(tag.substr(type + 6, 8));
      if (language.starts_with("vbscript")) source.language = ScriptLanguage::kVbScript;
    }
    if (tag.ends_with("/")) {
      at = tag_end;
      continue;
    }
    std::size_t end = xml.find("</SCRIPTCODE>", tag_end);
    if (end == npos) end = xml.size();
    AppendXmlText(source.text, xml.substr(tag_end + 1, end - tag_end - 1));
    source.text.push_back('\n');
    at = end;
  }
  return source;
}

}  // namespace

bool IsScriptObject(const Place& place, std::span<const std::uint8_t> bytes) {
  return place.script_storage || IsHwpxScriptPart(place.step) ||
         LanguageOfName(place.step).has_value() || HoldsScriptCode(bytes) ||
         LanguageOfContent(bytes).has_value();
}

std::optional<ScriptSource> ScriptOf(const Place& place, std::span<const std::uint8_t> bytes) {
  ScriptSource source;
  if (place.script_storage) {
    auto strings = HwpScriptStrings(bytes);
    source.text = strings ? std::move(*strings) : DecodeText(bytes);
    source.language = ScriptLanguage::kJScript;
    source.start = ScriptStart::kWithDocument;
    return source;
  }
  const auto named = LanguageOfName(place.step);
  if (IsHwpxScriptPart(place.step)) {
    source.text = DecodeText(bytes);
    source.language = named.value_or(ScriptLanguage::kJScript);
    source.start = ScriptStart::kWithDocument;
    return source;
  }
  const auto language = named ? named : LanguageOfContent(bytes);
  if (language) {
    source.text = DecodeText(bytes);
    source.language = *language;
    source.start = IsPackaged(place) ? ScriptStart::kByItself : ScriptStart::kWhenCalled;
    return source;
  }
  if (HoldsScriptCode(bytes)) return ScriptCodeOf(DecodeText(bytes));
  return std::nullopt;
}

void CheckScript(Context& context, const Object& object) {
  auto source = ScriptOf(object.place, object.bytes);
  if (!source) return;
  // Past the budget (script_text above it): the finding that says so is given.
  if (context.script_text > kScriptTextBudget) return;
  const std::uint64_t room = kScriptTextBudget - context.script_text;
  if (source->text.size() > room) {
    source->text.resize(static_cast<std::size_t>(room));
    context.Add(object.place.path, detect::kWarning, ScriptBudgetReason(kScriptTextBudget),
                detect::hexExcerpt(object.bytes));
    context.script_text = kScriptTextBudget + 1;
  } else {
    context.script_text += source->text.size();
  }
  // What the script points at, once its tricks are undone (within the budget of its own).
  // The same text goes to the caller's check (Hooks::check_script_text).
  {
    std::string normalised;
    const bool normalise = context.indicator_text + source->text.size() <= kIndicatorTextBudget;
    if (normalise) {
      context.indicator_text += source->text.size();
      normalised = NormaliseScript(source->text, source->language);
    }
    const std::string_view text = normalise ? std::string_view(normalised) : source->text;
    NoteText(context, object.place.path, text);
    if (context.limits.hooks.check_script_text) {
      AddChecked(context, context.limits.hooks.check_script_text(object.place.path, text));
    }
  }
  auto judgement = JudgeOwnedScriptText(std::move(source->text), source->start, source->language);
  if (!judgement) return;
  // A packaged script is judged by the check that unpacks it too (from its bytes as they stand,
  // before it is handed to the walk): one judgement of a script at one path.
  for (const detect::DetectionDetail& f : context.findings) {
    if (f.StreamName != object.place.path) continue;
    for (const std::string_view headline :
         {kScriptRunsByItself, kScriptCautionByItself, kScriptWhenCalled, kScriptHarmless}) {
      if (std::string_view(f.Reason).starts_with(headline)) return;
    }
  }
  context.Add(object.place.path, judgement->level, std::move(judgement->reason),
              detect::hexExcerpt(object.bytes));
}

}  // namespace kestrel::deep
