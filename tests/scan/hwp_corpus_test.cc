// The real HWP documents of the shared corpus, read by our compound-file reader and by Debian's
// python3-olefile: the same directory, the walk in depth-first link order, the same names and the
// same bytes for every stream. Skips when the corpus, Python or olefile is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scan/cfb_reader.h"
#include "scan/file.h"
#include "scan/hwp_scanner.h"
#include "support/test_files.h"

namespace kestrel::scan::cfb {
namespace {

// Prints every directory entry olefile loaded: sid, type, left, right, child, size, the name as
// UTF-8 hex and a stream's bytes as hex ("-" for none); or NOTOLE when olefile refuses the file.
constexpr const char* kDumpScript = R"(import sys
import olefile

try:
    ole = olefile.OleFileIO(sys.argv[1])
except Exception:
    print("NOTOLE")
    sys.exit(0)
paths = {}
for p in ole.listdir(streams=True, storages=True):
    paths[ole._find(p)] = p
print("OLE %d" % len(ole.direntries))
for sid, e in enumerate(ole.direntries):
    if e is None:
        continue
    data = b""
    if e.entry_type == olefile.STGTY_STREAM:
        data = ole.openstream(paths[sid]).read()
    print("%d %d %d %d %d %d %s %s" % (sid, e.entry_type, e.sid_left, e.sid_right, e.sid_child,
          e.size, e.name.encode("utf-8").hex() or "-", data.hex() or "-"))
)";

struct OleEntry {
  int type = 0;
  TreeLinks links;
  std::uint64_t size = 0;
  std::string name;
  std::vector<std::uint8_t> data;
};

struct OleDump {
  bool is_ole = false;
  std::size_t slots = 0;
  std::map<std::uint32_t, OleEntry> entries;
};

[[maybe_unused]] std::string FromHex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::optional<std::string> PythonWithOlefile() {
#ifdef _WIN32
  return std::nullopt;
#else
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c \"import olefile\" >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return std::nullopt;
#endif
}

std::optional<OleDump> DumpWithOlefile([[maybe_unused]] const std::string& python,
                                       [[maybe_unused]] const std::string& script,
                                       [[maybe_unused]] const std::filesystem::path& file) {
#ifdef _WIN32
  return std::nullopt;
#else
  const std::string command = python + " '" + script + "' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  if (pclose(pipe) != 0) return std::nullopt;
  std::istringstream in(text);
  OleDump dump;
  std::string word;
  in >> word;
  if (word == "NOTOLE") return dump;
  if (word != "OLE") return std::nullopt;
  dump.is_ole = true;
  in >> dump.slots;
  std::uint32_t sid;
  while (in >> sid) {
    OleEntry e;
    std::string name_hex, data_hex;
    in >> e.type >> e.links.left_sibling >> e.links.right_sibling >> e.links.child >> e.size >>
        name_hex >> data_hex;
    e.name = FromHex(name_hex);
    const std::string data = FromHex(data_hex);
    e.data.assign(data.begin(), data.end());
    dump.entries[sid] = std::move(e);
  }
  return dump;
#endif
}

// The depth-first visit by links (left sibling, entry, child, right sibling) over what olefile
// parsed. Real documents are shallow, so plain recursion is fine here.
void Walk(const OleDump& dump, std::uint32_t sid, std::vector<std::uint32_t>& out, int depth = 0) {
  ASSERT_LT(depth, 1000);
  auto it = dump.entries.find(sid);
  ASSERT_NE(it, dump.entries.end()) << "olefile did not load entry " << sid;
  const TreeLinks& l = it->second.links;
  if (l.left_sibling != kNoStream) Walk(dump, l.left_sibling, out, depth + 1);
  out.push_back(sid);
  if (l.child != kNoStream) Walk(dump, l.child, out, depth + 1);
  if (l.right_sibling != kNoStream) Walk(dump, l.right_sibling, out, depth + 1);
}

// olefile keeps the whole stored name; ours leaves out a first character that is not printable
// (the corpus has only control characters there, such as the 0x05 of property sets).
std::string ExpectedName(const std::string& ole_name) {
  if (!ole_name.empty() &&
      (static_cast<unsigned char>(ole_name[0]) < 0x20 || ole_name[0] == 0x7F)) {
    return ole_name.substr(1);
  }
  return ole_name;
}

TEST(HwpCorpus, SameWalkNamesAndBytesAsOlefile) {
  const std::filesystem::path corpus = testing::CorpusDir();
  if (corpus.empty() || !std::filesystem::is_directory(corpus / "hwp")) {
    GTEST_SKIP() << "corpus absent";
  }
#ifdef _WIN32
  GTEST_SKIP() << "the cross-check with python3-olefile runs on Linux only";
#endif
  const std::optional<std::string> python = PythonWithOlefile();
  if (!python) GTEST_SKIP() << "python3 with olefile absent";
  testing::TempDir temp;
  const std::string script = temp.Write("ole_dump.py", testing::ToBytes(kDumpScript));

  int compared_streams = 0;
  for (const std::filesystem::path& path : testing::FilesUnder(corpus / "hwp")) {
    SCOPED_TRACE(path.filename().string());
    const std::optional<OleDump> dump = DumpWithOlefile(*python, script, path);
    ASSERT_TRUE(dump.has_value()) << "olefile dump failed";

    Result<File> file = File::Open(path.string());
    ASSERT_TRUE(file.ok()) << file.error().message();
    Result<Reader> reader = Reader::Open(*file);
    const ScanResult scan = ScanHWP(*file);
    if (!dump->is_ole) {
      ASSERT_FALSE(reader.ok());
      EXPECT_EQ(reader.error().message().rfind("cfb: bad signature; ", 0), 0u)
          << reader.error().message();
      ASSERT_TRUE(scan.error);
      EXPECT_EQ(*scan.error, reader.error());
      continue;
    }
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_FALSE(scan.error);
    EXPECT_EQ(reader->entry_count(), dump->slots);

    std::vector<std::uint32_t> expected_walk;
    Walk(*dump, 0, expected_walk);
    ASSERT_EQ(reader->walk_list(), expected_walk);

    while (reader->Next()) {
      const std::uint32_t sid = reader->current_position();
      const OleEntry& ole = dump->entries.at(sid);
      const DirectoryEntry entry = reader->Current();
      SCOPED_TRACE(entry.name);
      EXPECT_EQ(entry.name, ExpectedName(ole.name));
      EXPECT_EQ(entry.object_type, ole.type);
      if (entry.object_type != kObjectStream || entry.stream_size < 1) continue;
      EXPECT_EQ(static_cast<std::uint64_t>(entry.stream_size), ole.size);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.stream_size));
      EXPECT_EQ(reader->Read(bytes).status, ReadStatus::kSuccess);
      EXPECT_TRUE(bytes == ole.data) << "stream bytes differ";
      ++compared_streams;
    }
  }
  EXPECT_GT(compared_streams, 50);
}

}  // namespace
}  // namespace kestrel::scan::cfb
