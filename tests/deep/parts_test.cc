// The deep pass's parsers on their own: hyperlink fields in HWP records and HWPX markup, OLE
// packages, and the cutting of texts that go into findings.
#include <gtest/gtest.h>

#include "deep/hyperlinks.h"
#include "deep/ole_package.h"
#include "deep/texts.h"
#include "support/hwp_builder.h"

namespace kestrel::deep {
namespace {

using testing::Bytes;
using testing::HwpRecord;
using testing::Utf16Le;

// Reduces links to target and text, in the order found, so that a whole list can be compared and
// printed by gtest.
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<Hyperlink>& links) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : links) out.emplace_back(l.target, l.text);
  return out;
}

std::vector<Hyperlink> HwpHyperlinks(std::span<const std::uint8_t> section) {
  std::vector<Hyperlink> links;
  const std::size_t count =
      deep::HwpHyperlinks(section, [&](const Hyperlink& l) { links.push_back(l); });
  EXPECT_EQ(count, links.size());
  return links;
}

std::vector<Hyperlink> HwpxHyperlinks(std::string_view xml) {
  std::vector<Hyperlink> links;
  const std::size_t count =
      deep::HwpxHyperlinks(xml, [&](const Hyperlink& l) { links.push_back(l); });
  EXPECT_EQ(count, links.size());
  return links;
}

TEST(CommandTarget, UnescapesAndDropsTheParameters) {
  // A backslash makes the next character literal, and the first semicolon without one ends the
  // target: javascript\:a\;b;1 gives javascript:a;b. A backslash at the very end has nothing to
  // escape and stays. A command that starts with a semicolon has an empty target.
  const std::pair<const char*, const char*> cases[] = {
      {"http\\://a.b/c;1;0;0;", "http://a.b/c"},
      {"javascript\\:a\\;b;1", "javascript:a;b"},
      {"c\\\\d", "c\\d"},
      {"trailing\\", "trailing\\"},
      {";", ""},
  };
  for (const auto& [command, target] : cases) EXPECT_EQ(CommandTarget(command), target) << command;
}

TEST(HwpHyperlinks, PairsEachFieldWithItsParagraphsText) {
  // Two links in one paragraph, another in a paragraph nested inside a control of the first
  // (a table cell), and a record with the extended size.
  Bytes section = testing::HyperlinkSection(u"cmd\\:a;1", u"first");
  const Bytes nested = testing::HyperlinkSection(u"cmd\\:b;1", u"cell");
  // Walks the records by their 4-byte little-endian headers: tag in the low 10 bits, level in the
  // next 10, size in the top 12. It does not handle the extended size form, so the nested section
  // has to stay short.
  for (std::size_t i = 0; i + 4 <= nested.size();) {
    // Re-level the nested paragraph two levels down: each record header's level field.
    std::uint32_t header = std::uint32_t{nested[i]} | std::uint32_t{nested[i + 1]} << 8 |
                           std::uint32_t{nested[i + 2]} << 16 | std::uint32_t{nested[i + 3]} << 24;
    const std::uint32_t size = header >> 20;
    // Adds 2 to the level field at bit 10. The levels here are small, so nothing carries into the
    // size above it.
    header += 2u << 10;
    Bytes record = {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                    static_cast<std::uint8_t>(header >> 16),
                    static_cast<std::uint8_t>(header >> 24)};
    record.insert(record.end(), nested.begin() + static_cast<std::ptrdiff_t>(i + 4),
                  nested.begin() + static_cast<std::ptrdiff_t>(i + 4 + size));
    section.insert(section.end(), record.begin(), record.end());
    i += 4 + size;
  }
  // 5,008 UTF-16 units take 10,016 bytes, more than the 4,095 a 12-bit size can state, which
  // forces the extended size form.
  std::u16string long_command = u"file\\://";
  long_command += std::u16string(5000, u'x');
  const Bytes big = testing::HyperlinkSection(long_command, u"big");
  section.insert(section.end(), big.begin(), big.end());
  const auto links = HwpHyperlinks(section);
  // Asserted because the lines below index the list.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(Pairs(links)[0], std::make_pair(std::string("cmd:a"), std::string("first")));
  EXPECT_EQ(Pairs(links)[1], std::make_pair(std::string("cmd:b"), std::string("cell")));
  // The parser returns the target whole; shortening is left to HyperlinkReason.
  EXPECT_EQ(links[2].target, "file://" + std::string(5000, 'x'));
  EXPECT_EQ(links[2].text, "big");
}

TEST(HwpHyperlinks, CutOffRecordsEndTheWalk) {
  const Bytes section = testing::HyperlinkSection(u"cmd\\:a;1", u"shown");
  // Goes up to one byte short of the section, so losing just the last byte must already lose the
  // link. A parser that took a record with too little data would read past the span or report half
  // a command.
  for (std::size_t cut = 0; cut < section.size(); ++cut) {
    const auto links = HwpHyperlinks(std::span(section).first(cut));
    // The link is there only once its control record is whole.
    EXPECT_TRUE(links.empty()) << cut;
  }
  EXPECT_EQ(HwpHyperlinks(section).size(), 1u);
  // Another field (a ctrl id other than '%hlk') in the text: its text is no link's.
  Bytes other = HwpRecord(0x43, 1,
                          Utf16Le(u"\x03"
                                  u"abcdef\x03"
                                  u"zz\x04"
                                  u"000000\x04"));
  // The text record has a field start and a field end, eight UTF-16 units each, around "zz".
  // Without a hyperlink control to go with them, the marks alone must not produce a link.
  EXPECT_TRUE(HwpHyperlinks(other).empty());
}

