// kestrel-scan --deep --yara: the analyst's rules see what YARA alone cannot (a raw-deflated
// stream, a packaged file, a script's text with its tricks undone); broken rules are a usage
// error; a scan past its time-out is a finding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rules/rules.h"
#include "support/command.h"
#include "support/hwp_builder.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::cli {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToBytes;

testing::CommandRun Scan(const std::vector<std::string>& args) {
  return testing::RunCommand(KESTREL_SCAN_BINARY, args);
}

std::string Rules(const TempDir& dir, std::string_view name, std::string_view text) {
  return dir.Write(name, ToBytes(text));
}

// Each rule matches one object only, and not the document as it lies on disk.
TEST(Yara, RulesSeeWhatTheDeepPassDecodes) {
  if (!rules::RuleSet::Available()) GTEST_SKIP() << "built without libyara";
  TempDir dir;
  const std::string rules = Rules(dir, "hwp.yar", R"(
rule in_deflated_stream : campaign {
  meta: description = "marker in body text" threat_level = 8
  strings: $a = "DEFLATED_ONLY_MARK" wide
  condition: $a
}
rule in_packaged_file {
  strings: $a = "PACKAGED_ONLY_MARK"
  condition: $a at 0
}
rule in_normalised_script : malicious {
  strings: $a = "SCRIPT_ONLY_MARK"
  condition: $a
}
)");
  const Bytes package = testing::OlePackage(
      "a.bin", "C:\\a.bin", ToBytes("PACKAGED_ONLY_MARK and then some harmless bytes"));
  const Bytes object = testing::BuildCompoundFile({{u"",
                                                    u"\x01"
                                                    u"Ole10Native",
                                                    package}});
  const std::string doc =
      dir.Write("doc.hwp",
                testing::BuildHwp(
                    {{u"BodyText", u"Section0",
                      testing::HwpRecord(67, 0, testing::Utf16Le(u"text DEFLATED_ONLY_MARK text"))},
                     {u"BinData", u"BIN0001.OLE", testing::PrefixedCompoundFile(object)},
                     {u"Scripts", u"DefaultJScript",
                      testing::Utf16Le(u"var m = \"SCRIPT_\" + \"ONLY_MARK\";")}}));

  const auto run = Scan({"--deep", "--json", "--yara", rules, doc});
  ASSERT_EQ(run.status, 1) << run.err;
  const nlohmann::json deep = nlohmann::json::parse(run.out).at("deep");
  std::vector<std::vector<std::string>> seen;
  for (const auto& hit : deep.at("yara")) {
    seen.push_back({hit.at("rule"), hit.at("path"), hit.at("subject"), hit.at("level")});
  }
  const std::string sep = " \u203A ";
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                      {"in_deflated_stream", "Section0", "object", "CRITICAL"},
                      {"in_packaged_file", "BIN0001.OLE" + sep + "Ole10Native" + sep + "a.bin",
                       "object", "WARNING"},
                      {"in_normalised_script", "DefaultJScript", "script-text", "CRITICAL"},
                  }))
      << deep.at("yara").dump();
  // Each is a deep finding at the object's path, in the report's words.
  bool described = false;
  for (const auto& f : deep.at("findings")) {
    if (f.at("reason") ==
        "YARA 규칙 일치: in_deflated_stream [campaign] (threat_level 8) - "
        "marker in body text") {
      described = f.at("entry") == "Section0" && f.at("level") == "CRITICAL";
    }
  }
  EXPECT_TRUE(described) << deep.at("findings").dump();

  // A folder of rule files, each in a namespace of its own, gives the same matches.
  const auto folder = Scan({"--deep", "--json", "--yara", dir.path().string(), doc});
  EXPECT_EQ(nlohmann::json::parse(folder.out).at("deep").at("yara").size(), 3u) << folder.err;
  // Without --yara, the same report has no rule finding.
  const auto plain = Scan({"--deep", doc});
  EXPECT_EQ(plain.out.find("YARA"), std::string::npos);
}

TEST(Yara, BrokenRulesAreAUsageError) {
  TempDir dir;
  const std::string doc =
      dir.Write("a.hwpx", testing::WriteZip({{.name = "a.txt", .data = ToBytes("a")}}).bytes);
  const std::string broken = Rules(
      dir, "broken.yar", "rule ok { condition: true }\nrule broken {\n  condition: $nope\n}\n");
  const auto run = Scan({"--deep", "--yara", broken, doc});
  EXPECT_EQ(run.status, 64);
  if (!rules::RuleSet::Available()) {
    EXPECT_NE(run.err.find("YARA is not available in this build"), std::string::npos) << run.err;
    return;
  }
  // libyara names the line where the rule's condition ends.
  EXPECT_EQ(run.err, "kestrel-scan: --yara: " + broken + ":4: undefined string \"$nope\"\n");
  EXPECT_EQ(Scan({"--deep", "--yara", dir.path().string() + "/missing.yar", doc}).status, 64);
  EXPECT_EQ(Scan({"--yara", broken, doc}).status, 64);  // needs --deep
}

// A rule that cannot finish in time: each scan that runs past its time-out says so.
TEST(Yara, TimeOutIsAFinding) {
  if (!rules::RuleSet::Available()) GTEST_SKIP() << "built without libyara";
  TempDir dir;
  const std::string slow = Rules(dir, "slow.yar", R"(
rule slow {
  condition: for all i in (0..filesize) : (for all j in (0..filesize) : ((uint8(i) + uint8(j)) >= 0))
}
)");
  const std::string doc = dir.Write(
      "a.hwpx",
      testing::WriteZip(
          {{.name = "BinData/big.bin", .data = Bytes(40000, 7), .method = testing::kZipStored}})
          .bytes);
  const auto run = Scan({"--deep", "--yara", slow, "--yara-timeout", "1", doc});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("🚩 탐지 항목: BinData/big.bin\n   - 위험도: WARNING\n"
                         "   - 진단명: YARA 규칙 검사가 1초 안에 끝나지 않아 중단했습니다\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace kestrel::cli
