// End-to-end tests of kestrel-scan's options: the program is run as a user would run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "report/report.h"
#include "scan/file.h"
#include "support/cfb_writer.h"
#include "support/command.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::cli {
namespace {

using testing::Bytes;
using testing::CommandRun;
using testing::TempDir;
using testing::ToBytes;

CommandRun Scan(const std::vector<std::string>& args, const std::string& stdin_from = "</dev/null",
                const std::string& stdout_to = "") {
  return testing::RunCommand(KESTREL_SCAN_BINARY, args, stdin_from, stdout_to);
}

std::string MaskTime(const std::string& text) {
  static const std::regex kDate("분석 일시: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n");
  return std::regex_replace(text, kDate, "분석 일시: <time>\n");
}

std::string Reports(const std::vector<std::string>& paths) {
  return MaskTime(report::AnalyzeFiles(paths));
}

// A folder with one file of each verdict and kinds of failure.
struct Fixture {
  TempDir dir;
  std::string root = dir.path().string();
  std::string safe, caution, danger, empty, text, missing;
  Bytes safe_bytes = ToBytes(std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  Fixture() {
    safe = dir.Write("docs/b-safe.hwpx", safe_bytes);
    Bytes dense;
    for (int i = 0; i < 1024; ++i) dense.push_back(static_cast<std::uint8_t>(i * 7));
    caution = dir.Write(
        "docs/a-caution.hwp",
        testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"x.bin", dense)}).bytes);
    danger = dir.Write(
        "docs/sub/c-danger.hwpx",
        testing::WriteZip(
            {{.name = "payload.exe", .data = ToBytes("MZ"), .method = testing::kZipStored}})
            .bytes);
    empty = dir.Write("docs/sub/d-empty.hwp", Bytes{});
    text = dir.Write("notes.txt", ToBytes("just some text, not a document"));
    missing = root + "/missing.hwp";
  }
};

