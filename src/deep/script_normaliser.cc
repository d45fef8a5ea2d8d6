#include "deep/script_normaliser.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "deep/ascii_case.h"
#include "scan/utf16.h"

namespace kestrel::deep {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsWordChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }
bool IsSpace(char c) noexcept { return IsBlank(c) || c == '\r' || c == '\n'; }
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `lower_literal` (lower case) starts at `at`, compared without ASCII case.
bool StartsAt(std::string_view text, std::size_t at, std::string_view lower_literal) {
  if (at > text.size() || lower_literal.size() > text.size() - at) return false;
  for (std::size_t k = 0; k < lower_literal.size(); ++k) {
    if (AsciiLower(text[at + k]) != lower_literal[k]) return false;
  }
  return true;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// `count` hex digits at `at`, or nothing.
std::optional<std::uint32_t> HexAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at > text.size() || count > text.size() - at) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int digit = HexValue(text[at + k]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  scan::AppendUtf8(out, cp);
}

// A set of bytes: the passes copy the text between the bytes that can start what they undo in
// one piece.
struct ByteSet {
  std::array<bool, 256> has{};
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) has[static_cast<unsigned char>(c)] = true;
  }
  [[nodiscard]] constexpr bool operator()(char c) const {
    return has[static_cast<unsigned char>(c)];
  }
};

// Copies the bytes of `in` from `i` up to the next byte of `set` into `out`, leaving `i` on the
// last byte copied (the loops that call it step past it themselves). False, copying nothing, when
// in[i] is of the set.
bool CopyUpTo(std::string_view in, std::size_t& i, const ByteSet& set, std::string& out) {
  if (set(in[i])) return false;
  std::size_t next = i;
  while (next < in.size() && !set(in[next])) ++next;
  out.append(in.substr(i, next - i));
  i = next - 1;
  return true;
}

// ---- Batch: carets, then `set` variables. ----

std::string UndoCarets(std::string_view in) {
  static constexpr ByteSet kCaret("^");
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (CopyUpTo(in, i, kCaret, out)) continue;
    if (in[i] == '^' && i + 1 < in.size() && in[i + 1] != '\n' && in[i + 1] != '\r') ++i;
    out.push_back(in[i]);
  }
  return out;
}

// cmd.exe's limits: a variable's name as far as anyone writes one, its value (8191 characters).
constexpr std::size_t kMaxVariableName = 64;
constexpr std::size_t kMaxVariableValue = 8191;
constexpr std::size_t kMaxVariables = 1024;
// The farthest a variable reference's closing % or ! is looked for.
constexpr std::size_t kMaxReference = kMaxVariableName + 16;

class BatchVariables {
 public:
  BatchVariables() {
    // The variables that obfuscated batch files cut letters out of (%COMSPEC:~-16,1%).
    values_["comspec"] = "C:\\WINDOWS\\system32\\cmd.exe";
    values_["windir"] = "C:\\WINDOWS";
    values_["systemroot"] = "C:\\WINDOWS";
  }

