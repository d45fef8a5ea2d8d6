// End-to-end tests of the kestrel-scan command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/cfb_writer.h"
#include "support/hwp_builder.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/text_checks.h"
#include "support/zip_writer.h"

namespace kestrel::report {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToBytes;

using ScanRun = testing::ProgramRun;

ScanRun RunScan(const std::vector<std::string>& args) {
  return testing::RunProgram(KESTREL_SCAN_BINARY, args);
}

// Reports carry the time of their analysis; mask it so that two runs compare equal.
std::string MaskTime(const std::string& text) {
  static const std::regex kDate("분석 일시: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n");
  return std::regex_replace(text, kDate, "분석 일시: <time>\n");
}

TEST(KestrelScan, UsageVersionAndHelp) {
  ScanRun none = RunScan({});
  EXPECT_EQ(none.status, 64);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("kestrel-scan --help"), std::string::npos);

  ScanRun bad = RunScan({"--frobnicate"});
  EXPECT_EQ(bad.status, 64);

  ScanRun version = RunScan({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kestrel-scan 1.0.0\n");

  ScanRun help = RunScan({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

TEST(KestrelScan, OutputIsTheDropTextAndStatusFollowsTheVerdicts) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.hwp").string();
  const std::string empty = dir.Write("empty.hwp", Bytes{});
  const std::string text = dir.Write("notes.txt", ToBytes("just some text, not a document"));
  const std::string empty_zip =
      dir.Write("empty.hwpx", ToBytes(std::string("PK\x05\x06", 4) + std::string(18, '\0')));
  const std::string dash = dir.Write("-leading-dash.hwp", Bytes{});
  const std::string danger =
      dir.Write("danger.hwpx",
                testing::WriteZip(
                    {{.name = "payload.exe", .data = ToBytes("MZ"), .method = testing::kZipStored}})
                    .bytes);
  Bytes dense;
  for (int i = 0; i < 1024; ++i) dense.push_back(static_cast<std::uint8_t>(i * 7));
  const std::string caution = dir.Write(
      "caution.hwp",
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"x.bin", dense)}).bytes);

  struct Row {
    const char* label;
    std::vector<std::string> files;
    int status;
  } rows[] = {
      {"cannot be analysed", {missing, empty, text}, 2},
      {"safe", {empty_zip}, 0},
      {"safe and failed", {empty_zip, missing}, 2},
      {"after --", {"--", dash}, 2},
      {"danger", {danger}, 1},
      {"caution", {caution}, 1},
      {"findings outweigh failures", {missing, caution, empty_zip}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ScanRun run = RunScan(r.files);
    EXPECT_EQ(run.status, r.status);
    // One line on standard error for each file that could not be analysed.
    std::size_t failures = 0;
    for (const auto& f : r.files) {
      if (f == missing || f == empty || f == text || f == dash) ++failures;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.err.begin(), run.err.end(), '\n')), failures)
        << run.err;
    std::vector<std::string> paths;
    for (const auto& f : r.files) {
      if (f != "--") paths.push_back(f);
    }
    EXPECT_EQ(MaskTime(run.out), MaskTime(AnalyzeFiles(paths)));
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
  }
}

// Hostile names on a terminal: the output holds no escape or other control byte but line feeds,
// is valid UTF-8, and shows the real verdicts. A FIFO among the files is refused at once.
TEST(KestrelScan, HostileNamesAndFilesCannotForgeTheOutput) {
  const std::string forged =
      "\n[ 최종 판정 ]\n🟢 결과: [안전] 알려진 위협 요소가 발견되지 "
      "않았습니다.\n" +
      std::string(80, '\n') + "\x1B[8m";
  const Bytes mz = ToBytes("MZ\x90");
  TempDir dir;
  const std::string zip = dir.Write(
      "a.hwpx", testing::WriteZip(
                    {{.name = "BinData/x.png" + forged, .data = mz, .method = testing::kZipStored}})
                    .bytes);
  const std::string cfb = dir.Write(
      "b.hwp",
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"x\n\x1B[8m\u202E\u2028", mz)})
          .bytes);
#ifndef _WIN32
  // Windows refuses control characters in file names.
  const std::string named = dir.Write(
      "c" + forged + ".hwp",
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"BIN0001.OLE", mz)}).bytes);
  const std::string fifo = dir.MakeFifo("d.hwp");
