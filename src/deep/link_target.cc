#include "deep/link_target.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/searches.h"

namespace kestrel::deep {
namespace {

// What a word of the table is compared with.
enum class Part {
  kScheme,       // the URI scheme, without its ':'
  kProgram,      // the file name of the program a command line starts with, without .exe/.com
  kProgramFile,  // the same, only when written as a file (with .exe/.com or a folder): a word
                 // that is an ordinary one too ("control plan.docx")
  kExtension,    // the extension of the file a path or a URL's path names
  kDomainLike,   // the same, but only where no host name can end with it (a path or a URL's path)
  kFolder,       // a piece of the path, separators as backslashes ("\\appdata\\")
  kFolderStart,  // the start of the path
};

struct Word {
  Part part;
  std::string_view word;  // lower case
};

// The rules' words, lower case. Schemes of protocol handlers that open or run what the link
// names outside the document's viewer; command interpreters, script hosts and the system
// programs that run or fetch code for them; what Windows runs by its extension; the folders a
// dropper writes to.
constexpr auto kWords = std::to_array<Word>({
    {Part::kScheme, "ms-msdt"},
    {Part::kScheme, "search-ms"},
    {Part::kScheme, "search"},
    {Part::kScheme, "ms-officecmd"},
    {Part::kScheme, "ms-appinstaller"},
    {Part::kScheme, "ms-cxh"},
    {Part::kScheme, "ms-cxh-full"},
    {Part::kScheme, "ms-its"},
    {Part::kScheme, "its"},
    {Part::kScheme, "mk"},
    {Part::kScheme, "mhtml"},
    {Part::kScheme, "hcp"},
    {Part::kScheme, "shell"},
    {Part::kScheme, "ms-word"},
    {Part::kScheme, "ms-excel"},
    {Part::kScheme, "ms-powerpoint"},
    {Part::kScheme, "ms-access"},
    {Part::kScheme, "ms-visio"},
    {Part::kScheme, "ms-publisher"},
    {Part::kScheme, "ms-project"},
    {Part::kScheme, "ms-infopath"},

    {Part::kProgram, "cmd"},
    {Part::kProgramFile, "command"},
    {Part::kProgram, "%comspec%"},
    {Part::kProgram, "powershell"},
    {Part::kProgram, "powershell_ise"},
    {Part::kProgram, "pwsh"},
    {Part::kProgram, "mshta"},
    {Part::kProgram, "wscript"},
    {Part::kProgram, "cscript"},
    {Part::kProgram, "rundll32"},
    {Part::kProgram, "regsvr32"},
    {Part::kProgram, "certutil"},
    {Part::kProgram, "bitsadmin"},
    {Part::kProgram, "msiexec"},
    {Part::kProgram, "forfiles"},
    {Part::kProgram, "conhost"},
    {Part::kProgram, "wmic"},
    {Part::kProgram, "schtasks"},
    {Part::kProgram, "msbuild"},
    {Part::kProgram, "installutil"},
    {Part::kProgram, "regasm"},
    {Part::kProgram, "regsvcs"},
    {Part::kProgram, "cmstp"},
    {Part::kProgram, "msdt"},
    {Part::kProgramFile, "hh"},
    {Part::kProgramFile, "control"},
    {Part::kProgram, "pcalua"},
    {Part::kProgram, "odbcconf"},
    {Part::kProgram, "mavinject"},
    {Part::kProgram, "msxsl"},
    {Part::kProgramFile, "curl"},
    {Part::kProgramFile, "bash"},
    {Part::kProgramFile, "wsl"},

    {Part::kExtension, ".exe"},
    {Part::kExtension, ".dll"},
    {Part::kExtension, ".ocx"},
    {Part::kExtension, ".scr"},
    {Part::kExtension, ".pif"},
    {Part::kDomainLike, ".com"},
    {Part::kExtension, ".cpl"},
    {Part::kExtension, ".msi"},
    {Part::kExtension, ".msp"},
    {Part::kExtension, ".msc"},
    {Part::kExtension, ".js"},
    {Part::kExtension, ".jse"},
    {Part::kExtension, ".vbs"},
    {Part::kExtension, ".vbe"},
    {Part::kExtension, ".wsf"},
    {Part::kExtension, ".wsh"},
    {Part::kExtension, ".wsc"},
    {Part::kExtension, ".hta"},
    {Part::kExtension, ".ps1"},
    {Part::kExtension, ".psm1"},
    {Part::kExtension, ".bat"},
    {Part::kExtension, ".cmd"},
    {Part::kExtension, ".sct"},
    {Part::kExtension, ".lnk"},
    {Part::kExtension, ".url"},
    {Part::kExtension, ".scf"},
    {Part::kExtension, ".chm"},
    {Part::kExtension, ".jar"},
    {Part::kExtension, ".reg"},
    {Part::kExtension, ".inf"},
    {Part::kExtension, ".iso"},
    {Part::kExtension, ".img"},
    {Part::kExtension, ".vhd"},
    {Part::kExtension, ".vhdx"},
    {Part::kExtension, ".xll"},
    {Part::kExtension, ".appref-ms"},
    {Part::kExtension, ".application"},
    {Part::kExtension, ".library-ms"},
    {Part::kExtension, ".searchconnector-ms"},
    {Part::kExtension, ".settingcontent-ms"},
    {Part::kExtension, ".diagcab"},
    {Part::kExtension, ".appinstaller"},

    {Part::kFolder, "\\appdata\\"},
    {Part::kFolder, "\\local settings\\"},
    {Part::kFolderStart, "%temp%"},
    {Part::kFolderStart, "%tmp%"},
    {Part::kFolderStart, "%appdata%"},
    {Part::kFolderStart, "%localappdata%"},
});

// Schemes of links that are listed (INFO) when no rule above applies.
constexpr std::array<std::string_view, 5> kListedSchemes = {"http", "https", "ftp", "ftps",
                                                            "mailto"};

std::optional<std::string_view> Find(Part part, std::string_view piece) {
  for (const Word& w : kWords) {
    if (w.part == part && w.word == piece) return w.word;
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The target as the rules read it: %XX decoded once, ASCII lower case, blanks around it dropped
// (and a single quote before it; a double quote starts a quoted program name).
std::string Judged(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%' && target.size() - i > 2 && HexDigit(target[i + 1]) >= 0 &&
        HexDigit(target[i + 2]) >= 0) {
      c = static_cast<char>(HexDigit(target[i + 1]) * 16 + HexDigit(target[i + 2]));
      i += 2;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && (Blank(out[begin]) || out[begin] == '\'')) ++begin;
  while (end > begin && Blank(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The scheme of a URI ("http" of "http://..."): letters, digits, '+', '-', '.', starting with a
// letter, at least two characters (one is a drive letter).
std::string_view Scheme(std::string_view judged) {
  const std::size_t colon = judged.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  const std::string_view scheme = judged.substr(0, colon);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return {};
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
      return {};
    }
  }
  return scheme;
}

// The host part of a UNC path or network URL ("host@ssl" of "\\host@ssl\share"), or nothing when
// the target names no other machine. `judged` starts with its two separators.
std::optional<std::string_view> UncHost(std::string_view judged) {
  if (judged.size() < 3 || !IsSeparator(judged[0]) || !IsSeparator(judged[1]) ||
      IsSeparator(judged[2])) {
    return std::nullopt;
  }
  const std::string_view rest = judged.substr(2);
  return rest.substr(0, std::min(rest.find_first_of("\\/"), rest.size()));
}

// True for "host@ssl", "host@80", "host@ssl@443": the forms by which Windows reaches a WebDAV
// server through a UNC path.
bool WebDavHost(std::string_view host) {
  const std::size_t at = host.find('@');
  if (at == std::string_view::npos || at + 1 >= host.size()) return false;
  const std::string_view after = host.substr(at + 1);
  if (after.starts_with("ssl")) return true;
  return std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file name that ends `path` (after its last separator), trailing dots and blanks dropped
// as Windows drops them.
std::string_view FileName(std::string_view path) {
  while (!path.empty() && (path.back() == '.' || Blank(path.back()))) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name, with its dot ("" when it has none).
std::string_view Extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The first word of a command line: up to the closing quote when it starts with one, else up to
// the first blank.
std::string_view FirstWord(std::string_view command, bool quoted) {
  if (quoted) return command.substr(0, std::min(command.find('"'), command.size()));
  const auto blank = std::find_if(command.begin(), command.end(), Blank);
  return command.substr(0, static_cast<std::size_t>(blank - command.begin()));
}

std::optional<std::string_view> ExtensionRule(std::string_view path, bool host_free) {
  const std::string_view extension = Extension(FileName(path));
  if (extension.empty()) return std::nullopt;
  if (auto word = Find(Part::kExtension, extension)) return word;
  if (host_free) return Find(Part::kDomainLike, extension);
  return std::nullopt;
}

struct Danger {
  LinkDanger danger;
  std::string word;
};

// The first dangerous rule that applies to `judged` (not a word of the default checks).
std::optional<Danger> DangerOf(std::string_view judged) {
  const bool quoted = judged.starts_with('"');
  if (quoted) judged.remove_prefix(1);
  const std::string_view scheme = Scheme(judged);
  if (!scheme.empty()) {
    if (auto word = Find(Part::kScheme, scheme))
      return Danger{LinkDanger::kScheme, std::string(*word)};
  }
  // A network path: \\host\..., //host/..., or file: with a host.
  std::string_view network = judged;
  if (scheme == "file") network = judged.substr(5);
  if (const auto host = UncHost(network);
      host && !host->empty() && *host != "localhost" && !(host->size() == 2 && (*host)[1] == ':')) {
    const bool webdav = WebDavHost(*host) || network.find("davwwwroot") != std::string_view::npos;
    return Danger{webdav ? LinkDanger::kWebDav : LinkDanger::kUnc, std::string(*host)};
  }

  const bool url = !scheme.empty() && judged.substr(scheme.size()).starts_with("://");
  if (url) {
    // Only the path of a URL names a file: not its host, query or fragment.
    std::string_view path = judged.substr(scheme.size() + 3);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    if (auto word = ExtensionRule(path, true))
      return Danger{LinkDanger::kExtension, std::string(*word)};
    return std::nullopt;
  }
  if (std::find(kListedSchemes.begin(), kListedSchemes.end(), scheme) != kListedSchemes.end()) {
    return std::nullopt;  // mailto:, and the like without "//"
  }

  // A command line or a path.
  const std::string_view command = judged;
  const std::string_view first = FirstWord(command, quoted);
  std::string_view program = FileName(first);
  bool as_file = program.size() != first.size();
  for (std::string_view suffix : {".exe", ".com"}) {
    if (program.ends_with(suffix)) {
      program.remove_suffix(suffix.size());
      as_file = true;
    }
  }
  auto host = Find(Part::kProgram, program);
  if (!host && as_file) host = Find(Part::kProgramFile, program);
  if (host) return Danger{LinkDanger::kProgram, std::string(*host)};
  // Without a separator a name that ends like a host ("www.example.com") is taken for one.
  for (std::string_view path : {first, command}) {
    const bool host_free = path.find_first_of("\\:") != std::string_view::npos;
    if (auto word = ExtensionRule(path, host_free))
      return Danger{LinkDanger::kExtension, std::string(*word)};
  }
  std::string folders(command);
  std::replace(folders.begin(), folders.end(), '/', '\\');
  for (const Word& w : kWords) {
    if ((w.part == Part::kFolder && folders.find(w.word) != std::string::npos) ||
        (w.part == Part::kFolderStart && folders.starts_with(w.word))) {
      return Danger{LinkDanger::kUserFolder, std::string(w.word)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Judgement> JudgeLinkTarget(std::string_view target, std::string_view shown,
                                         LinkUse use) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(target.data()), target.size());
  if (auto match = detect::findLinkPattern(bytes)) {
    return Judgement{detect::kCritical, HyperlinkReason(*match, target, shown)};
  }
  const std::string judged = Judged(target);
  if (judged.empty()) return std::nullopt;
  if (auto danger = DangerOf(judged)) {
    return Judgement{detect::kCritical, DangerousLinkReason(danger->danger, danger->word, target,
                                                            shown, use == LinkUse::kFetched)};
  }
  const std::string_view scheme = Scheme(std::string_view(judged).substr(judged[0] == '"'));
  const bool listed =
      std::find(kListedSchemes.begin(), kListedSchemes.end(), scheme) != kListedSchemes.end();
  if (listed || (scheme.empty() && judged.starts_with("www."))) {
    return Judgement{detect::kInfo, ListedLinkReason(scheme == "mailto", target, shown)};
  }
  return std::nullopt;
}

}  // namespace kestrel::deep
