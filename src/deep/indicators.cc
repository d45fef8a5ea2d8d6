#include "deep/indicators.h"

#include <algorithm>
#include <array>
#include <optional>

#include "deep/ascii_case.h"

namespace kestrel::deep {
namespace {

constexpr std::size_t kValueMost = 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A byte of a host name: letters, digits, '-', '.', '_' and the bytes of non-ASCII letters.
bool IsHostByte(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// Where a URL or a path in running text ends.
bool EndsRun(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' ||
         c == '(' || c == ')' || c == '{' || c == '}' || c == '|' || c == '^' || c == ';';
}

// At most kValueMost bytes, not cut inside a UTF-8 sequence.
std::string_view Cut(std::string_view value) {
  if (value.size() <= kValueMost) return value;
  std::size_t n = kValueMost;
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  return value.substr(0, n);
}

void Note(Context& context, std::string_view kind, std::string_view value, std::string_view where) {
  if (value.empty()) return;
  context.AddIndicator(
      DeepIndicator{std::string(kind), std::string(Cut(value)), std::string(where)});
}

bool IsIpv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    while (at < host.size() && IsDigit(host[at]) && digits < 4) {
      value = value * 10 + (host[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (parts == 4) break;
    if (at >= host.size() || host[at] != '.') return false;
    ++at;
  }
  return at == host.size();
}

void NoteHost(Context& context, std::string_view where, std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return;
  if (host.front() == '[' && host.back() == ']') {  // an IPv6 literal
    Note(context, "ip", host.substr(1, host.size() - 2), where);
    return;
  }
  Note(context, IsIpv4(host) ? "ip" : "host", host, where);
}

// The host of a URL (after "scheme://"): past a user name, up to a port, path, query or fragment.
std::string_view UrlHost(std::string_view rest) {
  const std::size_t end = std::min(rest.find_first_of("/\\?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, std::min(authority.find(':'), authority.size()));
}

// A URL whose "://" is at `sep` in `url` (the scheme before it).
void NoteUrl(Context& context, std::string_view where, std::string_view url, std::size_t sep) {
  Note(context, "url", url, where);
  const std::string_view host = UrlHost(url.substr(sep + 3));
  if (!StartsWithLower(url, "file") || !host.empty()) NoteHost(context, where, host);
}

// A path that starts with two backslashes: UNC, or WebDAV (host@SSL, host@port, DavWWWRoot).
void NoteUnc(Context& context, std::string_view where, std::string_view path) {
  const std::string_view rest = path.substr(2);
  const std::size_t end = std::min(rest.find_first_of("\\/"), rest.size());
  std::string_view host = rest.substr(0, end);
  bool webdav = false;
  if (const std::size_t at = host.find('@'); at != std::string_view::npos) {
    host = host.substr(0, at);
    webdav = true;
  }
  if (end < rest.size() && StartsWithLower(rest.substr(end + 1), "davwwwroot")) webdav = true;
  if (host.empty()) return;
  Note(context, webdav ? "webdav" : "unc", path, where);
  NoteHost(context, where, host);
}

// The scheme that ends just before `sep` ("://") in `text`, when it is one; its start.
std::optional<std::size_t> SchemeStart(std::string_view text, std::size_t sep) {
  std::size_t start = sep;
  while (start > 0 && sep - start < 16 &&
         (IsAlpha(text[start - 1]) || IsDigit(text[start - 1]) || text[start - 1] == '+' ||
          text[start - 1] == '-' || text[start - 1] == '.')) {
    --start;
  }
  while (start < sep && !IsAlpha(text[start])) ++start;
  if (start == sep) return std::nullopt;
  return start;
}

// The URLs in running text: "scheme://" and what follows up to a blank, a quote or a bracket.
template <typename Each>
void ForEachUrl(std::string_view text, Each&& each) {
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) return;
    const auto start = SchemeStart(text, sep);
    std::size_t end = sep + 3;
    while (end < text.size() && !EndsRun(text[end])) ++end;
    if (start && end > sep + 3) each(*start, sep, end);
    from = end;
  }
}

}  // namespace

void Context::AddIndicator(DeepIndicator indicator) {
  std::string key = indicator.kind + '\n' + indicator.value;
  if (indicator_keys.contains(key)) return;
  if (indicators.size() >= limits.max_indicators) {
    // Counted once each while the remembered keys stay few; past that, counted as met.
    constexpr std::size_t kRememberedOmitted = 4096;
    ++indicators_omitted;
    if (indicator_keys.size() < limits.max_indicators + kRememberedOmitted) {
      indicator_keys.insert(std::move(key));
    }
    return;
  }
  indicator_keys.insert(std::move(key));
  indicators.push_back(std::move(indicator));
}

void NoteTarget(Context& context, std::string_view where, std::string_view target) {
  while (!target.empty() && static_cast<unsigned char>(target.front()) <= 0x20) {
    target.remove_prefix(1);
  }
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20) {
    target.remove_suffix(1);
  }
  if (target.empty()) return;
  if (StartsWithLower(target, "mailto:")) {
    std::string_view address = target.substr(7);
    address = address.substr(0, std::min(address.find('?'), address.size()));
    Note(context, "email", address, where);
    if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) {
      NoteHost(context, where, address.substr(at + 1));
    }
    return;
  }
  if (target.starts_with("\\\\")) return NoteUnc(context, where, target);
  if (const std::size_t sep = target.find("://"); sep != std::string_view::npos) {
    if (const auto start = SchemeStart(target, sep); start && *start == 0) {
      NoteUrl(context, where, target, sep);
      return;
    }
  }
  if ((target.size() >= 3 && IsAlpha(target[0]) && target[1] == ':' &&
       (target[2] == '\\' || target[2] == '/')) ||
      target.find('\\') != std::string_view::npos) {
    Note(context, "path", target, where);
  }
}

void NotePath(Context& context, std::string_view where, std::string_view path) {
  if (path.starts_with("\\\\") || path.find("://") != std::string_view::npos) {
    return NoteTarget(context, where, path);
  }
  Note(context, "path", path, where);
}

void NoteCommand(Context& context, std::string_view where, std::string_view command) {
  Note(context, "command", command, where);
  NoteText(context, where, command);
}

void NoteText(Context& context, std::string_view where, std::string_view text) {
  ForEachUrl(text, [&](std::size_t start, std::size_t sep, std::size_t end) {
    NoteUrl(context, where, text.substr(start, end - start), sep - start);
  });
  // UNC and WebDAV paths: two backslashes, a host, a backslash.
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t at = text.find("\\\\", from);
    if (at == std::string_view::npos) break;
    std::size_t end = at + 2;
    while (end < text.size() && (IsHostByte(text[end]) || text[end] == '@')) ++end;
    if (end > at + 2 && end < text.size() && text[end] == '\\') {
      while (end < text.size() && !EndsRun(text[end])) ++end;
      NoteUnc(context, where, text.substr(at, end - at));
    }
    from = std::max(end, at + 2);
  }
  // E-mail addresses: a local part of at most 64 bytes, a domain with a dot and a letter TLD.
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t at = text.find('@', from);
    if (at == std::string_view::npos) break;
    std::size_t start = at;
    while (start > 0 && at - start < 64 &&
           (IsAlpha(text[start - 1]) || IsDigit(text[start - 1]) ||
            std::string_view("._%+-").find(text[start - 1]) != std::string_view::npos)) {
      --start;
    }
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 254 && IsHostByte(text[end])) ++end;
    std::string_view domain = text.substr(at + 1, end - at - 1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    const std::size_t dot = domain.rfind('.');
    const bool tld =
        dot != std::string_view::npos && domain.size() - dot > 2 &&
        std::all_of(domain.begin() + static_cast<std::ptrdiff_t>(dot) + 1, domain.end(), IsAlpha);
    if (start < at && tld && text[start] != '.') {
      Note(context, "email", text.substr(start, at + 1 + domain.size() - start), where);
      NoteHost(context, where, domain);
    }
    from = std::max(end, at + 1);
  }
  // IPv4 addresses standing alone (not inside a longer run of digits and dots or a word).
  for (std::size_t i = 0; i < text.size();) {
    if (!IsDigit(text[i]) || (i > 0 && (IsHostByte(text[i - 1])))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && end - i < 16 && (IsDigit(text[end]) || text[end] == '.')) ++end;
    const bool alone = end == text.size() || !IsHostByte(text[end]);
    if (alone && IsIpv4(text.substr(i, end - i)))
      Note(context, "ip", text.substr(i, end - i), where);
    i = end;
  }
}