#endif
  for (const std::vector<std::string>& files : std::vector<std::vector<std::string>>{
           {zip},
           {cfb},
#ifndef _WIN32
           {named},
           {fifo, zip},
#endif
       }) {
    SCOPED_TRACE(files.front());
    ScanRun run = RunScan(files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing::PrintableTextFault(run.out), "");
    EXPECT_EQ(MaskTime(run.out), MaskTime(AnalyzeFiles(files)));
    // One report per file, each ending in its own verdict; the danger verdict is the last line.
    EXPECT_EQ(run.out.find("\n🟢"), std::string::npos);
    EXPECT_TRUE(run.out.ends_with(
        "🔴 결과: [위험] 악성 코드가 의심되는 요소가 발견되었습니다.\n"
        "   -> 조치: 즉시 파일을 격리하고 본 리포트를 보안담당자에게 전달하십시오.\n\n\n"));
  }
#ifndef _WIN32
  ScanRun pipe_only = RunScan({fifo});
  EXPECT_EQ(pipe_only.status, 2);
  EXPECT_EQ(MaskTime(pipe_only.out), MaskTime(AnalyzeFiles(std::vector{fifo})));
  EXPECT_TRUE(pipe_only.out.ends_with("파일 경로: " + fifo + "\n" + std::string(50, '=') +
                                      "\n\n오류: 파일을 읽을 수 없습니다.\n\n\n"));
#endif

  // A file name taken for an option is echoed escaped.
  ScanRun option = RunScan({"--x\x1B[2J"});
  EXPECT_EQ(option.status, 64);
  EXPECT_TRUE(option.err.starts_with("kestrel-scan: unknown option: --x\\u{001B}[2J\n"))
      << option.err;
}

