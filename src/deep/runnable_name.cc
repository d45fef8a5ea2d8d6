#include "deep/runnable_name.h"

#include <array>
#include <string>
#include <utility>

#include "deep/ascii_case.h"

namespace kestrel::deep {
namespace {

constexpr std::array<std::pair<std::string_view, RunnableKind>, 36> kExtensions = {{
    {"exe", RunnableKind::kExecutable}, {"dll", RunnableKind::kExecutable},
    {"ocx", RunnableKind::kExecutable}, {"sys", RunnableKind::kExecutable},
    {"scr", RunnableKind::kExecutable}, {"pif", RunnableKind::kExecutable},
    {"com", RunnableKind::kExecutable}, {"cpl", RunnableKind::kExecutable},
    {"msi", RunnableKind::kExecutable}, {"msp", RunnableKind::kExecutable},
    {"xll", RunnableKind::kExecutable}, {"js", RunnableKind::kScript},
    {"jse", RunnableKind::kScript},     {"vbs", RunnableKind::kScript},
    {"vbe", RunnableKind::kScript},     {"wsf", RunnableKind::kScript},
    {"wsh", RunnableKind::kScript},     {"hta", RunnableKind::kScript},
    {"ps1", RunnableKind::kScript},     {"psm1", RunnableKind::kScript},
    {"bat", RunnableKind::kScript},     {"cmd", RunnableKind::kScript},
    {"sct", RunnableKind::kScript},     {"lnk", RunnableKind::kShortcut},
    {"url", RunnableKind::kShortcut},   {"appref-ms", RunnableKind::kShortcut},
    {"chm", RunnableKind::kHelp},       {"jar", RunnableKind::kJava},
    {"reg", RunnableKind::kRegistry},   {"inf", RunnableKind::kSetup},
    {"iso", RunnableKind::kDiskImage},  {"img", RunnableKind::kDiskImage},
    {"vhd", RunnableKind::kDiskImage},  {"vhdx", RunnableKind::kDiskImage},
    {"wsc", RunnableKind::kScript},     {"settingcontent-ms", RunnableKind::kShortcut},
}};

// The longest extension of the table.
constexpr std::size_t kLongestExtension = 17;

bool IsTrailing(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<RunnableName> JudgeRunnableName(std::string_view path) {
  std::string_view name = BaseName(path);
  // Windows drops the dots and blanks that end a name.
  while (!name.empty() && IsTrailing(name.back())) name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 > kLongestExtension) {
    return std::nullopt;
  }
  const std::string extension = AsciiLower(name.substr(dot + 1));
  for (const auto& [known, kind] : kExtensions) {
    if (extension != known) continue;
    std::string_view stem = name.substr(0, dot);
    RunnableName judged{kind};
    // U+202E (right-to-left override) and U+2067 (right-to-left isolate) turn "fdp.exe" around.
    judged.disguised = name.find("\u202E") != std::string_view::npos ||
                       name.find("\u2067") != std::string_view::npos ||
                       (!stem.empty() && IsTrailing(stem.back()));
    while (!stem.empty() && IsTrailing(stem.back())) stem.remove_suffix(1);
    const std::size_t inner = stem.rfind('.');
    // Another extension before this one: two to five letters or digits, as document kinds have.
    if (inner != std::string_view::npos && stem.size() - inner - 1 >= 2 &&
        stem.size() - inner - 1 <= 5) {
      bool word = true;
      for (char c : stem.substr(inner + 1)) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        word = word && alnum;
      }
      judged.disguised = judged.disguised || word;
    }
    return judged;
  }
  return std::nullopt;
}

}  // namespace kestrel::deep