TEST(KestrelScanCli, CommandLineCases) {
  Fixture f;
  const std::string docs = f.root + "/docs";
  const std::string walked =
      Reports({f.caution, f.safe, f.danger, f.empty});  // sorted by path: a-, b-, sub/c-, sub/d-
  const std::string usage_error_tail = "\n\nusage: kestrel-scan [OPTION]... FILE|FOLDER|-...\n";
  report::LocalTime t;
  scan::MemoryFile safe_file(f.safe_bytes);
  const std::string from_stdin =
      MaskTime(report::AnalyzeOpenFileAt("-", safe_file, t).text) + "\n\n";

  struct Row {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out;  // time masked; "*" when only its start is checked (below)
    std::string err;  // exact; a prefix when it ends in "..."
    std::string stdin_from = "</dev/null";
    std::string stdout_to = "";
  } rows[] = {
      {"no operand", {}, 64, "", "kestrel-scan: no file given" + usage_error_tail + "..."},
      {"unknown long option",
       {"--bogus", f.safe},
       64,
       "",
       "kestrel-scan: unknown option: --bogus" + usage_error_tail + "..."},
      {"unknown short option",
       {"-rz", f.safe},
       64,
       "",
       "kestrel-scan: unknown option: -z" + usage_error_tail + "..."},
      {"bad job count", {"-j", "0", f.safe}, 64, "", "kestrel-scan: invalid number of jobs..."},
      {"help", {"-h"}, 0, "*usage: kestrel-scan [OPTION]", ""},
      {"version", {"-V"}, 0, "kestrel-scan 1.0.0\n", ""},
      {"long version", {"--version"}, 0, "kestrel-scan 1.0.0\n", ""},
      {"a file of each verdict",
       {f.safe, f.caution, f.danger},
       1,
       Reports({f.safe, f.caution, f.danger}),
       ""},
      {"failures name the path and the reason",
       {f.missing, f.empty, "/dev/null", docs, f.text},
       2,
       Reports({f.missing, f.empty, "/dev/null", docs, f.text}),
       "kestrel-scan: " + f.missing + ": not found\n" + "kestrel-scan: " + f.empty +
           ": empty or shorter than 2 bytes\n" + "kestrel-scan: /dev/null: not a regular file\n" +
           "kestrel-scan: " + docs + ": is a folder (use -r to scan folders)\n" +
           "kestrel-scan: " + f.text + ": cannot analyse: cfb: ..."},
      {"folder walked",
       {"-r", docs},
       1,
       walked,
       "kestrel-scan: " + f.empty + ": empty or shorter than 2 bytes\n"},
      {"folder walked on four threads",
       {"-j", "4", "--recursive", docs},
       1,
       walked,
       "kestrel-scan: " + f.empty + ": empty or shorter than 2 bytes\n"},
      {"after --", {"--", "-r"}, 2, Reports({"-r"}), "kestrel-scan: -r: not found\n"},
      {"standard input from a pipe",
       {"-"},
       0,
       from_stdin,
       "",
       "cat " + testing::ShellQuote(f.safe) + " |"},
      {"empty standard input", {"-"}, 2, "*", "kestrel-scan: -: empty or shorter than 2 bytes\n"},
      {"attention only",
       {"-i", f.safe, f.caution, f.missing, f.safe},
       1,
       Reports({f.caution, f.missing}),
       "kestrel-scan: " + f.missing + ": not found\n"},
      {"attention only, all safe", {"--attention-only", f.safe, f.safe}, 0, "", ""},
      {"quiet", {"-q", f.safe, f.missing, f.caution}, 1, "", ""},
      {"quiet and only failures", {"-q", f.missing}, 2, "", ""},
      {"summary",
       {"--summary", "-q", "-r", docs, f.missing},
       1,
       "",
       "kestrel-scan: 5 files: 1 danger, 1 caution, 1 safe, 2 errors; ..."},
      {"write error",
       {f.safe},
       2,
       "",
       "kestrel-scan: cannot write to standard output: No space left on device\n",
       "</dev/null",
       "/dev/full"},
      {"write error on two threads",
       {"-j2", f.safe, f.caution, f.safe, f.safe},
       2,
       "",
       "kestrel-scan: cannot write to standard output: No space left on device\n",
       "</dev/null",
       "/dev/full"},
      {"write error with quiet", {"-q", f.safe}, 0, "", "", "</dev/null", "/dev/full"},
      {"write error of --version",
       {"-V"},
       2,
       "",
       "kestrel-scan: cannot write to standard output: No space left on device\n",
       "</dev/null",
       "/dev/full"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    CommandRun run = Scan(r.args, r.stdin_from, r.stdout_to);
    EXPECT_EQ(run.status, r.status);
    if (r.out.starts_with("*")) {
      EXPECT_TRUE(run.out.starts_with(r.out.substr(1))) << run.out;
    } else {
      EXPECT_EQ(MaskTime(run.out), r.out);
    }
    if (r.err.ends_with("...")) {
      EXPECT_TRUE(run.err.starts_with(r.err.substr(0, r.err.size() - 3))) << run.err;
    } else {
      EXPECT_EQ(run.err, r.err);
    }
  }
}

// The report's "[ 상세 분석 결과 ]" section down to the verdict heading, rebuilt from one JSON
// object's findings in the report's own layout.
std::string FindingsSection(const nlohmann::json& findings) {
  std::string s = "[ 상세 분석 결과 ]\n";
  if (findings.empty()) return s + "- 특이사항 없음. (내부 스트림 검사 완료)\n[ 최종 판정 ]\n";
  const std::string dash(50, '-');
  for (const auto& f : findings) {
    std::string entry = f.at("entry"), level = f.at("level"), reason = f.at("reason"),
                hex = f.at("hex");
    if (level == "INFO") {
      s += "[정보] " + entry + ": " + reason + "\n";
    } else {
      s += dash + "\n🚩 탐지 항목: " + entry + "\n   - 위험도: " + level +
           "\n   - 진단명: " + reason + "\n   - 증거 데이터(Hex): " + hex + "...\n";
    }
  }
  return s + dash + "\n\n[ 최종 판정 ]\n";
}

std::vector<std::string> SplitReports(const std::string& out) {
  std::vector<std::string> reports;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find("\n\n\n", start);
    if (end == std::string::npos) break;
    reports.push_back(out.substr(start, end + 1 - start));
    start = end + 3;
  }
  return reports;
}

