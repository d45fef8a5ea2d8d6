// kestrel-scan --deep --extract: the objects of the deep section written out, named by their
// digests, with a manifest; hostile names stay out of the file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "codec/sha256.h"
#include "report/display_text.h"
#include "support/command.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::ToBytes;

testing::CommandRun Scan(const std::vector<std::string>& args) {
  return testing::RunCommand(KESTREL_SCAN_BINARY, args);
}

std::string Digest(const Bytes& bytes) {
  codec::Sha256 sha;
  sha.Update(bytes);
  return codec::ToHex(sha.Finish());
}

std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
  }
  return lines;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(Extract, ObjectsByDigestWithManifest) {
  TempDir dir;
  // Names that would climb out of the folder, or carry a control character, if they were used.
  const std::string hostile = "../../up\x1b[2J.exe";
  const Bytes payload = ToBytes("MZ this is no program, only its first bytes");
  const Bytes text = ToBytes("plain words\n");
  const Bytes inner = testing::WriteZip({{.name = "/tmp/abs.txt", .data = text}}).bytes;
  const std::string doc = dir.Write(
      "doc.hwpx", testing::WriteZip(
                      {{.name = hostile, .data = payload},
                       {.name = "BinData/inner.zip", .data = inner, .method = testing::kZipStored}})
                      .bytes);
  const fs::path out = dir.path() / "new" / "out";  // made, with its parent
  const std::set<std::string> before = Names(dir.path());

  const auto run = Scan({"--deep", "--json", "--extract", out.string(), doc});
  ASSERT_EQ(run.status, 1) << run.err;  // the hidden executable
  EXPECT_EQ(run.err, "");
  const nlohmann::json objects = nlohmann::json::parse(run.out).at("deep").at("objects");

  // Every listed object, its file named by the digest of the very bytes the document holds.
  const std::vector<std::pair<std::string, Bytes>> want = {
      {hostile, payload}, {"BinData/inner.zip", inner}, {"/tmp/abs.txt", text}};
  ASSERT_EQ(objects.size(), want.size()) << objects.dump();
  std::set<std::string> files = {"manifest.jsonl"};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    const std::string digest = Digest(want[i].second);
    EXPECT_EQ(objects[i].at("sha256"), digest);
    EXPECT_EQ(objects[i].at("name"), want[i].first);
    const fs::path file = out / (digest + ".bin");
    EXPECT_EQ(testing::ReadText(file.string()),
              std::string(want[i].second.begin(), want[i].second.end()));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    files.insert(digest + ".bin");
  }
  EXPECT_EQ(Names(out), files);
  // Nothing was written beside the folder asked for.
  std::set<std::string> after = Names(dir.path());
  after.erase("new");
  EXPECT_EQ(after, before);

  const std::vector<nlohmann::json> manifest =
      Lines(testing::ReadText((out / "manifest.jsonl").string()));
  ASSERT_EQ(manifest.size(), want.size());
  EXPECT_EQ(manifest[0].at("document"), doc);
  EXPECT_EQ(manifest[0].at("name"), report::DisplayText(hostile));  // escaped
  EXPECT_EQ(manifest[0].at("kind"), "pe");
  EXPECT_EQ(manifest[2].at("path"), std::string("BinData/inner.zip \u203A /tmp/abs.txt"));
  EXPECT_EQ(manifest[2].at("size"), text.size());

  // A second run overwrites nothing: a file of that name stays as it is; the manifest grows.
  const fs::path first = out / (Digest(payload) + ".bin");
  fs::permissions(first, fs::perms::owner_all);
  {
    std::FILE* f = std::fopen(first.string().c_str(), "wb");
    std::fputs("kept", f);
    std::fclose(f);
  }
  const auto again = Scan({"--deep", "--extract", out.string(), doc});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(testing::ReadText(first.string()), "kept");
  EXPECT_EQ(Lines(testing::ReadText((out / "manifest.jsonl").string())).size(), 2 * want.size());
}

TEST(Extract, FailuresAndUsage) {
  TempDir dir;
  const std::string doc = dir.Write(
      "safe.hwpx", testing::WriteZip({{.name = "Contents/a.txt", .data = ToBytes("words")}}).bytes);
  const std::string file = dir.Write("a-file", ToBytes("x"));

  // A folder that cannot be made: an error with its reason and exit 2; the report is unchanged.
  const auto failed = Scan({"--deep", "--extract", file + "/sub", doc});
  const auto plain = Scan({"--deep", doc});
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(failed.status, 2);
  EXPECT_TRUE(failed.err.starts_with("kestrel-scan: " + doc +
                                     ": extract: cannot create the extraction folder: "))
      << failed.err;
  EXPECT_EQ(failed.out.substr(failed.out.find("파일 경로")),
            plain.out.substr(plain.out.find("파일 경로")));

  const auto usage = Scan({"--extract", dir.path().string(), doc});
  EXPECT_EQ(usage.status, 64);
  EXPECT_NE(usage.err.find("--extract"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace kestrel::cli
