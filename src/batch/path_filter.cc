#include "batch/path_filter.h"

#include <cstdint>

namespace kestrel::batch {
namespace {

// One element of a compiled pattern.
struct Token {
  enum Kind { kChar, kAny, kStar, kDeepStar, kClass } kind;
  unsigned char c = 0;
  std::string set = {};  // kClass: pairs of (low, high) bytes
  bool negated = false;
};

std::vector<Token> Compile(std::string_view p) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '*') {
      if (i + 1 < p.size() && p[i + 1] == '*') {
        tokens.push_back({Token::kDeepStar});
        while (i + 1 < p.size() && p[i + 1] == '*') ++i;
      } else {
        tokens.push_back({Token::kStar});
      }
    } else if (c == '?') {
      tokens.push_back({Token::kAny});
    } else if (c == '[') {
      std::size_t j = i + 1;
      Token t{Token::kClass};
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool closed = false;
      for (bool first = true; j < p.size(); ++j, first = false) {
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        char low = p[j];
        char high = low;
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          high = p[j + 2];
          j += 2;
        }
        t.set += low;
        t.set += high;
      }
      if (closed) {
        tokens.push_back(std::move(t));
        i = j;
      } else {
        tokens.push_back({Token::kChar, static_cast<unsigned char>('[')});
      }
    } else if (c == '\\' && i + 1 < p.size()) {
      tokens.push_back({Token::kChar, static_cast<unsigned char>(p[++i])});
    } else {
      tokens.push_back({Token::kChar, static_cast<unsigned char>(c)});
    }
  }
  return tokens;
}

bool Accepts(const Token& t, unsigned char c) {
  switch (t.kind) {
    case Token::kChar:
      return c == t.c;
    case Token::kAny:
      return c != '/';
    case Token::kClass: {
      bool in = false;
      for (std::size_t k = 0; k + 1 < t.set.size(); k += 2) {
        if (c >= static_cast<unsigned char>(t.set[k]) &&
            c <= static_cast<unsigned char>(t.set[k + 1])) {
          in = true;
        }
      }
      return c != '/' && in != t.negated;
    }
    default:
      return false;
  }
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view text) {
  const std::vector<Token> tokens = Compile(pattern);
  // reach[j]: the first i tokens can match the first j bytes of the text.
  std::vector<std::uint8_t> reach(text.size() + 1, 0), next(text.size() + 1, 0);
  reach[0] = 1;
  for (const Token& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    if (t.kind == Token::kStar || t.kind == Token::kDeepStar) {
      bool open = false;
      for (std::size_t j = 0; j <= text.size(); ++j) {
        if (reach[j]) open = true;
        if (open) next[j] = 1;
        if (j < text.size() && t.kind == Token::kStar && text[j] == '/') open = false;
      }
    } else {
      for (std::size_t j = 0; j < text.size(); ++j) {
        if (reach[j] && Accepts(t, static_cast<unsigned char>(text[j]))) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[text.size()] != 0;
}

bool PathFilter::Selects(std::string_view relative) const {
  const std::size_t slash = relative.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  auto matches = [&](const std::string& pattern) {
    return GlobMatch(pattern, pattern.find('/') == std::string::npos ? name : relative);
  };
  for (const std::string& p : excludes) {
    if (matches(p)) return false;
  }
  if (includes.empty()) return true;
  for (const std::string& p : includes) {
    if (matches(p)) return true;
  }
  return false;
}

}  // namespace kestrel::batch