  // Expands the references of `line` into `out`, within `room` bytes of expansions.
  void Expand(std::string_view line, std::string& out, std::size_t& room) const {
    static constexpr ByteSet kReference("%!");
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (CopyUpTo(line, i, kReference, out)) continue;
      const char c = line[i];
      if ((c != '%' && c != '!') || i + 1 >= line.size()) {
        out.push_back(c);
        continue;
      }
      if (c == '%' && line[i + 1] == '%') {  // a literal percent sign
        out.append("%%");
        ++i;
        continue;
      }
      const std::size_t limit = std::min(line.size(), i + 1 + kMaxReference);
      std::size_t close = npos;
      for (std::size_t k = i + 1; k < limit; ++k) {
        if (line[k] == c) {
          close = k;
          break;
        }
      }
      std::optional<std::string_view> value;
      if (close != npos) value = Reference(line.substr(i + 1, close - i - 1));
      if (!value || value->size() > room) {
        out.push_back(c);
        continue;
      }
      out.append(*value);
      room -= value->size();
      i = close;
    }
  }

  // Takes the definition of a `set` command line (already expanded), if it is one.
  void Define(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && (IsBlank(line[at]) || line[at] == '@')) ++at;
    if (!StartsAt(line, at, "set") || at + 3 >= line.size() || !IsBlank(line[at + 3])) return;
    at = SkipBlanks(line, at + 3);
    if (at < line.size() && line[at] == '/') return;  // set /a (arithmetic), set /p (input)
    std::string_view rest = line.substr(at);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      const std::size_t last = rest.rfind('"');
      if (last != npos) rest = rest.substr(0, last);
    }
    const std::size_t equals = rest.find('=');
    if (equals == npos || equals == 0 || equals > kMaxVariableName) return;
    std::string name;
    for (char ch : rest.substr(0, equals)) name.push_back(AsciiLower(ch));
    const std::string_view value = rest.substr(equals + 1, kMaxVariableValue);
    if (values_.size() >= kMaxVariables && !values_.contains(name)) return;
    values_[name] = std::string(value);
  }

 private:
  // The value of a reference "name" or "name:~start[,length]" when the name is set.
  std::optional<std::string_view> Reference(std::string_view inner) const {
    const std::size_t colon = inner.find(':');
    std::string name;
    for (char ch : inner.substr(0, colon)) name.push_back(AsciiLower(ch));
    const auto found = values_.find(name);
    if (name.empty() || found == values_.end()) return std::nullopt;
    const std::string_view value = found->second;
    if (colon == npos) return value;
    std::string_view range = inner.substr(colon + 1);
    if (range.empty() || range.front() != '~') return std::nullopt;
    range.remove_prefix(1);
    const auto number = [&range]() -> std::optional<long> {
      bool negative = false;
      if (!range.empty() && range.front() == '-') {
        negative = true;
        range.remove_prefix(1);
      }
      long n = 0;
      std::size_t digits = 0;
      while (!range.empty() && range.front() >= '0' && range.front() <= '9' && digits < 6) {
        n = n * 10 + (range.front() - '0');
        range.remove_prefix(1);
        ++digits;
      }
      if (digits == 0) return std::nullopt;
      return negative ? -n : n;
    };
    const auto size = static_cast<long>(value.size());
    const auto start_spec = number();
    if (!start_spec) return std::nullopt;
    long start = *start_spec < 0 ? std::max(0L, size + *start_spec) : std::min(size, *start_spec);
    long end = size;
    if (!range.empty()) {
      if (range.front() != ',') return std::nullopt;
      range.remove_prefix(1);
      const auto length = number();
      if (!length) return std::nullopt;
      end = *length < 0 ? size + *length : start + *length;
      end = std::max(start, std::min(size, end));
    }
    if (!range.empty()) return std::nullopt;
    return value.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  }

  std::unordered_map<std::string, std::string> values_;
};

std::string ExpandBatchVariables(std::string_view in, std::size_t& room) {
  BatchVariables variables;
  std::string out;
  out.reserve(in.size());
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t end = in.find('\n', at);
    end = end == npos ? in.size() : end + 1;
    const std::size_t line_start = out.size();
    variables.Expand(in.substr(at, end - at), out, room);
    variables.Define(std::string_view(out).substr(line_start));
    at = end;
  }
  return out;
}

// ---- Escapes. ----

