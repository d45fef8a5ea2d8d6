// End-to-end tests of kestrel-scan's options: the program is run as a user would run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "report/display_text.h"
#include "report/report.h"
#include "scan/file.h"
#include "sha256.h"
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
  // Sorted by path: a-, b-, sub/c-; sub/d- is empty, no document, and is skipped.
  const std::string walked = Reports({f.caution, f.safe, f.danger});
  const std::string mixed = f.root + "/downloads";
  (void)f.dir.Write("downloads/report.hwpx", f.safe_bytes);
  (void)f.dir.Write("downloads/invoice.pdf", ToBytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"));
  (void)f.dir.Write("downloads/photo.png", ToBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"));
  (void)f.dir.Write("downloads/notes.txt", ToBytes("메모: 회의는 3시"));
  const std::string usage_error_tail = "\nTry 'kestrel-scan --help' for more information.\n";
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
      {"no operand", {}, 64, "", "kestrel-scan: no file given" + usage_error_tail},
      {"unknown long option",
       {"--bogus", f.safe},
       64,
       "",
       "kestrel-scan: unknown option: --bogus" + usage_error_tail},
      {"unknown short option",
       {"-rz", f.safe},
       64,
       "",
       "kestrel-scan: unknown option: -z" + usage_error_tail},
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
           "kestrel-scan: " + f.text +
           ": cannot analyse: cfb: EOF; 0 "
           "(looks like plain text)\n"},
      {"folder walked", {"-r", docs}, 1, walked, ""},
      {"a downloads folder: one document among others",
       {"-r", "--summary", mixed},
       0,
       Reports({mixed + "/report.hwpx"}),
       "kestrel-scan: 4 files: 0 danger, 0 caution, 1 safe, 0 errors, 3 skipped (not HWP/HWPX "
       "documents); ..."},
      {"folder walked on four threads", {"-j", "4", "--recursive", docs}, 1, walked, ""},
      {"folder walked, every file",
       {"-r", "--all-files", docs},
       1,
       Reports({f.caution, f.safe, f.danger, f.empty}),
       "kestrel-scan: " + f.empty + ": empty or shorter than 2 bytes\n"},
      {"exclude by name", {"-r", "--exclude", "c-*", docs}, 1, Reports({f.caution, f.safe}), ""},
      {"include by relative path",
       {"-r", "--include=sub/*.hwp*", docs},
       1,
       Reports({f.danger}),
       ""},
      {"include and exclude",
       {"-r", "--include", "*.hwpx", "--exclude", "**/c-*", docs},
       0,
       Reports({f.safe}),
       ""},
      {"file list, by content",
       {"-f", "-"},
       1,
       Reports({f.safe, f.danger}),
       "",
       "printf '%s\\n\\n%s\\r\\n%s\\n' " + testing::ShellQuote(f.safe) + " " +
           testing::ShellQuote(f.danger) + " " + testing::ShellQuote(f.text) + " |"},
      {"file list separated by NUL",
       {"-0", "--file-list=-"},
       1,
       Reports({f.caution, f.safe}),
       "",
       "printf '%s\\0%s' " + testing::ShellQuote(f.caution) + " " + testing::ShellQuote(f.safe) +
           " |"},
      {"size limit",
       {"--max-filesize", "1K", f.safe, f.caution},
       2,
       "*",
       "kestrel-scan: " + f.caution + ": larger than the size limit (1024 bytes)\n"},
      {"bad size", {"--max-filesize", "1T", f.safe}, 64, "", "kestrel-scan: invalid size: ..."},
      {"brief",
       {"--brief", f.safe, f.caution, f.danger, f.missing},
       1,
       f.safe + ": 안전\n" + f.caution +
           ": 주의 [x.bin] 알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: 8.00)\n" + f.danger +
           ": 위험 [payload.exe] 실행 파일(PE/DLL - MZ Header) 은닉 발견\n" + f.missing +
           ": 오류 (not found)\n",
       "kestrel-scan: " + f.missing + ": not found\n"},
      {"after --", {"--", "-r"}, 2, Reports({"-r"}), "kestrel-scan: -r: not found\n"},
      {"standard input from a pipe",
       {"-"},
       0,
       from_stdin,
       "",
       "cat " + testing::ShellQuote(f.safe) + " |"},
      {"empty standard input", {"-"}, 2, "*", "kestrel-scan: -: empty or shorter than 2 bytes\n"},
      {"standard input spooled in TMPDIR",
       {"-"},
       2,
       "*",
       "kestrel-scan: -: cannot create a temporary file: No such file or directory\n",
       "export TMPDIR=" + f.root + "/no-such-folder; cat " + testing::ShellQuote(f.safe) + " |"},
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
       "kestrel-scan: 5 files: 1 danger, 1 caution, 1 safe, 1 error, 1 skipped (not HWP/HWPX "
       "documents); ..."},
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
  CommandRun json = Scan({"--json", "-r", "--all-files", corpus.string()});
  CommandRun text = Scan({"-r", "--all-files", corpus.string()});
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
  // Not UTF-8: the escaped form, and the bytes themselves in base64.
  EXPECT_EQ(first.at("path"), report::DisplayText(odd));
  EXPECT_TRUE(first.contains("path_bytes"));
}

