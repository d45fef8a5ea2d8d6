// The walk list of the directory tree and the names of directory entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "scan/cfb_reader.h"
#include "scan/unicode_printable.h"

namespace kestrel::scan::cfb {
namespace {

constexpr std::uint32_t NS = kNoStream;

// The walk as written recursively, for comparison: visit(i) counts a step, fails when the count
// exceeds the directory's length or else when i lies outside it, and otherwise visits the left
// sibling, lists i, visits the child, then the right sibling. The step limit bounds the depth.
struct ReferenceWalk {
  std::span<const TreeLinks> links;
  std::vector<std::uint32_t> walk;
  std::uint64_t steps = 0;
  std::optional<std::string> failure;

  void Visit(std::uint32_t i) {
    ++steps;
    if (steps > links.size()) {
      failure = CfbError("traversal counter overflow", i).message();
      return;
    }
    if (i >= links.size()) {
      failure = CfbError("illegal traversal index", i).message();
      return;
    }
    if (links[i].left_sibling != NS) Visit(links[i].left_sibling);
    walk.push_back(i);
    if (links[i].child != NS) Visit(links[i].child);
    if (links[i].right_sibling != NS) Visit(links[i].right_sibling);
  }
};

std::string Describe(const Result<std::vector<std::uint32_t>>& r) {
  if (!r.ok()) return r.error().message();
  std::string s;
  for (std::uint32_t p : r.value()) s += std::to_string(p) + " ";
  return s;
}

TEST(CfbWalk, Cases) {
  struct Case {
    const char* name;
    std::vector<TreeLinks> links;  // {left, right, child}
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"root alone", {{NS, NS, NS}}, "0 "},
      {"unlinked entries are not listed", {{NS, NS, NS}, {NS, NS, NS}}, "0 "},
      {"a storage is followed by its whole subtree before its right sibling",
       {{NS, NS, 2}, {NS, NS, NS}, {1, 3, 4}, {NS, NS, NS}, {NS, 5, NS}, {NS, NS, NS}},
       "0 1 2 4 5 3 "},
      {"siblings in stored tree order, not by name",
       {{NS, NS, 2}, {NS, NS, NS}, {3, 1, NS}, {NS, NS, NS}},
       "0 3 2 1 "},
      {"position 0 with a left sibling: its subtree comes first",
       {{1, NS, NS}, {2, NS, NS}, {NS, NS, NS}},
       "2 1 0 "},
      {"an entry linked twice is listed twice",
       {{NS, NS, 1}, {NS, 2, 3}, {NS, NS, 3}, {NS, NS, NS}, {NS, NS, NS}},
       "0 1 3 2 3 "},
      {"... which takes as many slots as visits",
       {{NS, NS, 1}, {NS, 2, 3}, {NS, NS, 3}, {NS, NS, NS}},
       "cfb: traversal counter overflow; 3"},
      {"object types play no part: an unallocated slot reached by a link is listed",
       {{NS, NS, 3}, {NS, NS, NS}, {NS, NS, NS}, {NS, NS, NS}},
       "0 3 "},
      {"link to self",
       {{NS, NS, 0}, {NS, NS, NS}, {NS, NS, NS}},
       "cfb: traversal counter overflow; 0"},
      {"link to an ancestor",
       {{NS, NS, 1}, {NS, NS, 2}, {NS, 0, NS}, {NS, NS, NS}},
       "cfb: traversal counter overflow; 1"},
      {"link beyond the directory",
       {{NS, NS, 1}, {NS, 7, NS}, {NS, NS, NS}},
       "cfb: illegal traversal index; 7"},
      {"the last failure wins, and the other branches are still walked",
       {{9, NS, 1}, {NS, 8, NS}, {NS, NS, NS}, {NS, NS, NS}},
       "cfb: illegal traversal index; 8"},
      {"overflow is judged before the index",
       {{NS, NS, 1}, {NS, 100, NS}},
       "cfb: traversal counter overflow; 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(BuildWalkList(c.links)), c.expected);
  }
}

TEST(CfbWalk, MatchesTheRecursiveVisitOnRandomTrees) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 5000; ++round) {
    const auto n = std::uniform_int_distribution<std::uint32_t>(1, 12)(rng);
    std::uniform_int_distribution<std::uint32_t> link(0, 2 * n + 3);
    auto pick = [&] {
      const std::uint32_t v = link(rng);
      return v < n + 2 ? v : NS;  // about half of all links lead nowhere; some lead outside
    };
    std::vector<TreeLinks> links(n);
    for (TreeLinks& l : links) l = {pick(), pick(), pick()};
    ReferenceWalk ref;
    ref.links = links;
    ref.Visit(0);
    const Result<std::vector<std::uint32_t>> got = BuildWalkList(links);
    SCOPED_TRACE(round);
    if (ref.failure) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), *ref.failure);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), ref.walk);
    }
  }
}