std::string UndoEscapes(std::string_view in) {
  static constexpr ByteSet kEscape("\\%");
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (CopyUpTo(in, i, kEscape, out)) continue;
    const char c = in[i];
    if (c == '\\' && i + 1 < in.size()) {
      const char kind = in[i + 1];
      if (kind == '\\') {
        out.push_back('\\');
        ++i;
        continue;
      }
      if (kind == 'x') {
        if (const auto v = HexAt(in, i + 2, 2)) {
          AppendCodePoint(out, *v);
          i += 3;
          continue;
        }
      }
      if (kind == 'u' && i + 2 < in.size() && in[i + 2] == '{') {
        std::size_t k = i + 3;
        std::uint32_t v = 0;
        while (k < in.size() && k < i + 9 && HexValue(in[k]) >= 0) {
          v = v * 16 + static_cast<std::uint32_t>(HexValue(in[k]));
          ++k;
        }
        if (k > i + 3 && k < in.size() && in[k] == '}') {
          AppendCodePoint(out, v);
          i = k;
          continue;
        }
      }
      if (kind == 'u') {
        if (const auto v = HexAt(in, i + 2, 4)) {
          std::uint32_t cp = *v;
          std::size_t used = 5;
          // A surrogate pair written as two escapes.
          if (cp >= 0xD800 && cp <= 0xDBFF && StartsAt(in, i + 6, "\\u")) {
            if (const auto low = HexAt(in, i + 8, 4); low && *low >= 0xDC00 && *low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
              used = 11;
            }
          }
          AppendCodePoint(out, cp);
          i += used;
          continue;
        }
      }
    }
    if (c == '%' && i + 1 < in.size()) {
      if (in[i + 1] == 'u' || in[i + 1] == 'U') {
        if (const auto v = HexAt(in, i + 2, 4)) {
          AppendCodePoint(out, *v);
          i += 5;
          continue;
        }
      }
      if (const auto v = HexAt(in, i + 1, 2)) {
        // A byte: %XX sequences of UTF-8 come out as its characters.
        out.push_back(static_cast<char>(*v));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// ---- Character codes. ----

// An integer written as decimal, 0x hex or &H hex, possibly summed (72+1, 0x50-1): its value and
// where it ends.
struct Parsed {
  std::int64_t value = 0;
  std::size_t end = 0;
};

std::optional<Parsed> IntegerAt(std::string_view text, std::size_t at) {
  at = SkipBlanks(text, at);
  std::int64_t value = 0;
  std::size_t digits = 0;
  if (StartsAt(text, at, "0x") || StartsAt(text, at, "&h")) {
    at += 2;
    while (at < text.size() && HexValue(text[at]) >= 0 && digits < 8) {
      value = value * 16 + HexValue(text[at++]);
      ++digits;
    }
  } else {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  return Parsed{value, at};
}

std::optional<Parsed> SumAt(std::string_view text, std::size_t at) {
  auto first = IntegerAt(text, at);
  if (!first) return std::nullopt;
  Parsed sum = *first;
  // At most a few terms: the obfuscators write one offset, not a program.
  for (int terms = 0; terms < 8; ++terms) {
    const std::size_t op = SkipBlanks(text, sum.end);
    if (op >= text.size() || (text[op] != '+' && text[op] != '-')) break;
    const auto next = IntegerAt(text, op + 1);
    if (!next) break;
    sum.value += text[op] == '+' ? next->value : -next->value;
    sum.end = next->end;
  }
  return sum;
}

// The character codes of "(a, b, ...)" at `at` (blanks allowed before the parenthesis), or
// nothing when anything in it is not a code.
std::optional<std::size_t> CodeListAt(std::string_view text, std::size_t at, bool many,
                                      std::string& chars) {
  at = SkipBlanks(text, at);
  if (at >= text.size() || text[at] != '(') return std::nullopt;
  ++at;
  for (;;) {
    const auto code = SumAt(text, at);
    if (!code || code->value < 1 || code->value > 0x10FFFF) return std::nullopt;
    AppendCodePoint(chars, static_cast<std::uint32_t>(code->value));
    at = SkipBlanks(text, code->end);
    if (at >= text.size()) return std::nullopt;
    if (text[at] == ')') return at + 1;
    if (!many || text[at] != ',') return std::nullopt;
    ++at;
  }
}

void AppendLiteral(std::string& out, std::string_view chars) {
  const char quote = chars.find('"') == npos ? '"' : '\'';
  out.push_back(quote);
  out.append(chars);
  out.push_back(quote);
}

std::string UndoCharCodes(std::string_view in) {
  static constexpr ByteSet kCall("sScC[");
  std::string out;
  out.reserve(in.size());
  std::string chars;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (CopyUpTo(in, i, kCall, out)) continue;
    const char first = AsciiLower(in[i]);
    const bool word_start = i == 0 || !IsWordChar(in[i - 1]);
    std::optional<std::size_t> end;
    chars.clear();
    if (first == 's' && StartsAt(in, i, "string.fromcharcode")) {
      end = CodeListAt(in, i + 19, true, chars);
    } else if (first == 'c' && word_start && StartsAt(in, i, "chr")) {
      std::size_t at = i + 3;
      if (at < in.size() && (AsciiLower(in[at]) == 'w' || AsciiLower(in[at]) == 'b')) ++at;
      if (at < in.size() && in[at] == '$') ++at;
      end = CodeListAt(in, at, false, chars);
    } else if (first == '[' && StartsAt(in, i, "[char[]]")) {
      std::size_t at = SkipBlanks(in, i + 8);
      if (at < in.size() && in[at] == '@') ++at;
      end = CodeListAt(in, at, true, chars);
    } else if (first == '[' && StartsAt(in, i, "[char]")) {
      const std::size_t at = SkipBlanks(in, i + 6);
      if (at < in.size() && in[at] == '(') {
        end = CodeListAt(in, at, false, chars);
      } else if (const auto code = IntegerAt(in, at);
                 code && code->value >= 1 && code->value <= 0x10FFFF) {
        AppendCodePoint(chars, static_cast<std::uint32_t>(code->value));
        end = code->end;
      }
    }
    if (!end) {
      out.push_back(in[i]);
      continue;
    }
    AppendLiteral(out, chars);
    i = *end - 1;
  }
  return out;
}

// ---- String literals. ----

bool IsQuote(char c, ScriptLanguage language) {
  return c == '"' || (c == '\'' && language != ScriptLanguage::kVbScript);
}

// The position of the quote that closes the literal opened at `open`, or npos. A literal does
// not run past its line, except in PowerShell; a doubled quote stands for itself (VBScript,
// PowerShell); a backslash escapes the next character except in VBScript, PowerShell and batch.
std::size_t LiteralEnd(std::string_view text, std::size_t open, ScriptLanguage language) {
  const char quote = text[open];
  const bool backslash =
      language == ScriptLanguage::kJScript || language == ScriptLanguage::kUnknown;
  const bool multiline = language == ScriptLanguage::kPowerShell;
  for (std::size_t k = open + 1; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '\n' && !multiline) return npos;
    if (backslash && c == '\\') {
      ++k;
      continue;
    }
    if (c != quote) continue;
    if (!backslash && k + 1 < text.size() && text[k + 1] == quote) {
      ++k;
      continue;
    }
    return k;
  }
  return npos;
}

// Where the next literal joined by + or & to the one ending before `at` opens, or npos.
std::size_t JoinedLiteral(std::string_view text, std::size_t at, ScriptLanguage language) {
  // Blanks and line breaks, and VBScript's line continuation " _".
  const auto skip = [&](std::size_t k) {
    for (;;) {
      while (k < text.size() && IsSpace(text[k])) ++k;
      if (k < text.size() && text[k] == '_' && k > 0 && IsBlank(text[k - 1]) &&
          (k + 1 == text.size() || IsSpace(text[k + 1]))) {
        ++k;
        continue;
      }
      return k;
    }
  };
  std::size_t k = skip(at);
  if (k >= text.size() || (text[k] != '+' && text[k] != '&')) return npos;
  k = skip(k + 1);
  if (k >= text.size() || !IsQuote(text[k], language)) return npos;
  return k;
}

std::string JoinLiterals(std::string_view in, ScriptLanguage language) {
  std::string out;
  out.reserve(in.size());
  static constexpr ByteSet kQuote("\"'");
  for (std::size_t i = 0; i < in.size();) {
    if (!IsQuote(in[i], language)) {
      if (CopyUpTo(in, i, kQuote, out)) {
        ++i;
      } else {
        out.push_back(in[i++]);
      }
      continue;
    }
    std::size_t end = LiteralEnd(in, i, language);
    if (end == npos) {
      out.push_back(in[i++]);
      continue;
    }
    out.append(in.substr(i, end - i));  // the opening quote and the contents
    std::size_t next = end + 1;
    for (;;) {
      const std::size_t open = JoinedLiteral(in, next, language);
      if (open == npos) break;
      const std::size_t close = LiteralEnd(in, open, language);
      if (close == npos) break;
      out.append(in.substr(open + 1, close - open - 1));
      next = close + 1;
    }
    out.push_back(in[i]);
    i = next;
  }
  return out;
}

// ---- Reversed strings. ----

constexpr std::size_t kMinReversed = 4;

std::string AppendReversedLiterals(std::string in_text, ScriptLanguage language,
                                   std::size_t& room) {
  const std::string_view in = in_text;
  bool calls_reverse = false;
  for (std::size_t at = in.find_first_of("rR"); at != npos && !calls_reverse;
       at = in.find_first_of("rR", at + 1)) {
    calls_reverse = StartsAt(in, at, "reverse");
  }
  if (!calls_reverse) return in_text;
  std::string out(in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!IsQuote(in[i], language)) continue;
    const std::size_t end = LiteralEnd(in, i, language);
    if (end == npos) continue;
    const std::string_view contents = in.substr(i + 1, end - i - 1);
    i = end;
    if (contents.size() < kMinReversed || contents.size() + 3 > room) continue;
    bool ascii = true;
    for (char c : contents) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) continue;
    out.append("\n\"");
    out.append(contents.rbegin(), contents.rend());
    out.push_back('"');
    room -= contents.size() + 3;
  }
  return out;
}

