#include "deep/script_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "deep/script_indicators.h"
#include "deep/texts.h"
#include "detect/detect.h"

namespace kestrel::deep {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Indicators a finding lists by name; the rest are counted.
constexpr std::size_t kListedIndicators = 8;
// Characters of evidence quoted, and how far before the indicator it starts.
constexpr std::size_t kEvidenceCharacters = 120;
constexpr std::size_t kEvidenceLead = 40;
// Characters of a handler's name quoted (the name comes from the script).
constexpr std::size_t kNameCharacters = 64;

bool IsWordChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDangerous(IndicatorKind kind) {
  return kind == IndicatorKind::kRuns || kind == IndicatorKind::kDownloads ||
         kind == IndicatorKind::kDecodesRuns || kind == IndicatorKind::kPersists;
}

// A function declared at the top level of JScript text: its name, where its declaration starts
// in the code, and whether its body holds any code.
struct Function {
  std::string name;
  std::size_t at = 0;
  bool has_body = false;
};

// A range of bytes [begin, end).
struct Range {
  std::size_t begin = 0, end = 0;
};

// JScript read for its structure: the code without comments, the top-level functions, and where
// their bodies lie in the code (what is outside them runs when the script is loaded). Braces are
// counted outside strings and comments; one pass, no recursion.
struct JScriptLayout {
  std::string code;
  std::vector<Function> functions;
  std::vector<Range> bodies;
};

// The code outside the bodies.
std::string TopLevel(std::string_view code, const std::vector<Range>& bodies) {
  std::string top;
  std::size_t at = 0;
  for (const Range& body : bodies) {
    top.append(code.substr(at, body.begin - at));
    at = body.end;
  }
  top.append(code.substr(at));
  return top;
}

bool IsSpecial(char c) noexcept {
  return c == '/' || c == '"' || c == '\'' || c == '`' || c == 'f' || c == '{' || c == '}';
}

JScriptLayout ReadJScript(std::string_view text) {
  JScriptLayout layout;
  layout.code.reserve(text.size());
  std::size_t depth = 0;
  bool declared = false;  // "function" seen, its body not yet opened
  std::string declared_name;
  std::size_t declared_at = 0;
  bool in_function = false;  // inside the body of a top-level function
  std::size_t body_start = 0;
  Function current;
  const auto emit = [&](std::string_view piece) { layout.code.append(piece); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Up to the next byte that may start a comment, a string, "function" or a brace, in one piece.
    std::size_t plain = i;
    while (plain < text.size() && !IsSpecial(text[plain])) ++plain;
    if (plain > i) {
      emit(text.substr(i, plain - i));
      i = plain - 1;
      continue;
    }
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '/' && next == '/') {
      const std::size_t end = text.find('\n', i);
      if (end == npos) break;
      i = end - 1;
      continue;
    }
    if (c == '/' && next == '*') {
      const std::size_t end = text.find("*/", i + 2);
      emit(" ");
      if (end == npos) break;
      i = end + 1;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t k = i + 1;
      while (k < text.size() && text[k] != c && (c == '`' || text[k] != '\n')) {
        if (text[k] == '\\') ++k;
        ++k;
      }
      if (k < text.size() && text[k] == c) {
        emit(text.substr(i, k - i + 1));
        i = k;
        continue;
      }
    }
    if (c == 'f' && (i == 0 || !IsWordChar(text[i - 1])) &&
        text.substr(i).starts_with("function") &&
        (i + 8 == text.size() || !IsWordChar(text[i + 8]))) {
      std::size_t k = i + 8;
      while (k < text.size() && IsSpace(text[k])) ++k;
      std::size_t name_end = k;
      while (name_end < text.size() && IsWordChar(text[name_end])) ++name_end;
      declared = true;
      declared_name = std::string(text.substr(k, name_end - k));
      declared_at = layout.code.size();
      emit(text.substr(i, name_end - i));
      i = name_end - 1;
      continue;
    }
    if (c == '{') {
      emit("{");
      if (declared && depth == 0 && !in_function) {
        in_function = true;
        body_start = layout.code.size();
        current = Function{declared_name, declared_at, false};
      }
      declared = false;
      ++depth;
      continue;
    }
    if (c == '}') {
      if (depth > 0) --depth;
      if (in_function && depth == 0) {
        const std::string_view body = std::string_view(layout.code).substr(body_start);
        current.has_body =
            std::any_of(body.begin(), body.end(), [](char b) { return !IsSpace(b); });
        layout.functions.push_back(std::move(current));
        layout.bodies.push_back({body_start, layout.code.size()});
        in_function = false;
      }
      emit("}");
      continue;
    }
    emit(std::string_view(&text[i], 1));
  }
  return layout;
}