TEST(HwpxHyperlinks, ReadsFieldsTolerantly) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::pair<std::string, std::string>> links;
  };
  // A field end closes the innermost open field, so in the nested case "2" still counts as text of
  // the outer link, and the inner command "b" does not replace "a". A command is taken when its
  // element closes: the input cut inside that closing tag yields a link with an empty target. An
  // unknown entity such as &bogus; stays as written.
  const Case cases[] = {
      {"runs split by other elements",
       R"(<p><fieldBegin type="HYPERLINK"><parameters><stringParam name="Command">cmd\:x;1</stringParam></parameters></fieldBegin><t>a</t><tab/><t>b<lineBreak/>c</t><fieldEnd/><t>after</t></p>)",
       {{"cmd:x", "abc"}}},
      {"another prefix, single quotes, attributes in another order",
       R"(<x:fieldBegin name='' type='HYPERLINK' id='3'><x:stringParam name='Command'>vbscript\:y</x:stringParam></x:fieldBegin><x:t>z</x:t><x:fieldEnd beginIDRef='3'/>)",
       {{"vbscript:y", "z"}}},
      {"a field of another type inside a hyperlink",
       R"(<fieldBegin type="HYPERLINK"><stringParam name="Command">a</stringParam></fieldBegin><t>1</t><fieldBegin type="CLICK_HERE"><stringParam name="Command">b</stringParam></fieldBegin><t>2</t><fieldEnd/><t>3</t><fieldEnd/>)",
       {{"a", "123"}}},
      {"a parameter of another name is no command",
       R"(<fieldBegin type="HYPERLINK"><stringParam name="Path">cmd:x</stringParam></fieldBegin><t>t</t><fieldEnd/>)",
       {{"", "t"}}},
      {"no field end: taken at the end of the part",
       R"(<fieldBegin type="HYPERLINK"><stringParam name="Command">&#106;avascript\:q</stringParam></fieldBegin><t>&amp;&#x41;&bogus;</t>)",
       {{"javascript:q", "&A&bogus;"}}},
      {"subtype is not type",
       R"(<fieldBegin subtype="HYPERLINK"><stringParam name="Command">cmd:x</stringParam></fieldBegin><fieldEnd/>)",
       {}},
      {"cut inside a tag",
       R"(<fieldBegin type="HYPERLINK"><stringParam name="Command">cmd:x</stringPa)",
       {{"", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pairs(HwpxHyperlinks(c.xml)), c.links);
  }
}

TEST(OlePackage, ReadsThePackagedFileOrNothing) {
  const Bytes data = {1, 2, 3};
  const Bytes package = testing::OlePackage("label.exe", "C:\\dir\\source.exe", data);
  const auto parsed = ParseOlePackage(package);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "label.exe");
  EXPECT_EQ(Bytes(parsed->data.begin(), parsed->data.end()), data);
  EXPECT_EQ(ParseOlePackage(testing::OlePackage("", "C:\\dir\\source.exe", data))->name,
            "source.exe");
  EXPECT_EQ(ParseOlePackage(testing::OlePackage("", "noslash", data))->name, "noslash");
  // Cut before the data size field: nothing; inside the data: the bytes that are there.
  const std::size_t data_at = package.size() - data.size();
  for (std::size_t cut = 0; cut < package.size(); ++cut) {
    const auto cut_package = ParseOlePackage(std::span(package).first(cut));
    if (cut < data_at) {
      EXPECT_FALSE(cut_package) << cut;
    } else {
      ASSERT_TRUE(cut_package) << cut;
      EXPECT_TRUE(cut_package->cut_short);
      EXPECT_EQ(cut_package->data.size(), cut - data_at);
      EXPECT_EQ(cut_package->declared_size, data.size());
    }
  }
  // A Paintbrush object's Ole10Native (its size, then a bitmap) is no package.
  Bytes paintbrush = {0x40, 0, 0, 0,    'B', 'M', 0x40, 0,    0, 0, 0,
                      0,    0, 0, 0x36, 0,   0,   0,    0x28, 0, 0, 0};
  paintbrush.resize(0x44, 0xFF);
  EXPECT_FALSE(ParseOlePackage(paintbrush));
}

TEST(Texts, CutsByCharactersAndMarksTheCut) {
  // The limit counts characters, not bytes: a text of exactly that length stays unmarked, and two
  // Hangul syllables count as 2 although they take six bytes.
  EXPECT_EQ(CutText("abc", 3), "abc");
  EXPECT_EQ(CutText("abcd", 3), "abc\u2026");
  EXPECT_EQ(CutText("한글입니다", 2), "한글\u2026");
  EXPECT_EQ(CutText("a\xE2\x82", 2), "a\xE2\u2026");  // a cut-off sequence counts byte by byte
  // The target is cut at 200 characters, with "cmd:" counted among them, which leaves 196 of the
  // "x". The shown text is cut at 100. Each cut gets its own ellipsis.
  const std::string reason =
      HyperlinkReason("cmd:", "cmd:" + std::string(300, 'x'), std::string(150, 'y'));
  EXPECT_EQ(reason, "위험한 하이퍼링크 대상 발견 (cmd:): cmd:" + std::string(196, 'x') +
                        "\u2026, 표시 텍스트: \"" + std::string(100, 'y') + "\u2026\"");
  // 256 shifted left by 20 is 268,435,456 bytes; the result is the bare number, without a unit.
  EXPECT_EQ(MiB(std::uint64_t{256} << 20), "256");
}

}  // namespace
}  // namespace kestrel::deep