// ---- Base64. ----

bool IsBase64Char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

int Base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The shortest base64 token worth decoding (a command of a few characters).
constexpr std::size_t kMinBase64 = 8;

// The text that base64 `token` stands for: UTF-16LE text (as PowerShell's -EncodedCommand takes
// it) or printable bytes; nothing for binary data or a token that is not base64.
std::optional<std::string> DecodeBase64Text(std::string_view token) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : token) {
    if (c == '=') break;
    const int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  if (bytes.size() < 2) return std::nullopt;
  std::size_t zero_high = 0, printable = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const auto b = static_cast<unsigned char>(bytes[k]);
    if (k % 2 == 1 && b == 0) ++zero_high;
    if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n') ++printable;
  }
  if (bytes.size() % 2 == 0 && zero_high * 10 >= (bytes.size() / 2) * 9) {
    std::vector<std::uint16_t> units(bytes.size() / 2);
    for (std::size_t k = 0; k < units.size(); ++k) {
      units[k] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                            static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    }
    std::string text;
    for (std::size_t k = 0; k < units.size();) {
      const scan::CodePoint cp = scan::CodePointAt(units, k);
      if (cp.value != 0) scan::AppendUtf8(text, cp.value);
      k += cp.units;
    }
    return text;
  }
  if (printable * 10 >= bytes.size() * 9) return bytes;
  return std::nullopt;
}