namespace {

// The last dot of `host` as [.].
std::string DefangHost(std::string_view host) {
  const std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return std::string(host);
  return std::string(host.substr(0, dot)) + "[.]" + std::string(host.substr(dot + 1));
}

// Every URL in `text` with its scheme and its host defanged.
std::string DefangUrls(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  ForEachUrl(text, [&](std::size_t start, std::size_t sep, std::size_t) {
    out.append(text.substr(copied, start - copied));
    std::string scheme(text.substr(start, sep - start));
    const std::string lower = [&] {
      std::string l = scheme;
      for (char& c : l) c = AsciiLower(c);
      return l;
    }();
    if (lower == "http" || lower == "https") scheme.replace(1, 2, "xx");
    if (lower == "ftp") scheme.replace(1, 1, "x");
    out += scheme + "://";
    const std::string_view rest = text.substr(sep + 3);
    const std::string_view host = UrlHost(rest);
    const auto host_at = static_cast<std::size_t>(host.data() - rest.data());
    out.append(rest.substr(0, host_at));
    out += DefangHost(host);
    copied = sep + 3 + host_at + host.size();
  });
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

}  // namespace

std::string Defanged(const DeepIndicator& indicator) {
  const std::string_view v = indicator.value;
  const std::string_view kind = indicator.kind;
  if (kind == "host" || kind == "ip") return DefangHost(v);
  if (kind == "email") {
    const std::size_t at = v.rfind('@');
    if (at == std::string_view::npos) return std::string(v);
    return std::string(v.substr(0, at + 1)) + DefangHost(v.substr(at + 1));
  }
  if (kind == "unc" || kind == "webdav") {
    const std::string_view rest = v.substr(2);
    const std::size_t end = std::min(rest.find_first_of("\\/@"), rest.size());
    return "\\\\" + DefangHost(rest.substr(0, end)) + std::string(rest.substr(end));
  }
  return DefangUrls(v);
}

}  // namespace kestrel::deep
