#include "options.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "batch/messages.h"

namespace kestrel::cli {

using batch::Tr;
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

// Seconds, 0 to a million (more than eleven days).
bool ParseSeconds(std::string_view text, std::chrono::seconds& seconds) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > 1'000'000) return false;
  seconds = std::chrono::seconds(n);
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
       return Tr("invalid number of jobs: \"{0}\" (1 to 1024)", {v});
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
       return Tr("invalid size: \"{0}\" (a number of bytes, or with K, M or G)", {v});
     }},
    {'l', "log", "a file",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return Tr("option {0} needs a file", {"--log"});
       o.log = v;
       return std::nullopt;
     }},
    {0, "move", "a folder",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return Tr("option {0} needs a folder", {"--move"});
       o.quarantine = v;
       o.quarantine_move = true;
       return std::nullopt;
     }},
    {0, "copy", "a folder",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return Tr("option {0} needs a folder", {"--copy"});
       o.quarantine = v;
       o.quarantine_move = false;
       return std::nullopt;
     }},
    {0, "extract", "a folder",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return Tr("option {0} needs a folder", {"--extract"});
       o.extract = v;
       return std::nullopt;
     }},
    {0, "yara", "a file",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v.empty()) return Tr("option {0} needs a file", {"--yara"});
       o.yara = v;
       return std::nullopt;
     }},
    {0, "yara-timeout", "a number of seconds",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       std::chrono::seconds seconds{0};
       if (ParseSeconds(v, seconds) && seconds.count() >= 1 && seconds.count() <= 3600) {
         o.yara_timeout = static_cast<int>(seconds.count());
         return std::nullopt;
       }
       return Tr("invalid YARA timeout: \"{0}\" (seconds, 1 to 3600)", {v});
     }},
    {0, "file-timeout", "a number of seconds",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (ParseSeconds(v, o.file_timeout)) return std::nullopt;
       return Tr("invalid file timeout: \"{0}\" (seconds, 0 to 1000000)", {v});
     }},
    {0, "quarantine-level", "danger or caution",
     [](Options& o, std::string_view v) -> std::optional<std::string> {
       if (v == "danger" || v == "caution") {
         o.quarantine_caution = v == "caution";
         return std::nullopt;
       }
       return Tr("invalid quarantine level: \"{0}\" (danger or caution)", {v});
     }},
};

Parsed UsageError(std::string error) {
  Parsed p;
  p.action = Parsed::Action::kUsageError;
  p.error = std::move(error);
  return p;
}

// The help in Korean, option for option the English text below.
constexpr const char* kKoreanUsage =
    "사용법: kestrel-scan [옵션]... 파일|폴더|-...\n"
    "\n"
    "HWP·HWPX 파일마다 정적 보안 분석 리포트(한국어, UTF-8)를 표준 출력에 씁니다.\n"
    "리포트마다 줄 바꿈 두 번이 뒤따르며, kestrel 창에 끌어다 놓았을 때와 같은 글입니다.\n"
    "\"-\"는 표준 입력에서 문서 하나를 읽습니다. 그 리포트의 경로는 \"-\"입니다.\n"
    "\n"
    "옵션:\n"
    "  -r, --recursive        폴더를 차례로 살핍니다. 경로 순서대로 문서만 검사합니다\n"
    "                         (첫 바이트가 Compound File도 ZIP도 아닌 파일은 건너뜁니다)\n"
    "  -L, --follow-symlinks  -r과 함께: 폴더를 가리키는 심볼릭 링크도 따라갑니다\n"
    "      --all-files        폴더와 파일 목록에서 문서가 아닌 파일까지 모두 검사합니다\n"
    "  -f, --file-list 파일   파일에 한 줄에 하나씩 적힌 경로도 검사합니다 (\"-\": 표준 입력).\n"
    "                         폴더 안의 파일처럼 내용으로 문서인지 가립니다\n"
    "  -0, --null             파일 목록의 경로가 줄 바꿈 대신 NUL로 끝납니다\n"
    "      --exclude 패턴     폴더에서 찾은 파일 가운데 패턴에 맞는 것을 뺍니다 (여러 번 가능)\n"
    "      --include 패턴     폴더에서 찾은 파일 가운데 패턴에 맞는 것만 검사합니다 (여러 번 "
    "가능).\n"
    "                         '/'가 없는 패턴은 이름에, 있는 패턴은 주어진 폴더 아래 경로에\n"
    "                         맞춥니다. * ? [...]와 폴더를 건너는 **\n"
    "      --max-filesize 크기  이보다 큰 파일은 검사하지 않습니다 (오류). K, M, G 단위\n"
    "      --deep             심층 분석 절을 덧붙입니다: 압축된 스트림, UTF-16 텍스트,\n"
    "                         내장 개체와 HWPX의 모든 항목, 그리고 그 판정\n"
    "      --json             파일마다 JSON 개체 하나 (JSON Lines, 스키마 kestrel-scan/1)\n"
    "      --brief            파일마다 한 줄: 경로: 위험|주의|안전|오류 와 가장 심각한 탐지 항목\n"
    "  -i, --attention-only   결과가 주의, 위험, 오류인 파일만 씁니다\n"
    "  -q, --quiet            파일마다 아무것도 쓰지 않습니다. 종료 상태로 알립니다\n"
    "      --summary          끝에 개수, 바이트 수, 걸린 시간을 표준 오류에 씁니다\n"
    "  -j, --jobs N           파일 N개를 동시에 분석합니다 (기본: 쓸 수 있는 프로세서마다 하나).\n"
    "                         N이 얼마든 출력은 같습니다\n"
    "      --file-timeout 초  이보다 오래 걸리는 파일은 포기합니다 (기본 60, 0은 제한 없음).\n"
    "                         오류로 알리고 다음 파일로 넘어갑니다\n"
    "      --no-progress      진행 줄을 보이지 않습니다 (표준 오류가 표준 출력과 다른\n"
    "                         터미널일 때만 보입니다)\n"
    "  -l, --log 파일         표준 출력에 쓰는 것과 요약을 파일 끝에도 덧붙입니다\n"
    "      --move 폴더        위험 판정을 받은 파일을 SHA-256 이름으로 폴더에 옮기고\n"
    "                         폴더/manifest.jsonl에 한 줄씩 적습니다\n"
    "      --copy 폴더        같은 일을 하되 원본을 남겨 둡니다\n"
    "      --quarantine-level danger|caution  --move/--copy가 가져갈 판정 (기본 danger)\n"
    "      --extract 폴더     (--deep과 함께) 심층 분석이 꺼낸 개체를 폴더에 <SHA-256>.bin으로\n"
    "                         쓰고 폴더/manifest.jsonl에 한 줄씩 적습니다\n"
    "      --yara 규칙        (--deep과 함께) YARA 규칙(파일, .yar/.yara 폴더, 컴파일된 규칙)을\n"
    "                         문서, 꺼낸 개체, 정규화된 스크립트에 적용합니다\n"
    "      --yara-timeout 초  개체 하나의 YARA 검사 시간 제한 (기본 5)\n"
    "  -h, --help             이 도움말을 보입니다\n"
    "  -V, --version          버전을 보입니다\n"
    "      --                 뒤의 인수를 모두 파일 이름으로 다룹니다\n"
    "\n"
    "종료 상태:\n"
    "  0   모든 파일이 안전 판정을 받았습니다\n"
    "  1   주의나 위험 판정을 받은 파일이 있습니다 (--deep이면 어느 절에서든)\n"
    "  2   주의나 위험은 없지만 분석하지 못한 파일이 있습니다. 또는 표준 출력에 쓸 수 없었습니다\n"
    "  64  파일이 주어지지 않았거나 옵션이 올바르지 않습니다\n"
    "  130, 143  중단되었습니다 (SIGINT, SIGTERM). 시작한 파일은 끝까지 분석했습니다\n";

}  // namespace

