#include "options.h"

#include <charconv>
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

// Seconds, 0 to a million (more than eleven days).
bool ParseSeconds(std::string_view text, std::chrono::seconds& seconds) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > 1'000'000) return false;
  seconds = std::chrono::seconds(n);
  return true;
}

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
         "each followed by two line feeds: the same text that the kestrel window shows for a drop.\n"
         "\"-\" reads one document from standard input; its report shows the path \"-\".\n"
         "\n"
         "Options:\n"
         "  -r, --recursive        walk folders; their files in order of path\n"
         "  -L, --follow-symlinks  with -r, walk symbolic links to folders too\n"
         "      --deep             add a deep section: inside compressed streams, UTF-16 text,\n"
         "                         embedded objects and every HWPX part, with its own verdict\n"
         "      --json             one JSON object per file (JSON Lines, schema kestrel-scan/1)\n"
         "  -i, --attention-only   only the files with a caution, danger or error result\n"
         "  -q, --quiet            write nothing per file; the exit status tells\n"
         "      --summary          counts, bytes and time on standard error at the end\n"
         "  -j, --jobs N           analyse N files at once (default: one per processor);\n"
         "                         the output is the same for every N\n"
         "      --file-timeout SECONDS\n"
         "                         give up a file that takes longer (default 60, 0 for no\n"
         "                         limit): it is reported as an error and the run goes on\n"
         "      --no-progress      no progress line (shown only when standard error is a terminal)\n"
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
         "  64  no file given, or an invalid option\n";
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
      if (name == "jobs") {
        if (!value) {
          if (i + 1 == args.size()) return UsageError("option --jobs needs a number");
          value = args[++i];
        }
        if (!ParseJobs(*value, o.jobs)) {
          return UsageError("invalid number of jobs: \"" + std::string(*value) + "\" (1 to 1024)");
        }
        continue;
      }
      if (name == "file-timeout") {
        if (!value) {
          if (i + 1 == args.size()) return UsageError("option --file-timeout needs a number");
          value = args[++i];
        }
        if (!ParseSeconds(*value, o.file_timeout)) {
          return UsageError("invalid file timeout: \"" + std::string(*value) +
                            "\" (seconds, 0 to 1000000)");
        }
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
      if (c == 'j') {
        std::string_view value = arg.substr(k + 1);
        if (value.empty()) {
          if (i + 1 == args.size()) return UsageError("option -j needs a number");
          value = args[++i];
        }
        if (!ParseJobs(value, o.jobs)) {
          return UsageError("invalid number of jobs: \"" + std::string(value) + "\" (1 to 1024)");
        }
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
  if (o.operands.empty()) return UsageError("no file given");
  return parsed;
}

}  // namespace kestrel::cli