// The text around `at`, from the start of its line or kEvidenceLead bytes before it, with runs
// of blanks and line breaks made one blank, cut to kEvidenceCharacters.
std::string Evidence(std::string_view text, std::size_t at) {
  std::size_t start = at > kEvidenceLead ? at - kEvidenceLead : 0;
  const std::size_t line = text.rfind('\n', at);
  if (line != npos && line + 1 > start) start = line + 1;
  // Not from the middle of a word: from the next blank on.
  if (start > 0 && start != (line == npos ? 0 : line + 1) && IsWordChar(text[start - 1])) {
    while (start < at && !IsSpace(text[start])) ++start;
  }
  while (start < at && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  std::string quoted;
  bool blank = false;
  // Four bytes a character at most, and a margin for the blanks that are run together.
  for (std::size_t k = start; k < text.size() && quoted.size() < kEvidenceCharacters * 8; ++k) {
    if (IsSpace(text[k])) {
      blank = true;
      continue;
    }
    if (blank && !quoted.empty()) quoted.push_back(' ');
    blank = false;
    quoted.push_back(text[k]);
  }
  std::string cut = CutText(quoted, kEvidenceCharacters);
  if (cut != quoted) cut = CutText(quoted, kEvidenceCharacters - 1);
  return cut;
}

std::string Labels(const std::vector<const Indicator*>& indicators,
                   const std::vector<std::string>& names) {
  std::string labels;
  for (std::size_t k = 0; k < indicators.size() && k < kListedIndicators; ++k) {
    if (k > 0) labels += ", ";
    labels += names[k];
    labels += '(';
    labels += indicators[k]->reason;
    labels += ')';
  }
  if (indicators.size() > kListedIndicators) {
    labels += " 외 " + std::to_string(indicators.size() - kListedIndicators) + "개";
  }
  return labels;
}

}  // namespace

std::optional<Judgement> JudgeScriptText(std::string_view text, ScriptStart start,
                                         ScriptLanguage language) {
  return JudgeOwnedScriptText(std::string(text), start, language);
}

std::optional<Judgement> JudgeOwnedScriptText(std::string text, ScriptStart start,
                                              ScriptLanguage language) {
  const bool jscript = language == ScriptLanguage::kJScript;
  JScriptLayout layout;
  std::string code;
  if (jscript) {
    layout = ReadJScript(text);
    std::string().swap(text);
    code = std::move(layout.code);
  } else {
    code = std::move(text);
  }

  // The document event handlers that have a body run by themselves.
  std::vector<const Indicator*> listed;
  std::vector<std::string> names;
  std::optional<std::size_t> handler_at;
  for (const Function& function : layout.functions) {
    if (!function.has_body) continue;
    const Indicator* row = AutoRunIndicator(function.name);
    if (!row) continue;
    if (!handler_at) handler_at = function.at;
    listed.push_back(row);
    names.push_back(CutText(function.name, kNameCharacters));
  }
  const std::string handler_evidence = handler_at ? Evidence(code, *handler_at) : std::string();

  // Top-level code runs as a document's script is loaded with the document: it decides how the
  // script starts when no handler does. (Without functions, it is the whole code.)
  const auto any_dangerous = [](const std::vector<IndicatorMatch>& matches) {
    return std::any_of(matches.begin(), matches.end(),
                       [](const IndicatorMatch& m) { return IsDangerous(m.indicator->kind); });
  };
  const bool top_decides = start == ScriptStart::kWithDocument && jscript && !handler_at;
  bool top_dangerous = false;
  if (top_decides && !layout.bodies.empty()) {
    top_dangerous = any_dangerous(
        FindIndicators(NormaliseOwnedScript(TopLevel(code, layout.bodies), language)));
  }

  const std::string normalised = NormaliseOwnedScript(std::move(code), language);
  const std::vector<IndicatorMatch> found = FindIndicators(normalised);
  if (found.empty() && listed.empty()) return std::nullopt;
  if (top_decides && layout.bodies.empty()) top_dangerous = any_dangerous(found);
  const bool by_itself =
      start == ScriptStart::kByItself ||
      (start == ScriptStart::kWithDocument && (handler_at.has_value() || top_dangerous));

  // The indicator that decides the level: the first in the text among the dangerous ones for
  // code that runs by itself, else among the WARNING ones, else any.
  const IndicatorMatch* decisive = nullptr;
  std::string_view level = detect::kInfo;
  std::string_view headline = kScriptHarmless;
  const auto earliest = [&](auto&& pick) {
    const IndicatorMatch* best = nullptr;
    for (const IndicatorMatch& match : found) {
      if (pick(match) && (!best || match.at < best->at)) best = &match;
    }
    return best;
  };
  if (by_itself) {
    decisive = earliest([](const IndicatorMatch& m) { return IsDangerous(m.indicator->kind); });
    if (decisive) {
      level = detect::kCritical;
      headline = kScriptRunsByItself;
    }
  }
  if (!decisive) {
    decisive =
        earliest([](const IndicatorMatch& m) { return m.indicator->level == detect::kWarning; });
    if (decisive) {
      level = detect::kWarning;
      headline = by_itself ? kScriptCautionByItself : kScriptWhenCalled;
    }
  }
  if (!decisive) decisive = earliest([](const IndicatorMatch&) { return true; });

  for (const IndicatorMatch& match : found) {
    listed.push_back(match.indicator);
    names.emplace_back(match.indicator->name);
  }
  const std::string evidence = decisive ? Evidence(normalised, decisive->at) : handler_evidence;
  return Judgement{level, ScriptReason(headline, Labels(listed, names), evidence)};
}

}  // namespace kestrel::deep
