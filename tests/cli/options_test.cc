// The command line's grammar: one table of argument lists and what they ask for.
#include "options.h"

#include <gtest/gtest.h>

namespace kestrel::cli {
namespace {

using Action = Parsed::Action;

TEST(ParseArguments, FormsOfOptionsAndOperands) {
  struct Row {
    std::vector<std::string> args;
    Action action;
    std::string expect;  // the options that came out, or the usage error
  } rows[] = {
      {{"a.hwp"}, Action::kRun, "ops=a.hwp"},
      {{"-r", "-L", "--json", "-i", "-q", "--summary", "--no-progress", "d"},
       Action::kRun,
       "r L json i q summary noprogress ops=d"},
      {{"-rqi", "d"}, Action::kRun, "r i q ops=d"},
      {{"--deep", "--json", "a"}, Action::kRun, "deep json ops=a"},
      {{"--deep=1", "a"}, Action::kUsageError, "option --deep takes no value"},
      {{"--recursive", "--quiet", "--attention-only", "--follow-symlinks", "d"},
       Action::kRun,
       "r L i q ops=d"},
      {{"--file-timeout", "5", "a"}, Action::kRun, "timeout=5 ops=a"},
      {{"--file-timeout=0", "a"}, Action::kRun, "timeout=0 ops=a"},
      {{"a", "--file-timeout"},
       Action::kUsageError,
       "option --file-timeout needs a number of seconds"},
      {{"--file-timeout=-1", "a"},
       Action::kUsageError,
       "invalid file timeout: \"-1\" (seconds, 0 to 1000000)"},
      {{"-j4", "a"}, Action::kRun, "j=4 ops=a"},
      {{"-j", "4", "a"}, Action::kRun, "j=4 ops=a"},
      {{"-rj2", "a"}, Action::kRun, "r j=2 ops=a"},
      {{"--jobs=3", "a"}, Action::kRun, "j=3 ops=a"},
      {{"--jobs", "3", "a"}, Action::kRun, "j=3 ops=a"},
      {{"a", "-r", "b"}, Action::kRun, "r ops=a,b"},  // options after operands count too
      {{"-", "a"}, Action::kRun, "ops=-,a"},
      {{"--", "-r", "--json", "-"}, Action::kRun, "ops=-r,--json,-"},
      {{"-h"}, Action::kHelp, ""},
      {{"a", "--help", "--bogus"}, Action::kHelp, ""},
      {{"-V"}, Action::kVersion, ""},
      {{"-rV"}, Action::kVersion, ""},
      {{"--version"}, Action::kVersion, ""},
      {{}, Action::kUsageError, "no file given"},
      {{"-r"}, Action::kUsageError, "no file given"},
      {{"--bogus", "a"}, Action::kUsageError, "unknown option: --bogus"},
      {{"-x", "a"}, Action::kUsageError, "unknown option: -x"},
      {{"-rx", "a"}, Action::kUsageError, "unknown option: -x"},
      {{"--json=yes", "a"}, Action::kUsageError, "option --json takes no value"},
      {{"--help=1"}, Action::kUsageError, "option --help takes no value"},
      {{"a", "-j"}, Action::kUsageError, "option -j needs a number"},
      {{"a", "--jobs"}, Action::kUsageError, "option --jobs needs a number"},
      {{"-j0", "a"}, Action::kUsageError, "invalid number of jobs: \"0\" (1 to 1024)"},
      {{"-j", "two", "a"}, Action::kUsageError, "invalid number of jobs: \"two\" (1 to 1024)"},
      {{"--jobs=4x", "a"}, Action::kUsageError, "invalid number of jobs: \"4x\" (1 to 1024)"},
      {{"-j", "-1", "a"}, Action::kUsageError, "invalid number of jobs: \"-1\" (1 to 1024)"},
      {{"-j1025", "a"}, Action::kUsageError, "invalid number of jobs: \"1025\" (1 to 1024)"},
      {{"-", "-"}, Action::kUsageError, "standard input (\"-\") can be read only once"},
      // The options of walks, lists, limits, output and quarantine.
      {{"-f", "list.txt"}, Action::kRun, "f=list.txt ops="},
      {{"--file-list=-", "-0", "--all-files", "a"}, Action::kRun, "f=- null all ops=a"},
      {{"-f"}, Action::kUsageError, "option -f needs a file"},
      {{"a", "--file-list"}, Action::kUsageError, "option --file-list needs a file"},
      {{"--exclude", "*.bak", "--exclude=x/**", "--include", "*.hwp", "d"},
       Action::kRun,
       "ex=*.bak,x/** in=*.hwp ops=d"},
      {{"a", "--include"}, Action::kUsageError, "option --include needs a pattern"},
      {{"--max-filesize", "10M", "a"}, Action::kRun, "max=10485760 ops=a"},
      {{"--max-filesize=7", "a"}, Action::kRun, "max=7 ops=a"},
      {{"--max-filesize", "2g", "a"}, Action::kRun, "max=2147483648 ops=a"},
      {{"--max-filesize", "1.5M", "a"},
       Action::kUsageError,
       "invalid size: \"1.5M\" (a number of bytes, or with K, M or G)"},
      {{"--max-filesize=", "a"},
       Action::kUsageError,
       "invalid size: \"\" (a number of bytes, or with K, M or G)"},
      {{"--max-filesize", "99999999999999999999", "a"},
       Action::kUsageError,
       "invalid size: \"99999999999999999999\" (a number of bytes, or with K, M or G)"},
      {{"-l", "scan.log", "--brief", "a"}, Action::kRun, "log=scan.log brief ops=a"},
      {{"-lscan.log", "a"}, Action::kRun, "log=scan.log ops=a"},
      {{"--log=", "a"}, Action::kUsageError, "option --log needs a file"},
      {{"--move", "q", "a"}, Action::kRun, "move=q ops=a"},
      {{"--copy=q", "--quarantine-level", "caution", "a"}, Action::kRun, "copy=q+caution ops=a"},
      {{"--copy=", "a"}, Action::kUsageError, "option --copy needs a folder"},
      {{"--quarantine-level=all", "a"},
       Action::kUsageError,
       "invalid quarantine level: \"all\" (danger or caution)"},
      {{"--brief=1", "a"}, Action::kUsageError, "option --brief takes no value"},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const auto& a : row.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    Parsed p = ParseArguments(row.args);
    EXPECT_EQ(p.action, row.action);
    if (p.action == Action::kUsageError) {
      EXPECT_EQ(p.error, row.expect);
      continue;
    }
    if (p.action != Action::kRun) continue;
    const Options& o = p.options;
    std::string got;
    if (o.recursive) got += "r ";
    if (o.follow_symlinks) got += "L ";
    if (o.deep) got += "deep ";
    if (o.json) got += "json ";
    if (o.attention_only) got += "i ";
    if (o.quiet) got += "q ";
    if (o.summary) got += "summary ";
    if (!o.progress) got += "noprogress ";
    if (o.jobs != 0) got += "j=" + std::to_string(o.jobs) + " ";
    for (const auto& l : o.file_lists) got += "f=" + l + " ";
    if (o.null_separated) got += "null ";
    if (o.all_files) got += "all ";
    if (!o.excludes.empty()) {
      got += "ex=";
      for (std::size_t i = 0; i < o.excludes.size(); ++i) got += (i ? "," : "") + o.excludes[i];
      got += " ";
    }
    if (!o.includes.empty()) {
      got += "in=";
      for (std::size_t i = 0; i < o.includes.size(); ++i) got += (i ? "," : "") + o.includes[i];
      got += " ";
    }
    if (o.max_filesize) got += "max=" + std::to_string(*o.max_filesize) + " ";
    if (!o.log.empty()) got += "log=" + o.log + " ";
    if (o.brief) got += "brief ";
    if (!o.quarantine.empty()) {
      got += (o.quarantine_move ? "move=" : "copy=") + o.quarantine +
             (o.quarantine_caution ? "+caution " : " ");
    }
    if (o.file_timeout != report::kDefaultFileTimeout) {
      got += "timeout=" + std::to_string(o.file_timeout.count()) + " ";
    }
    got += "ops=";
    for (std::size_t i = 0; i < o.operands.size(); ++i) got += (i ? "," : "") + o.operands[i];
    EXPECT_EQ(got, row.expect);
  }
}

}  // namespace
}  // namespace kestrel::cli