TEST(KestrelScanCli, JsonOfEveryCorpusDocumentParsesAndStatesTheReport) {
  auto corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " << KESTREL_CORPUS_DIR;
  CommandRun json = Scan({"--json", "-r", corpus.string()});
  CommandRun text = Scan({"-r", corpus.string()});
  std::vector<std::string> reports = SplitReports(text.out);
  std::vector<std::string> files;
  for (const auto& p : testing::FilesUnder(corpus)) files.push_back(p.string());
  ASSERT_EQ(reports.size(), files.size());

  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = json.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(json.out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), files.size());
  EXPECT_EQ(json.status, text.status);
  EXPECT_EQ(json.err, text.err);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    nlohmann::json j = nlohmann::json::parse(lines[i]);  // throws, failing the test, if invalid
    const std::string& report = reports[i];
    EXPECT_EQ(j.at("schema"), "kestrel-scan/1");
    EXPECT_EQ(j.at("path"), files[i]);
    EXPECT_EQ(j.at("size"), std::filesystem::file_size(files[i]));
    ASSERT_TRUE(j.at("sha256").is_string());
    // The corpus names carry the first 8 hex digits of the document's SHA-256.
    std::string stem = std::filesystem::path(files[i]).stem().string();
    if (files[i].ends_with(".hwp") || files[i].ends_with(".hwpx")) {
      EXPECT_EQ(j.at("sha256").get<std::string>().substr(0, 8), stem.substr(stem.size() - 8));
    }
    EXPECT_TRUE(j.at("seconds").is_number());
    const std::string verdict = j.at("verdict");
    const std::string format = j.at("format").is_null() ? "" : j.at("format").get<std::string>();
    EXPECT_NE(report.find(format == "hwpx" ? "파일 포맷: HWPX" : "파일 포맷: HWP ("),
              std::string::npos);
    if (verdict == "error") {
      EXPECT_TRUE(j.at("findings").empty());
      EXPECT_TRUE(report.ends_with(j.at("error").get<std::string>() + "\n")) << report;
      continue;
    }
    EXPECT_TRUE(j.at("error").is_null());
    EXPECT_NE(report.find(FindingsSection(j.at("findings"))), std::string::npos) << report;
    const char* verdict_line = verdict == "danger"    ? "🔴 결과: [위험]"
                               : verdict == "caution" ? "🟡 결과: [주의]"
                                                      : "🟢 결과: [안전]";
    EXPECT_NE(report.find(verdict_line), std::string::npos) << verdict;
  }
}

TEST(KestrelScanCli, JsonStatesFailuresAndFixtureFindings) {
  Fixture f;
  CommandRun run = Scan({"--json", f.danger, f.missing});
  ASSERT_EQ(run.status, 1);
  auto nl = run.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  nlohmann::json danger = nlohmann::json::parse(run.out.substr(0, nl));
  nlohmann::json missing = nlohmann::json::parse(run.out.substr(nl + 1));
  EXPECT_EQ(danger.at("verdict"), "danger");
  EXPECT_EQ(danger.at("format"), "hwpx");
  ASSERT_EQ(danger.at("findings").size(), 1u);
  EXPECT_EQ(danger.at("findings")[0].at("entry"), "payload.exe");
  EXPECT_EQ(danger.at("findings")[0].at("level"), "CRITICAL");
  EXPECT_EQ(missing.at("verdict"), "error");
  EXPECT_EQ(missing.at("error"), "오류: 파일을 읽을 수 없습니다.");
  EXPECT_EQ(missing.at("error_code"), "not-found");
  EXPECT_TRUE(danger.at("error_code").is_null());
  EXPECT_TRUE(missing.at("size").is_null());
  EXPECT_TRUE(missing.at("format").is_null());
  EXPECT_TRUE(missing.at("sha256").is_null());
  EXPECT_EQ(run.err, "kestrel-scan: " + f.missing + ": not found\n");
}

// Names are bytes: a line feed or invalid UTF-8 in a path or an entry name must not break the line
// or the JSON.
TEST(KestrelScanCli, JsonIsOneValidLinePerFileWhateverTheNames) {
  TempDir dir;
  const Bytes zip =
      testing::WriteZip(
          {{.name = "BinData/\xff\n.exe", .data = ToBytes("MZ"), .method = testing::kZipStored}})
          .bytes;
  const std::string odd = dir.Write("bad\xff\xfe name\n.hwpx", zip);
  CommandRun run = Scan({"--json", odd, odd + ".missing"});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
  std::size_t nl = run.out.find('\n');
  for (const std::string& line : {run.out.substr(0, nl), run.out.substr(nl + 1)}) {
    nlohmann::json j = nlohmann::json::parse(line);  // rejects invalid UTF-8
    EXPECT_TRUE(j.at("path").is_string());
  }
  nlohmann::json first = nlohmann::json::parse(run.out.substr(0, nl));
  ASSERT_EQ(first.at("findings").size(), 1u);
  EXPECT_TRUE(first.at("findings")[0].at("entry").is_string());
}

