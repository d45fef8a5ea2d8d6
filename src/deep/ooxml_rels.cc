#include "deep/ooxml_rels.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kestrel::deep {
namespace {

constexpr std::size_t kValueMax = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character of the entity `body` (between '&' and ';'), or nothing when it is none.
std::optional<std::uint32_t> Entity(std::string_view body) {
  if (body == "amp") return '&';
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "quot") return '"';
  if (body == "apos") return '\'';
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    cp = cp * (hex ? 16 : 10) + d;
  }
  return cp;
}

std::string Decode(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size() && out.size() < kValueMax;) {
    if (value[i] == '&') {
      // Entities are short: look for the ';' a few characters on only.
      const std::size_t semi = value.substr(i, 12).find(';');
      if (semi != std::string_view::npos) {
        if (const auto cp = Entity(value.substr(i + 1, semi - 1))) {
          AppendUtf8(out, *cp);
          i += semi + 1;
          continue;
        }
      }
    }
    out += value[i++];
  }
  return out;
}

}  // namespace

std::string_view RelationshipKind(std::string_view type) {
  while (!type.empty() && (IsBlank(type.back()) || type.back() == '/')) type.remove_suffix(1);
  const std::size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

std::vector<Relationship> ParseRelationships(std::string_view xml, std::size_t max) {
  std::vector<Relationship> out;
  if (max == 0) return out;
  ScanRelationships(xml, [&](Relationship&& r) {
    out.push_back(std::move(r));
    return out.size() < max;
  });
  return out;
}

void ScanRelationships(std::string_view xml, const std::function<bool(Relationship&&)>& visit) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string_view::npos) break;
    at = open + 1;
    std::size_t name_end = at;
    while (name_end < xml.size() && !IsBlank(xml[name_end]) && xml[name_end] != '>' &&
           xml[name_end] != '/' && xml[name_end] != '<') {
      ++name_end;
    }
    if (LocalName(xml.substr(at, name_end - at)) != "Relationship") continue;
    Relationship relationship;
    relationship.offset = open;
    bool closed = false;
    std::size_t i = name_end;
    // Attributes up to the element's '>': name, '=', a quoted value.
    while (i < xml.size()) {
      while (i < xml.size() && (IsBlank(xml[i]) || xml[i] == '/')) ++i;
      if (i >= xml.size()) break;
      if (xml[i] == '>') {
        closed = true;
        ++i;
        break;
      }
      if (xml[i] == '<') break;  // a broken element: the next one starts
      const std::size_t name_start = i;
      while (i < xml.size() && !IsBlank(xml[i]) && xml[i] != '=' && xml[i] != '>' &&
             xml[i] != '<') {
        ++i;
      }
      const std::string_view name = LocalName(xml.substr(name_start, i - name_start));
      while (i < xml.size() && IsBlank(xml[i])) ++i;
      if (i >= xml.size() || xml[i] != '=') continue;
      ++i;
      while (i < xml.size() && IsBlank(xml[i])) ++i;
      if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) continue;
      const char quote = xml[i++];
      const std::size_t end = xml.find(quote, i);
      if (end == std::string_view::npos) {
        i = xml.size();
        break;
      }
      const std::string_view value = xml.substr(i, end - i);
      i = end + 1;
      if (name == "Id") {
        relationship.id = Decode(value);
      } else if (name == "Type") {
        relationship.type = Decode(value);
      } else if (name == "Target") {
        relationship.target = Decode(value);
      } else if (name == "TargetMode") {
        std::string mode = Decode(value);
        std::string_view m = mode;
        while (!m.empty() && IsBlank(m.front())) m.remove_prefix(1);
        while (!m.empty() && IsBlank(m.back())) m.remove_suffix(1);
        std::string lower(m);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        relationship.external = lower == "external";
      }
    }
    at = std::max(at, i);
    if (closed && !visit(std::move(relationship))) return;
  }
}

}  // namespace kestrel::deep