// The end of the base64 token at `at` (after an optional quote), or `at` itself when there is
// none long enough.
std::size_t Base64End(std::string_view text, std::size_t at) {
  std::size_t k = at;
  while (k < text.size() && IsBase64Char(text[k])) ++k;
  return k - at >= kMinBase64 ? k : at;
}

// Whether an option word (lower case) names PowerShell's -EncodedCommand: any prefix of it
// from "e", or "ec".
bool IsEncodedCommandOption(std::string_view word) {
  constexpr std::string_view kFull = "encodedcommand";
  return word == "ec" || (!word.empty() && kFull.starts_with(word));
}

std::string DecodeBase64Arguments(std::string_view in) {
  static constexpr ByteSet kStart(
      "-/\xE2"
      "fFaA");
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (CopyUpTo(in, i, kStart, out)) continue;
    const char c = in[i];
    std::size_t token = npos;
    // -EncodedCommand and its prefixes, after a blank or a quote; "-", "/" or an en or em dash.
    std::size_t option = npos;
    if ((c == '-' || c == '/') &&
        (i == 0 || IsSpace(in[i - 1]) || in[i - 1] == '"' || in[i - 1] == '\'')) {
      option = i + 1;
    } else if (StartsAt(in, i, "\xE2\x80\x93") || StartsAt(in, i, "\xE2\x80\x94")) {
      option = i + 3;
    }
    if (option != npos) {
      std::size_t k = option;
      std::string word;
      while (k < in.size() && IsWordChar(in[k]) && word.size() < 16)
        word.push_back(AsciiLower(in[k++]));
      if (IsEncodedCommandOption(word) && k < in.size() && IsBlank(in[k])) {
        k = SkipBlanks(in, k);
        if (k < in.size() && (in[k] == '"' || in[k] == '\'')) ++k;
        token = k;
      }
    }
    // FromBase64String('...') and atob('...').
    if (token == npos && (AsciiLower(c) == 'f' || AsciiLower(c) == 'a')) {
      std::size_t k = npos;
      if (StartsAt(in, i, "frombase64string")) k = i + 16;
      if (StartsAt(in, i, "atob") && (i == 0 || !IsWordChar(in[i - 1]))) k = i + 4;
      if (k != npos) {
        k = SkipBlanks(in, k);
        if (k < in.size() && in[k] == '(') {
          k = SkipBlanks(in, k + 1);
          if (k < in.size() && (in[k] == '"' || in[k] == '\'')) token = k + 1;
        }
      }
    }
    if (token != npos) {
      const std::size_t end = Base64End(in, token);
      if (end > token) {
        if (auto text = DecodeBase64Text(in.substr(token, end - token))) {
          out.append(in.substr(i, token - i));
          out.append(*text);
          i = end - 1;
          continue;
        }
      }
    }
    out.push_back(c);
  }
  return out;
}