// --deep: the deep section after each report, its verdict in the exit status and in JSON.
TEST(KestrelScanCli, DeepSectionVerdictAndJson) {
  Fixture f;
  // A script part that the default walk does not read: safe by default, danger in the deep pass.
  const std::string script = f.dir.Write(
      "script.hwpx", testing::WriteZip({{.name = "Scripts/sourceScripts.js",
                                         .data = ToBytes("location = 'javascript:run()';"),
                                         .method = testing::kZipStored}})
                         .bytes);
  report::AnalysisOptions deep{.deep = true};
  report::LocalTime t;
  auto deep_report = [&](const std::string& path) {
    return MaskTime(report::AnalyzeFileAt(path, t, deep).text) + "\n\n";
  };

  CommandRun plain = Scan({script});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("심층"), std::string::npos);

  CommandRun run = Scan({"--deep", f.safe, script, f.missing});
  EXPECT_EQ(run.status, 1);  // the worse of the two verdicts
  EXPECT_EQ(MaskTime(run.out), deep_report(f.safe) + deep_report(script) + Reports({f.missing}));
  EXPECT_NE(run.out.find("[ 심층 판정 ]\n🔴 결과: [위험]"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "kestrel-scan: " + f.missing + ": not found\n");

  // Attention-only keeps a file whose deep verdict alone is danger.
  CommandRun attention = Scan({"--deep", "-i", f.safe, script});
  EXPECT_EQ(MaskTime(attention.out), deep_report(script));

  CommandRun json = Scan({"--deep", "--json", f.safe, script, f.missing});
  EXPECT_EQ(json.status, 1);
  std::vector<nlohmann::json> lines;
  for (std::size_t at = 0, nl; (nl = json.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(nlohmann::json::parse(json.out.substr(at, nl - at)));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("deep").at("verdict"), "safe");
  EXPECT_TRUE(lines[0].at("deep").at("error").is_null());
  EXPECT_TRUE(lines[0].at("deep").at("findings").empty());
  EXPECT_EQ(lines[1].at("verdict"), "safe");
  EXPECT_EQ(lines[1].at("deep").at("verdict"), "danger");
  ASSERT_EQ(lines[1].at("deep").at("findings").size(), 1u);
  EXPECT_EQ(lines[1].at("deep").at("findings")[0].at("entry"), "Scripts/sourceScripts.js");
  EXPECT_EQ(lines[1].at("deep").at("findings")[0].at("level"), "CRITICAL");
  EXPECT_TRUE(lines[2].at("deep").is_null());  // no verdict, no deep section
  // Without --deep there is no such member.
  CommandRun no_deep = Scan({"--json", script});
  EXPECT_FALSE(nlohmann::json::parse(no_deep.out).contains("deep"));
}

TEST(KestrelScanCli, FourJobsWriteWhatOneJobWrites) {
  auto corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " << KESTREL_CORPUS_DIR;
  // Every document twice, so that the threads have more to overtake each other with.
  std::vector<std::string> args = {"-r", corpus.string(), corpus.string()};
  for (const char* mode : {"", "--json"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> a = args;
    if (*mode != '\0') a.insert(a.begin(), mode);
    std::vector<std::string> one = a, four = a;
    one.insert(one.begin(), "-j1");
    four.insert(four.begin(), "-j4");
    CommandRun r1 = Scan(one);
    CommandRun r4 = Scan(four);
    static const std::regex kSeconds("\"seconds\":[0-9.e-]+");
    auto mask = [](const std::string& s) {
      return std::regex_replace(MaskTime(s), kSeconds, "\"seconds\":0");
    };
    EXPECT_FALSE(r1.out.empty());
    EXPECT_EQ(mask(r4.out), mask(r1.out));
    EXPECT_EQ(r4.err, r1.err);
    EXPECT_EQ(r4.status, r1.status);
  }
}

}  // namespace
}  // namespace kestrel::cli
