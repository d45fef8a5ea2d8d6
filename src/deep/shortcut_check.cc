#include "deep/shortcut_check.h"

#include <array>
#include <string>

#include "deep/runnable_name.h"
#include "deep/script_check.h"
#include "deep/shell_link.h"
#include "deep/texts.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

// Programs that run commands or scripts given to them, or fetch and run what a URL holds.
constexpr std::array<std::string_view, 30> kScriptHosts = {
    "cmd",      "%comspec%", "powershell", "powershell_ise", "pwsh",
    "mshta",    "wscript",   "cscript",    "rundll32",       "regsvr32",
    "certutil", "bitsadmin", "msiexec",    "forfiles",       "conhost",
    "cmstp",    "wmic",      "hh",         "msbuild",        "installutil",
    "regasm",   "regsvcs",   "odbcconf",   "pcalua",         "scriptrunner",
    "schtasks", "bash",      "wsl",        "curl",           "msxsl",
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `text` in lower case, without the escape characters of cmd (^) and PowerShell (`) and quotes.
std::string Plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '^' || c == '`' || c == '"' || c == '\'') continue;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '&' || c == '|' || c == '(' ||
         c == ')' || c == '<' || c == '>' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<std::string_view> ScriptHostIn(std::string_view text) {
  const std::string plain = Plain(text);
  std::size_t at = 0;
  // One pass over the tokens between separators.
  while (at < plain.size()) {
    while (at < plain.size() && IsSeparator(plain[at])) ++at;
    const std::size_t start = at;
    while (at < plain.size() && !IsSeparator(plain[at])) ++at;
    std::string_view token = BaseName(std::string_view(plain).substr(start, at - start));
    if (token.ends_with(".exe")) token.remove_suffix(4);
    for (std::string_view host : kScriptHosts) {
      if (token == host) return host;
    }
  }
  return std::nullopt;
}

bool HoldsUrl(std::string_view text) {
  const std::string plain = Plain(text);
  for (std::size_t at = plain.find("://"); at != std::string::npos;
       at = plain.find("://", at + 3)) {
    if (at >= 2 && IsLetter(plain[at - 1]) && IsLetter(plain[at - 2])) return true;
  }
  return false;
}

void CheckShortcut(Context& context, const Object& object) {
  if (!LooksLikeShellLink(object.bytes)) return;
  const auto link = ParseShellLink(object.bytes);
  if (!link) return;
  const std::string hex = detect::hexExcerpt(object.bytes);
  const std::string& target = link->Target();
  std::optional<std::string_view> host;
  for (const std::string* field :
       {&target, &link->local_path, &link->network_path, &link->environment_target,
        &link->id_list_path, &link->relative_path}) {
    if (field->empty()) continue;
    // A path names one program: its last step.
    if (auto found = ScriptHostIn(BaseName(*field))) {
      host = found;
      break;
    }
  }
  if (!host) host = ScriptHostIn(link->arguments);
  if (host) {
    context.Add(object.place.path, detect::kCritical,
                ShortcutRunsHostReason(*host, target, link->arguments), hex);
  } else if (HoldsUrl(link->arguments)) {
    context.Add(object.place.path, detect::kCritical, ShortcutUrlReason(target, link->arguments),
                hex);
  } else {
    context.Add(object.place.path, detect::kWarning, ShortcutReason(target, link->arguments), hex);
  }
  if (!link->arguments.empty()) {
    if (auto judged = JudgeScriptText(link->arguments, ScriptStart::kByItself)) {
      context.Add(object.place.path, judged->level, std::move(judged->reason), hex);
    }
  }
}

}  // namespace kestrel::deep