// ---- PowerShell back-ticks. ----

std::string UndoBackticks(std::string_view in) {
  static constexpr ByteSet kBacktick("`");
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (CopyUpTo(in, i, kBacktick, out)) continue;
    if (in[i] == '`' && i + 1 < in.size() && IsWordChar(in[i + 1])) continue;
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::string NormaliseScript(std::string_view text, ScriptLanguage language) {
  return NormaliseOwnedScript(std::string(text), language);
}

std::string NormaliseOwnedScript(std::string text, ScriptLanguage language) {
  const bool batch = language == ScriptLanguage::kBatch || language == ScriptLanguage::kUnknown;
  const bool powershell =
      language == ScriptLanguage::kPowerShell || language == ScriptLanguage::kUnknown;
  std::size_t room = NormaliseCap(text.size());
  // Two copies of the text at most: the current one and the pass's output.
  std::string current = std::move(text);
  for (int round = 0; round < kNormaliseRounds; ++round) {
    bool changed = false;
    const auto take = [&](std::string output) {
      if (output != current) {
        changed = true;
        current = std::move(output);
      }
    };
    if (batch) {
      take(UndoCarets(current));
      take(ExpandBatchVariables(current, room));
    }
    take(UndoEscapes(current));
    take(UndoCharCodes(current));
    take(JoinLiterals(current, language));
    take(DecodeBase64Arguments(current));
    if (powershell) take(UndoBackticks(current));
    if (!changed) break;
  }
  return AppendReversedLiterals(std::move(current), language, room);
}

}  // namespace kestrel::deep