// A program can act on JSON's path: every name that is UTF-8, control and format characters
// included, comes back exactly and names a file that exists; any other name, through path_bytes.
TEST(KestrelScanCli, JsonPathsNameTheFilesOnDisk) {
  TempDir dir;
  const Bytes doc = ToBytes(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const char* names[] = {"plain.hwpx",       "tab\t.hwpx",     "line\nfeed.hwpx",
                         "esc\x1b[31m.hwpx", "rlo\u202e.hwpx", "한글 문서.hwpx",
                         "back\\slash.hwpx", "quote\".hwpx",   "latin\xe9.hwpx",
                         "cut\xed\x95.hwpx", "bom\ufeff.hwpx"};
  std::vector<std::string> paths;
  for (const char* n : names) paths.push_back(dir.Write(n, doc));
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), paths.begin(), paths.end());
  CommandRun run = Scan(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t at = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(report::DisplayText(path));
    const std::size_t nl = run.out.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    nlohmann::json j = nlohmann::json::parse(run.out.substr(at, nl - at));
    at = nl + 1;
    std::string named = j.at("path").get<std::string>();
    if (j.contains("path_bytes")) {
      // Decoded here with a table of our own: base64 is simple enough to check by hand.
      const std::string b64 = j.at("path_bytes").get<std::string>();
      const std::string alphabet =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      named.clear();
      std::uint32_t bits = 0;
      int count = 0;
      for (char c : b64) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
          count -= 8;
          named += static_cast<char>((bits >> count) & 0xFF);
        }
      }
    }
    EXPECT_EQ(named, path);
    EXPECT_TRUE(std::filesystem::exists(named));
  }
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
  EXPECT_EQ(lines[0].at("overall"), "safe");
  EXPECT_EQ(lines[1].at("overall"), "danger");
  EXPECT_EQ(lines[2].at("overall"), "error");
  // Without --deep there are no such members.
  CommandRun no_deep = Scan({"--json", script});
  EXPECT_FALSE(nlohmann::json::parse(no_deep.out).contains("deep"));
  EXPECT_FALSE(nlohmann::json::parse(no_deep.out).contains("overall"));
}

