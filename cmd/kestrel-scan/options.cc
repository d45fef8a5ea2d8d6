#include "options.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel::cli {
namespace {

constexpr unsigned kMaxJobs = 1024;

struct Flag {
  char letter;  // 0 when there is no short form
  std::string_view name;
  bool Options::*field;
  bool value;
};

constexpr Flag kFlags[] = {
    {'r', "recursive", &Options::recursive, true},
    {'L', "follow-symlinks", &Options::follow_symlinks, true},
    {0, "deep", &Options::deep, true},
    {0, "json", &Options::json, true},
    {'i', "attention-only", &Options::attention_only, true},
    {'q', "quiet", &Options::quiet, true},
    {0, "summary", &Options::summary, true},
    {0, "no-progress", &Options::progress, false},
    {'0', "null", &Options::null_separated, true},
    {0, "all-files", &Options::all_files, true},
    {0, "brief", &Options::brief, true},
};

bool ParseJobs(std::string_view text, unsigned& jobs) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0 || n > kMaxJobs) {
    return false;
  }
  jobs = n;
  return true;
}

// "123", "64K", "10M", "2G" (powers of 1024; a lower-case suffix too).
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = 1ull << 10;
        break;
      case 'm':
      case 'M':
        unit = 1ull << 20;
        break;
      case 'g':
      case 'G':
        unit = 1ull << 30;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (n > UINT64_MAX / unit) return std::nullopt;
  return n * unit;
}

// An option that takes a value: what it is called, and what it does with the value (an error
// message when the value is not valid).
struct ValueOption {
  char letter;  // 0 when there is no short form
  std::string_view name;
  std::string_view needs;  // "a number", "a file", ... for the missing-value message
  std::optional<std::string> (*take)(Options& o, std::string_view value);
};

constexpr ValueOption kValueOptions[] = {
    {'j', "jobs", "a number",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (ParseJobs(v, o.jobs)) return std::nullopt;
       return "invalid number of jobs: \"" + std::string(v) + "\" (1 to 1024)";
     }},
    {'f', "file-list", "a file",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       o.file_lists.emplace_back(v);
       return std::nullopt;
     }},
    {0, "exclude", "a pattern",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       o.excludes.emplace_back(v);
       return std::nullopt;
     }},
    {0, "include", "a pattern",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       o.includes.emplace_back(v);
       return std::nullopt;
     }},
    {0, "max-filesize", "a size",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       o.max_filesize = ParseSize(v);
       if (o.max_filesize) return std::nullopt;
       return "invalid size: \"" + std::string(v) + "\" (a number of bytes, or with K, M or G)";
     }},
    {'l', "log", "a file",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return "option --log needs a file";
       o.log = v;
       return std::nullopt;
     }},
    {0, "move", "a folder",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return "option --move needs a folder";
       o.quarantine = v;
       o.quarantine_move = true;
       return std::nullopt;
     }},
    {0, "copy", "a folder",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return "option --copy needs a folder";
       o.quarantine = v;
       o.quarantine_move = false;
       return std::nullopt;
     }},
    {0, "quarantine-level", "danger or caution",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v == "danger" || v == "caution") {
         o.quarantine_caution = v == "caution";
         return std::nullopt;
       }
       return "invalid quarantine level: \"" + std::string(v) + "\" (danger or caution)";
     }},
};

Parsed UsageError(std::string error) {
  Parsed p;
  p.action = Parsed::Action::kUsageError;
  p.error = std::move(error);
  return p;
}

}  // namespace