TEST(CfbWalk, DeepTreesNeedNoCallStack) {
  constexpr std::uint32_t kDepth = 300'000;  // far deeper than a call stack holds
  std::vector<TreeLinks> children(kDepth);
  std::vector<TreeLinks> lefts(kDepth);
  for (std::uint32_t i = 0; i + 1 < kDepth; ++i) {
    children[i].child = i + 1;
    lefts[i].left_sibling = i + 1;
  }
  Result<std::vector<std::uint32_t>> down = BuildWalkList(children);
  ASSERT_TRUE(down.ok());
  ASSERT_EQ(down->size(), kDepth);
  EXPECT_EQ(down->front(), 0u);
  EXPECT_EQ(down->back(), kDepth - 1);
  Result<std::vector<std::uint32_t>> left = BuildWalkList(lefts);
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), kDepth);
  EXPECT_EQ(left->front(), kDepth - 1);
  EXPECT_EQ(left->back(), 0u);
  // The same chain closed into a loop fails after one step per entry.
  children.back().child = 0;
  Result<std::vector<std::uint32_t>> loop = BuildWalkList(children);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message(), "cfb: traversal counter overflow; 0");
}

std::vector<std::uint8_t> NameField(const std::u16string& units) {
  std::vector<std::uint8_t> field(64, 0);
  for (std::size_t i = 0; i < units.size() && i < 32; ++i) {
    field[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    field[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return field;
}

std::uint16_t LengthOf(const std::u16string& units) {
  return static_cast<std::uint16_t>((units.size() + 1) * 2);
}

TEST(CfbNames, Decoding) {
  struct Case {
    const char* name;
    std::u16string units;
    std::optional<std::uint16_t> length;  // default: the units plus a terminator
    std::string expected;
  };
  const std::u16string thirty_two(32, u'A');
  const std::vector<Case> cases = {
      {"plain", u"Section0", {}, "Section0"},
      {"property set prefix dropped", u"\u0005HwpSummaryInformation", {}, "HwpSummaryInformation"},
      {"OLE prefix dropped", u"\u0001Ole10Native", {}, "Ole10Native"},
      {"only the first unit is dropped",
       u"\u0005\u0005A",
       {},
       "\x05"
       "A"},
      {"a lone non-printable unit leaves nothing", u"\u0005", {}, ""},
      {"Korean", u"본문", {}, "본문"},
      {"ASCII space kept in front", u" A", {}, " A"},
      {"no-break space in front dropped", u"\u00A0A", {}, "A"},
      {"ideographic space in front dropped", u"\u3000A", {}, "A"},
      {"byte order mark in front dropped", u"\uFEFFA", {}, "A"},
      {"private use in front dropped", u"\uE000A", {}, "A"},
      {"unassigned in front dropped", u"\u0378A", {}, "A"},
      {"combining mark in front kept", u"\u0301A", {}, "\u0301A"},
      {"surrogate pair joined", u"A\U0001F600", {}, "A\U0001F600"},
      {"pair in front: its high half is dropped, the low half is alone",
       u"\U0001F600X",
       {},
       "\uFFFDX"},
      {"lone high surrogate at the end", std::u16string{u'A', 0xD83D}, {}, "A\uFFFD"},
      {"lone low surrogate inside", std::u16string{u'A', 0xDC00, u'B'}, {}, "A\uFFFDB"},
      {"halves in the wrong order", std::u16string{u'A', 0xDE00, 0xD83D}, {}, "A\uFFFD\uFFFD"},
      {"pair cut by the length", u"A\U0001F600", 6, "A\uFFFD"},
      {"length 2", u"A", 2, ""},
      {"length 3", u"A", 3, ""},
      {"length 4: one unit", u"AB", 4, "A"},
      {"odd length 9: three units", u"ABCDE", 9, "ABC"},
      {"length 0", u"AB", 0, ""},
      {"length 64: 31 units", thirty_two, 64, std::string(31, 'A')},
      {"length 66", thirty_two, 66, ""},
      {"length 0xFFFF", thirty_two, 0xFFFF, ""},
      {"nulls within the length stay", u"AB", 10, std::string("AB\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEntryName(NameField(c.units), c.length.value_or(LengthOf(c.units))),
              c.expected);
  }
}

TEST(CfbNames, PrintableCodeUnits) {
  struct Case {
    std::uint16_t unit;
    bool printable;
  };
  const Case cases[] = {
      {0x0000, false}, {0x0005, false}, {0x001F, false}, {0x0020, true},  {0x0041, true},
      {0x007E, true},  {0x007F, false}, {0x00A0, false}, {0x00A1, true},  {0x00AD, false},
      {0x0300, true},  {0x0378, false}, {0x0660, true},  {0x1680, false}, {0x2028, false},
      {0x2029, false}, {0x200B, false}, {0x3000, false}, {0x3131, true},  {0x4E00, true},
      {0x9FFF, true},  {0xAC00, true},  {0xD7A3, true},  {0xD7A4, false}, {0xD800, false},
      {0xDBFF, false}, {0xDC00, false}, {0xDFFF, false}, {0xE000, false}, {0xF8FF, false},
      {0xF900, true},  {0xFEFF, false}, {0xFFFD, true},  {0xFFFE, false}, {0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(IsPrintableCodeUnit(c.unit), c.printable);
  }
}

}  // namespace
}  // namespace kestrel::scan::cfb
