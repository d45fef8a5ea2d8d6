#include "deep/postscript_tokenizer.h"

#include <cstdint>

namespace kestrel::deep {
namespace {

bool IsDelimiter(char c) noexcept {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digit value in bases up to 36.
int RadixDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The scanner's number forms: signed integers, reals with a point or an exponent, radix numbers.
bool IsNumber(std::string_view t) noexcept {
  if (t.empty()) return false;
  if (const std::size_t hash = t.find('#'); hash != std::string_view::npos) {
    const std::string_view base = t.substr(0, hash);
    const std::string_view digits = t.substr(hash + 1);
    if (base.empty() || base.size() > 2 || digits.empty()) return false;
    int b = 0;
    for (char c : base) {
      if (!IsDigit(c)) return false;
      b = b * 10 + (c - '0');
    }
    if (b < 2 || b > 36) return false;
    for (char c : digits) {
      if (RadixDigit(c) >= b) return false;
    }
    return true;
  }
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  std::size_t mantissa = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++mantissa;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == t.size();
}

}  // namespace

bool IsPsBlank(char c) noexcept {
  return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::optional<PsToken> PsTokenizer::Fail(std::string_view error) {
  error_ = error;
  at_ = text_.size();
  return std::nullopt;
}

void PsTokenizer::SkipTo(std::size_t offset) noexcept {
  if (offset > at_) at_ = offset < text_.size() ? offset : text_.size();
}

std::optional<PsToken> PsTokenizer::Next() {
  const std::string_view t = text_;
  for (;;) {
    while (at_ < t.size() && IsPsBlank(t[at_])) ++at_;
    if (at_ >= t.size()) return std::nullopt;
    if (t[at_] != '%') break;
    while (at_ < t.size() && t[at_] != '\n' && t[at_] != '\r') ++at_;
  }
  const std::size_t start = at_;
  auto token = [&](PsTokenKind kind, std::size_t from, std::size_t to, std::size_t next) {
    at_ = next;
    return PsToken{kind, t.substr(from, to - from), start};
  };
  const char c = t[at_];
  switch (c) {
    case '(': {
      // Balanced parentheses nest inside a string; a backslash escapes the next byte.
      std::size_t open = 1;
      std::size_t i = at_ + 1;
      for (; i < t.size(); ++i) {
        if (t[i] == '\\') {
          ++i;
        } else if (t[i] == '(') {
          ++open;
        } else if (t[i] == ')' && --open == 0) {
          break;
        }
      }
      if (i >= t.size()) return Fail("닫히지 않은 문자열");
      return token(PsTokenKind::kString, at_ + 1, i, i + 1);
    }
    case ')':
      return Fail("짝이 없는 )");
    case '<': {
      if (at_ + 1 < t.size() && t[at_ + 1] == '<') {
        return token(PsTokenKind::kDictBegin, at_, at_ + 2, at_ + 2);
      }
      if (at_ + 1 < t.size() && t[at_ + 1] == '~') {
        const std::size_t end = t.find("~>", at_ + 2);
        if (end == std::string_view::npos) return Fail("닫히지 않은 ASCII85 문자열");
        return token(PsTokenKind::kAscii85String, at_ + 2, end, end + 2);
      }
      std::size_t i = at_ + 1;
      for (; i < t.size() && t[i] != '>'; ++i) {
        if (HexValue(t[i]) < 0 && !IsPsBlank(t[i]))
          return Fail("16진 문자열에 16진 숫자가 아닌 문자");
      }
      if (i >= t.size()) return Fail("닫히지 않은 16진 문자열");
      return token(PsTokenKind::kHexString, at_ + 1, i, i + 1);
    }
    case '>':
      if (at_ + 1 < t.size() && t[at_ + 1] == '>') {
        return token(PsTokenKind::kDictEnd, at_, at_ + 2, at_ + 2);
      }
      return Fail("짝이 없는 >");
    case '[':
      return token(PsTokenKind::kArrayBegin, at_, at_ + 1, at_ + 1);
    case ']':
      return token(PsTokenKind::kArrayEnd, at_, at_ + 1, at_ + 1);
    case '{':
      ++depth_;
      return token(PsTokenKind::kProcBegin, at_, at_ + 1, at_ + 1);
    case '}':
      if (depth_ == 0) return Fail("짝이 없는 }");
      --depth_;
      return token(PsTokenKind::kProcEnd, at_, at_ + 1, at_ + 1);
    default:
      break;
  }
  // A name or a number: regular characters up to a blank or a delimiter. A slash starts a
  // literal name, two an immediately evaluated one; the name may be empty ("/" alone).
  std::size_t from = at_;
  PsTokenKind kind = PsTokenKind::kName;
  if (c == '/') {
    ++from;
    kind = PsTokenKind::kLiteralName;
    if (from < t.size() && t[from] == '/') {
      ++from;
      kind = PsTokenKind::kImmediateName;
    }
  }
  std::size_t i = from;
  while (i < t.size() && !IsPsBlank(t[i]) && !IsDelimiter(t[i])) ++i;
  if (kind == PsTokenKind::kName && IsNumber(t.substr(from, i - from))) kind = PsTokenKind::kNumber;
  return token(kind, from, i, i);
}

std::string DecodeLiteralString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      case '\n':
        break;
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
               ++k) {
            value = value * 8 + (text[++i] - '0');
          }
          out.push_back(static_cast<char>(value & 0xFF));
        } else {
          out.push_back(e);  // \\ \( \) and any other byte stand for themselves
        }
    }
  }
  return out;
}

std::string DecodeHexString(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  int high = -1;
  for (char c : text) {
    const int v = HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<char>(high * 16));
  return out;
}

std::optional<std::string> DecodeAscii85(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 5 * 4 + 4);
  std::uint64_t group = 0;
  int count = 0;
  for (char c : text) {
    if (IsPsBlank(c)) continue;
    if (c == 'z') {
      if (count != 0) return std::nullopt;
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return std::nullopt;
    group = group * 85 + static_cast<std::uint64_t>(c - '!');
    if (++count == 5) {
      if (group > 0xFFFFFFFFu) return std::nullopt;
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((group >> s) & 0xFF));
      group = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count > 1) {
    // A short group is padded with the highest digit and gives count - 1 bytes.
    for (int k = count; k < 5; ++k) group = group * 85 + 84;
    if (group > 0xFFFFFFFFu) return std::nullopt;
    for (int k = 0; k < count - 1; ++k) {
      out.push_back(static_cast<char>((group >> (24 - 8 * k)) & 0xFF));
    }
  }
  return out;
}

std::optional<std::int64_t> PsInteger(std::string_view text) {
  if (!IsNumber(text)) return std::nullopt;
  std::int64_t base = 10;
  std::string_view digits = text;
  bool negative = false;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    base = 0;
    for (char c : text.substr(0, hash)) base = base * 10 + (c - '0');
    digits = text.substr(hash + 1);
  } else {
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (digits.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * base + RadixDigit(c);
    if (value > (std::int64_t{1} << 40)) return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace kestrel::deep