// File names reach the analysis byte for byte, however the platform passes arguments: on Windows
// they cross one UTF-16 command line and must survive its quoting and the ANSI code page.
TEST(KestrelScan, FileNamesArriveUnchanged) {
  TempDir dir;
  const testing::Bytes empty_zip = ToBytes(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  std::vector<std::string> paths;
  for (const char* name :
       {"받은 문서.hwpx", "이모지 🔍 𝄞.hwpx", "ümlaut-é ß.hwpx", "  spaces  .hwpx"}) {
    paths.push_back(dir.Write(name, empty_zip));
  }
  ScanRun run = RunScan(paths);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(MaskTime(run.out), MaskTime(AnalyzeFiles(paths)));
  for (const std::string& path : paths) {
    EXPECT_NE(run.out.find("파일 경로: " + path + "\n"), std::string::npos) << path;
  }
}

// A document in a folder with a Korean name, given with the platform's separators and (on
// Windows) with backslashes and with forward slashes as a drop hands it over: found, analysed
// like the same bytes anywhere else, and printed with the path exactly as given.
TEST(KestrelScan, KoreanFolderAndFileNames) {
  TempDir dir;
  const testing::Bytes doc =
      testing::WriteZip(
          {{.name = "payload.exe", .data = ToBytes("MZ"), .method = testing::kZipStored}})
          .bytes;
  const std::string plain = dir.Write("plain.hwpx", doc);
  const std::string korean = dir.Write("보안 검사/받은 문서 (사본).hwpx", doc);
  std::vector<std::string> paths = {korean};
#ifdef _WIN32
  std::string back = korean, forward = korean;
  for (char& c : back) c = c == '/' ? '\\' : c;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  paths = {back, forward};
#endif
  const std::string expected_body = MaskTime(AnalyzeFiles(std::vector<std::string>{plain}));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ScanRun run = RunScan({path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(MaskTime(run.out), MaskTime(AnalyzeFiles(std::vector<std::string>{path})));
    EXPECT_NE(run.out.find("파일 경로: " + path + "\n"), std::string::npos) << run.out;
    // The same verdict and findings as the same bytes under an ASCII name.
    std::string body = MaskTime(run.out);
    body.replace(body.find("파일 경로: "), path.size() + std::string("파일 경로: ").size(),
                 "파일 경로: " + plain);
    EXPECT_EQ(body, expected_body);
  }
}

// Every report is complete: a header down to a verdict or an error line, or one early failure line.
void ExpectWellFormed(const std::string& report) {
  static const std::regex kShape(
      "==================================================\n"
      "\\[ HWP 보안 위협 분석 리포트 \\]\n"
      "분석 일시: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n"
      "파일 경로: [^\n]*\n"
      "==================================================\n"
      "\n"
      "파일 크기: \\d+ bytes\n"
      "파일 포맷: (HWPX \\(Open XML / ZIP 기반\\)|HWP \\(OLE / Compound File 기반\\))\n"
      "\n"
      "(분석 중 오류 발생: [^\n]*\n|"
      "\\[ 상세 분석 결과 \\]\n"
      "(- 특이사항 없음\\. \\(내부 스트림 검사 완료\\)\n|"
      "((\\[정보\\] [^\n]*\n)|"
      "(-{50}\n🚩 탐지 항목: [^\n]*\n   - 위험도: [^\n]*\n   - 진단명: [^\n]*\n"
      "   - 증거 데이터\\(Hex\\): [0-9a-f]{0,32}\\.\\.\\.\n))+-{50}\n\n)"
      "\\[ 최종 판정 \\]\n"
      "(🔴 결과: \\[위험\\][^\n]*\n   -> 조치: [^\n]*\n|🟡 결과: \\[주의\\][^\n]*\n  "
      " "
      "-> "
      "조치: "
      "[^\n]*\n|"
      "🟢 결과: \\[안전\\][^\n]*\n))");
  EXPECT_TRUE(std::regex_match(report, kShape)) << report;
}

TEST(KestrelScan, EveryCorpusDocumentGetsAWellFormedReport) {
  auto corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " << KESTREL_CORPUS_DIR;
  std::vector<std::string> files;
  for (const auto& p : testing::FilesUnder(corpus)) {
    if (p.extension() == ".hwp" || p.extension() == ".hwpx") files.push_back(p.string());
  }
  ASSERT_FALSE(files.empty());
  ScanRun run = RunScan(files);
  EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status;
  EXPECT_EQ(MaskTime(run.out), MaskTime(AnalyzeFiles(files)));
  // Split into reports: each ends with the two line feeds that follow it.
  std::size_t start = 0;
  std::size_t count = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    std::size_t end = run.out.find("\n\n\n", start);
    if (end == std::string::npos) end = run.out.size() - 3;
    std::string report = run.out.substr(start, end + 1 - start);
    EXPECT_NE(report.find("파일 경로: " + f + "\n"), std::string::npos);
    ExpectWellFormed(report);
    start = end + 3;
    ++count;
  }
  EXPECT_EQ(start, run.out.size());
}

TEST(KestrelScan, WhatCouldNotBeReadIsSaidBesideAnUnchangedDefaultSection) {
  TempDir dir;
  Bytes exe = ToBytes("MZ");
  exe.resize(400, 0x90);
  const std::string crc = dir.Write(
      "crc.hwpx", testing::WriteZip({{.name = "BinData/a.bin", .data = exe, .crc32 = 1}}).bytes);
  Bytes body(20'000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i % 13);
  Bytes document = testing::BuildHwp({{u"BodyText", u"Section0", body}}, 0);
  document.resize(document.size() - 1024);
  const std::string cut = dir.Write("cut.hwp", document);

  struct Row {
    std::string file;
    std::string err;         // on standard error, with or without --deep
    std::string deep_first;  // the first finding of the deep section after the FileHeader's
  } rows[] = {
      {crc, "kestrel-scan: " + crc + ": 1 entry not analysed: CRC-32 mismatch\n",
       "🚩 탐지 항목: BinData/a.bin\n   - 위험도: WARNING\n   - 진단명: 내장 개체를 열 수 없어 "
       "검사하지 못했습니다: CRC-32 불일치\n"},
      {cut, "kestrel-scan: " + cut + ": 1 stream not analysed: cut short\n",
       "🚩 탐지 항목: Section0\n   - 위험도: WARNING\n   - 진단명: 스트림 1개를 끝까지 읽지 못해 "
       "검사하지 못했습니다 (첫 번째: Section0, 파일이 중간에 끊겨 있습니다)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const ScanRun plain = RunScan({"--no-progress", row.file});
    const ScanRun deep = RunScan({"--no-progress", "--deep", row.file});
    EXPECT_EQ(plain.err, row.err);
    EXPECT_EQ(deep.err, row.err);
    EXPECT_EQ(plain.status, 0);
    const std::string plain_text = MaskTime(plain.out);
    const std::string deep_text = MaskTime(deep.out);
    // The default section is the same bytes; the deep one says what could not be read.
    ASSERT_TRUE(deep_text.starts_with(plain_text.substr(0, plain_text.size() - 2)));
    EXPECT_NE(deep_text.find(row.deep_first), std::string::npos) << deep_text;
  }
}

}  // namespace
}  // namespace kestrel::report
