// Operands to inputs: folders walked in path order, links to folders only when asked, loops cut.
#include "batch/inputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.h"

namespace kestrel::batch {
namespace {

namespace fs = std::filesystem;

std::string Describe(const std::vector<Input>& inputs, const std::string& root) {
  std::string s;
  for (const Input& in : inputs) {
    std::string p = in.path;
    if (p.starts_with(root)) p = "R" + p.substr(root.size());
    s += p;
    if (in.standard_input) s += "(stdin)";
    if (!in.problem.empty()) s += "(" + in.problem + ")";
    s += " ";
  }
  return s;
}

TEST(ExpandOperands, WalksFoldersInPathOrderAndFollowsLinksOnlyWhenAsked) {
  testing::TempDir dir;
  const testing::Bytes b = testing::ToBytes("x");
  const std::string root = dir.path().string();
  dir.Write("d/b.hwp", b);
  dir.Write("d/a.hwpx", b);
  dir.Write("d/sub/z.hwp", b);
  dir.Write("d/sub.txt", b);
  dir.Write("d/empty/.keep", b);
  dir.Write("other/o.hwp", b);
  fs::create_directory_symlink(dir.path() / "other", dir.path() / "d" / "link");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "d" / "sub" / "loop");
  fs::create_symlink(dir.path() / "other" / "o.hwp", dir.path() / "d" / "file-link.hwp");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "d" / "broken");

  struct Row {
    std::vector<std::string> operands;
    bool recursive, follow;
    std::string expect;
  } rows[] = {
      {{root + "/d", "-", root + "/x.hwp"},
       false,
       false,
       "R/d(is a folder (use -r to scan folders)) -(stdin) R/x.hwp "},
      {{root + "/d"},
       true,
       false,
       "R/d/a.hwpx R/d/b.hwp R/d/broken R/d/empty/.keep R/d/file-link.hwp R/d/sub.txt "
       "R/d/sub/z.hwp "},
      // A trailing slash is not doubled.
      {{root + "/d/sub/"}, true, false, "R/d/sub/z.hwp "},
      // Links to folders are walked; the loop back to d stops at d.
      {{root + "/d"},
       true,
       true,
       "R/d/a.hwpx R/d/b.hwp R/d/broken R/d/empty/.keep R/d/file-link.hwp R/d/link/o.hwp "
       "R/d/sub.txt R/d/sub/z.hwp "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expect);
    EXPECT_EQ(Describe(ExpandOperands(r.operands, r.recursive, r.follow), root), r.expect);
  }
}

TEST(ExpandOperands, UnreadableFolderIsAFailedInput) {
  testing::TempDir dir;
  dir.Write("d/locked/x.hwp", testing::ToBytes("x"));
  fs::permissions(dir.path() / "d" / "locked", fs::perms::none);
  std::error_code ec;
  bool readable =
      fs::directory_iterator(dir.path() / "d" / "locked", ec) != fs::directory_iterator();
  if (readable) {
    fs::permissions(dir.path() / "d" / "locked", fs::perms::owner_all);
    GTEST_SKIP() << "running with rights that read any folder";
  }
  auto inputs = ExpandOperands({dir.path().string() + "/d"}, true, false);
  fs::permissions(dir.path() / "d" / "locked", fs::perms::owner_all);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].path, dir.path().string() + "/d/locked");
  EXPECT_EQ(inputs[0].problem, "cannot read folder: Permission denied");
}

}  // namespace
}  // namespace kestrel::batch