TEST(KestrelScanCli, TheExitStatusFollowsTheOverallVerdictWithDeep) {
  auto corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " << KESTREL_CORPUS_DIR;
  // The chart document: caution by default, its dense-data warning explained by the deep pass.
  const std::string chart = (corpus / "hwp" / "hwplib_test-chateu_7cba50f5.hwp").string();
  EXPECT_EQ(Scan({chart}).status, 1);
  CommandRun deep = Scan({"--deep", "--json", chart});
  EXPECT_EQ(deep.status, 0);
  const nlohmann::json line = nlohmann::json::parse(deep.out);
  EXPECT_EQ(line.at("verdict"), "caution");  // the default section as it was
  EXPECT_EQ(line.at("deep").at("verdict"), "safe");
  EXPECT_EQ(line.at("overall"), "safe");
  // Attention-only leaves it out; the brief line is the overall verdict's.
  EXPECT_EQ(Scan({"--deep", "-i", chart}).out, "");
  EXPECT_EQ(Scan({"--deep", "--brief", chart}).out, chart + ": 안전\n");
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

namespace kestrel::cli {
namespace {

// With a Korean locale every message of its own is Korean: help, errors, usage, summary.
TEST(KestrelScanCli, MessagesFollowAKoreanLocale) {
  Fixture f;
  const std::string korean = "export LC_ALL=ko_KR.UTF-8; cat /dev/null |";
  CommandRun help = Scan({"--help"}, korean);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("사용법: kestrel-scan [옵션]... 파일|폴더|-...\n")) << help.out;
  CommandRun usage = Scan({"--bogus", f.safe}, korean);
  EXPECT_EQ(usage.status, 64);
  EXPECT_EQ(usage.err,
            "kestrel-scan: 알 수 없는 옵션입니다: --bogus\n"
            "자세한 내용은 'kestrel-scan --help'를 보십시오.\n");
  CommandRun run = Scan({"--summary", f.missing, f.text}, korean);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with("kestrel-scan: " + f.missing + ": 찾을 수 없습니다\n" +
                                  "kestrel-scan: " + f.text +
                                  ": 분석할 수 없습니다: cfb: EOF; 0 (형식 추정: 일반 텍스트)\n" +
                                  "kestrel-scan: 파일 2개: 위험 0, 주의 0, 안전 0, 오류 2; "))
      << run.err;
  // The reports are the same in every locale.
  EXPECT_EQ(MaskTime(run.out), Reports({f.missing, f.text}));
  // LANG counts when LC_ALL and LC_MESSAGES are not set; another language gives English.
  CommandRun lang =
      Scan({f.missing}, "unset LC_ALL LC_MESSAGES; export LANG=ko_KR.UTF-8; cat /dev/null |");
  EXPECT_EQ(lang.err, "kestrel-scan: " + f.missing + ": 찾을 수 없습니다\n");
  CommandRun german = Scan({f.missing}, "export LC_ALL=de_DE.UTF-8; cat /dev/null |");
  EXPECT_EQ(german.err, "kestrel-scan: " + f.missing + ": not found\n");
}

// --copy and --move: danger files (caution too when asked) go into the folder under their
// SHA-256, never executable, never overwriting, each with a manifest line; no name from the
// command line or the document reaches the folder but a plain extension.
TEST(KestrelScanCli, QuarantineKeepsDangerFilesUnderTheirDigest) {
  Fixture f;
  const std::string q = f.root + "/q";
  const std::string odd =
      f.dir.Write("docs/..\\evil\xff.HWPX", ToBytes(testing::ReadText(f.danger)));
  // A path that climbs out and back in: only the digest and extension name the copy.
  const std::string climbing = f.root + "/docs/sub/../sub/c-danger.hwpx";
  CommandRun first = Scan({"--copy", q, f.safe, f.caution, f.danger, odd, climbing});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_EQ(first.err, "");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(q)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string digest = *Sha256Hex(*scan::File::Open(f.danger));
  // Both danger files hold the same bytes: one copy, the second found already there; the odd
  // name's extension ("HWPX", ASCII) is kept in lower case, its other bytes are not.
  ASSERT_EQ(names, (std::vector<std::string>{digest + ".hwpx", "manifest.jsonl"}));
  const std::string copy = q + "/" + digest + ".hwpx";
  EXPECT_EQ(testing::ReadText(copy), testing::ReadText(f.danger));
  EXPECT_EQ(std::filesystem::status(copy).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string manifest = testing::ReadText(q + "/manifest.jsonl");
  ASSERT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3) << manifest;
  // Files are analysed in parallel: the lines come in the order the copies were made.
  nlohmann::json line;
  for (std::size_t at = 0, nl; (nl = manifest.find('\n', at)) != std::string::npos; at = nl + 1) {
    nlohmann::json j = nlohmann::json::parse(manifest.substr(at, nl - at));
    if (j.at("path") == f.danger) line = j;
  }
  ASSERT_FALSE(line.is_null()) << manifest;
  EXPECT_EQ(line.at("path"), f.danger);
  EXPECT_EQ(line.at("sha256"), digest);
  EXPECT_EQ(line.at("verdict"), "danger");
  EXPECT_EQ(line.at("action"), "copied");
  EXPECT_TRUE(std::filesystem::exists(f.danger));

  // Caution files too when asked; --move removes the originals once copied.
  CommandRun moved = Scan({"--move", q, "--quarantine-level", "caution", f.caution, f.danger});
  EXPECT_EQ(moved.status, 1) << moved.err;
  EXPECT_FALSE(std::filesystem::exists(f.caution));
  EXPECT_FALSE(std::filesystem::exists(f.danger));
  EXPECT_TRUE(std::filesystem::exists(f.safe));
  EXPECT_EQ(testing::ReadText(copy), testing::ReadText(odd));  // not overwritten

  // A folder that cannot be made is an error of that file, exit 2 when nothing was found.
  CommandRun failing = Scan({"--copy", f.text + "/q", odd});
  EXPECT_EQ(failing.status, 1);
  EXPECT_TRUE(failing.err.starts_with("kestrel-scan: " + report::DisplayText(odd) +
                                      ": quarantine: cannot create the quarantine folder: "))
      << failing.err;
}

TEST(KestrelScanCli, LogGetsWhatStandardOutputGetsAndTheSummary) {
  Fixture f;
  const std::string log = f.root + "/scan.log";
  CommandRun run = Scan({"-l", log, "--summary", f.safe, f.danger});
  EXPECT_EQ(run.status, 1);
  const std::string summary = run.err.substr(run.err.rfind("kestrel-scan: 2 files"));
  EXPECT_EQ(testing::ReadText(log), run.out + summary);
  CommandRun again = Scan({"--log=" + log, "--brief", f.safe});
  EXPECT_EQ(testing::ReadText(log), run.out + summary + f.safe + ": 안전\n");
}

// SIGINT (or SIGTERM) stops the run after the file being delivered: no further file starts, the
// summary is still written and the status is 128 + the signal. The signal is sent before the run
// starts (blocked and pending across exec), so the test does not race the analysis.
TEST(KestrelScanCli, InterruptEndsTheRunWithItsCount) {
  Fixture f;
  for (const auto& [name, number] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
    SCOPED_TRACE(name);
    const std::string script =
        std::string("import os,signal,sys\n") + "s=signal.SIG" + name +
        "\nsignal.pthread_sigmask(signal.SIG_BLOCK,[s])\nos.kill(os.getpid(),s)\n"
        "os.execv(sys.argv[1],sys.argv[1:])\n";
    CommandRun run = testing::RunCommand("python3", {"-c", script, KESTREL_SCAN_BINARY, "--summary",
                                                     "-j", "8", f.safe, f.caution, f.danger});
    EXPECT_EQ(run.status, number) << run.err;
    EXPECT_EQ(MaskTime(run.out), Reports({f.safe}));
    EXPECT_TRUE(run.err.starts_with("kestrel-scan: 1 file: 0 danger, 0 caution, 1 safe, 0 errors;"))
        << run.err;
    EXPECT_TRUE(run.err.ends_with("kestrel-scan: interrupted after 1 of 3 files\n")) << run.err;
  }
}

// A reader that stops early (a pager, head) ends the run at once and quietly, with the status a
// shell shows for SIGPIPE; the Windows build gives the same (tests/windows/cli_test.sh).
TEST(KestrelScanCli, ReaderThatGoesAwayEndsTheRunQuietlyWith141) {
  Fixture f;
  for (int i = 0; i < 200; ++i) f.dir.Write("many/d" + std::to_string(i) + ".hwpx", f.safe_bytes);
  const std::string err = f.root + "/err", status = f.root + "/status";
  const std::string cmd = "(" + testing::ShellQuote(KESTREL_SCAN_BINARY) + " -r " +
                          testing::ShellQuote(f.root + "/many") + " 2>" + testing::ShellQuote(err) +
                          "; echo $? >" + testing::ShellQuote(status) + ") | head -c 10 >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testing::ReadText(status), "141\n");
  EXPECT_EQ(testing::ReadText(err), "");
}

}  // namespace
}  // namespace kestrel::cli