const char* UsageText() {
  return "usage: kestrel-scan [OPTION]... FILE|FOLDER|-...\n"
         "\n"
         "Writes a static security report (Korean, UTF-8) for each HWP or HWPX file to standard "
         "output,\n"
         "each followed by two line feeds: the same text that the kestrel window shows for a "
         "drop.\n"
         "\"-\" reads one document from standard input; its report shows the path \"-\".\n"
         "\n"
         "Options:\n"
         "  -r, --recursive        walk folders; their documents in order of path (a file whose\n"
         "                         first bytes are neither a compound file nor a ZIP is skipped)\n"
         "  -L, --follow-symlinks  with -r, walk symbolic links to folders too\n"
         "      --all-files        in walks and file lists, analyse every file, not only "
         "documents\n"
         "  -f, --file-list FILE   also analyse the paths FILE lists, one a line (\"-\": standard\n"
         "                         input); judged by content like a walk's files\n"
         "  -0, --null             the file lists' paths end in NUL, not in a line feed\n"
         "      --exclude GLOB     leave out files of walks that match (repeatable)\n"
         "      --include GLOB     analyse only files of walks that match (repeatable); a GLOB\n"
         "                         without '/' matches the name, one with '/' the path below the\n"
         "                         folder given; * ? [...] and ** (across folders)\n"
         "      --max-filesize SIZE  do not analyse larger files (an error); K, M, G suffixes\n"
         "      --deep             add a deep section: inside compressed streams, UTF-16 text,\n"
         "                         embedded objects and every HWPX part, with its own verdict\n"
         "      --json             one JSON object per file (JSON Lines, schema kestrel-scan/1)\n"
         "      --brief            one line per file: PATH: 위험|주의|안전|오류 and the worst "
         "finding\n"
         "  -i, --attention-only   only the files with a caution, danger or error result\n"
         "  -q, --quiet            write nothing per file; the exit status tells\n"
         "      --summary          counts, bytes and time on standard error at the end\n"
         "  -j, --jobs N           analyse N files at once (default: one per processor);\n"
         "                         the output is the same for every N\n"
         "      --no-progress      no progress line (shown only when standard error is a terminal\n"
         "                         that standard output does not share)\n"
         "  -l, --log FILE         also append what standard output gets, and the summary, to "
         "FILE\n"
         "      --move DIR         move files with the danger verdict into DIR, named by SHA-256,\n"
         "                         with a line each in DIR/manifest.jsonl\n"
         "      --copy DIR         the same, keeping the originals\n"
         "      --quarantine-level danger|caution  what --move/--copy take (default danger)\n"
         "  -h, --help             show this text\n"
         "  -V, --version          show the version\n"
         "      --                 treat every later argument as a file name\n"
         "\n"
         "Exit status:\n"
         "  0   every file got the safe verdict\n"
         "  1   at least one file got the caution or danger verdict (with --deep: in either\n"
         "      section)\n"
         "  2   no caution or danger verdict, but at least one file could not be analysed;\n"
         "      or standard output could not be written\n"
         "  64  no file given, or an invalid option\n"
         "  130, 143  interrupted (SIGINT, SIGTERM): the files started were finished\n";
}

Parsed ParseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  bool options_done = false;
  bool stdin_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      if (arg == "-") {
        if (stdin_seen) return UsageError("standard input (\"-\") can be read only once");
        stdin_seen = true;
      }
      o.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      std::optional<std::string_view> value;
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (name == "help" || name == "version") {
        if (value) return UsageError("option --" + std::string(name) + " takes no value");
        parsed.action = name == "help" ? Parsed::Action::kHelp : Parsed::Action::kVersion;
        return parsed;
      }
      const ValueOption* value_option = nullptr;
      for (const ValueOption& v : kValueOptions) {
        if (v.name == name) value_option = &v;
      }
      if (value_option != nullptr) {
        if (!value) {
          if (i + 1 == args.size()) {
            return UsageError("option --" + std::string(name) + " needs " +
                              std::string(value_option->needs));
          }
          value = args[++i];
        }
        if (auto error = value_option->take(o, *value)) return UsageError(std::move(*error));
        continue;
      }
      bool known = false;
      for (const Flag& f : kFlags) {
        if (f.name != name) continue;
        if (value) return UsageError("option --" + std::string(name) + " takes no value");
        o.*f.field = f.value;
        known = true;
      }
      if (!known) return UsageError("unknown option: --" + std::string(name));
      continue;
    }
    // One or more short options after a single dash.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      char c = arg[k];
      if (c == 'h' || c == 'V') {
        parsed.action = c == 'h' ? Parsed::Action::kHelp : Parsed::Action::kVersion;
        return parsed;
      }
      const ValueOption* value_option = nullptr;
      for (const ValueOption& v : kValueOptions) {
        if (v.letter != 0 && v.letter == c) value_option = &v;
      }
      if (value_option != nullptr) {
        std::string_view value = arg.substr(k + 1);
        if (value.empty()) {
          if (i + 1 == args.size()) {
            return UsageError("option -" + std::string(1, c) + " needs " +
                              std::string(value_option->needs));
          }
          value = args[++i];
        }
        if (auto error = value_option->take(o, value)) return UsageError(std::move(*error));
        break;
      }
      bool known = false;
      for (const Flag& f : kFlags) {
        if (f.letter == 0 || f.letter != c) continue;
        o.*f.field = f.value;
        known = true;
      }
      if (!known) {
        // The rest of a bundle may be any bytes: name only this one, whole if it is not ASCII.
        std::string shown = static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "";
        return UsageError(shown.empty() ? "unknown option: " + std::string(arg)
                                        : "unknown option: -" + shown);
      }
    }
  }
  if (o.operands.empty() && o.file_lists.empty()) return UsageError("no file given");
  return parsed;
}

}  // namespace kestrel::cli