const char* UsageText(bool korean) {
  if (korean) return kKoreanUsage;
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
         "      --file-timeout SECONDS\n"
         "                         give up a file that takes longer (default 60, 0 for no\n"
         "                         limit): it is reported as an error and the run goes on\n"
         "      --no-progress      no progress line (shown only when standard error is a terminal\n"
         "                         that standard output does not share)\n"
         "  -l, --log FILE         also append what standard output gets, and the summary, to "
         "FILE\n"
         "      --move DIR         move files with the danger verdict into DIR, named by SHA-256,\n"
         "                         with a line each in DIR/manifest.jsonl\n"
         "      --copy DIR         the same, keeping the originals\n"
         "      --quarantine-level danger|caution  what --move/--copy take (default danger)\n"
         "      --extract DIR      (with --deep) write the objects the deep section lists into\n"
         "                         DIR as <sha256>.bin, with a line each in DIR/manifest.jsonl\n"
         "      --yara RULES       (with --deep) run YARA rules (a file, a folder of .yar/.yara\n"
         "                         files, or compiled rules) over the document, every object\n"
         "                         taken out and every script's normalised text\n"
         "      --yara-timeout SECONDS  the limit of one YARA scan (default 5)\n"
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
        if (stdin_seen) return UsageError(Tr("standard input (\"-\") can be read only once"));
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
        if (value) return UsageError(Tr("option {0} takes no value", {"--" + std::string(name)}));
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
            return UsageError(Tr("option {0} needs " + std::string(value_option->needs),
                                 {"--" + std::string(name)}));
          }
          value = args[++i];
        }
        if (auto error = value_option->take(o, *value)) return UsageError(std::move(*error));
        continue;
      }
      bool known = false;
      for (const Flag& f : kFlags) {
        if (f.name != name) continue;
        if (value) return UsageError(Tr("option {0} takes no value", {"--" + std::string(name)}));
        o.*f.field = f.value;
        known = true;
      }
      if (!known) return UsageError(Tr("unknown option: {0}", {"--" + std::string(name)}));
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
            return UsageError(Tr("option {0} needs " + std::string(value_option->needs),
                                 {"-" + std::string(1, c)}));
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
        return UsageError(Tr("unknown option: {0}", {shown.empty() ? arg : "-" + shown}));
      }
    }
  }
  if (o.operands.empty() && o.file_lists.empty()) return UsageError(Tr("no file given"));
  if (!o.extract.empty() && !o.deep) {
    return UsageError(Tr("option {0} needs option {1}", {"--extract", "--deep"}));
  }
  if (!o.yara.empty() && !o.deep) {
    return UsageError(Tr("option {0} needs option {1}", {"--yara", "--deep"}));
  }
  return parsed;
}

}  // namespace kestrel::cli
