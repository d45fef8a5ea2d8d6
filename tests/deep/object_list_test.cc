// The objects list: every object the pass takes out, with its path through the containers, its
// kind, its size and its SHA-256 (digests computed here over the bytes the test built).
#include <gtest/gtest.h>

#include <array>

#include "codec/sha256.h"
#include "deep/object_kind.h"
#include "deep_fixtures.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::ToBytes;

std::string Digest(const Bytes& bytes) {
  codec::Sha256 sha;
  sha.Update(bytes);
  return codec::ToHex(sha.Finish());
}

// Sets the CLSID of the root entry of a compound file built by BuildCompoundFile.
void SetRootClsid(Bytes& cfb, const std::array<std::uint8_t, 16>& clsid) {
  const std::size_t sector = std::size_t{1} << (std::size_t{cfb[30]} | std::size_t{cfb[31]} << 8);
  const std::size_t first = std::size_t{cfb[48]} | std::size_t{cfb[49]} << 8 |
                            std::size_t{cfb[50]} << 16 | std::size_t{cfb[51]} << 24;
  std::copy(clsid.begin(), clsid.end(),
            cfb.begin() + static_cast<std::ptrdiff_t>((first + 1) * sector + 80));
}

// {0003000C-0000-0000-C000-000000000046}, as a directory entry stores it.
constexpr std::array<std::uint8_t, 16> kPackageClsid = {0x0C, 0x00, 0x03, 0x00, 0, 0, 0, 0,
                                                        0xC0, 0,    0,    0,    0, 0, 0, 0x46};

struct Listed {
  std::string path, kind, detail;
  std::uint64_t size;
  std::string sha256;
  friend bool operator==(const Listed&, const Listed&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << "{" << l.path << " | " << l.kind << " | " << l.detail << " | " << l.size << " | "
               << l.sha256 << "}";
  }
};

std::vector<Listed> ListOf(const DeepResult& result) {
  std::vector<Listed> listed;
  for (const DeepObject& o : result.objects) {
    EXPECT_TRUE(o.whole) << o.path;
    listed.push_back({o.path, o.kind, o.detail, o.size, o.sha256});
  }
  return listed;
}

// document › OLE object › package › script: each level listed with its exact kind, size and digest,
// and handed to the sink with the very bytes that were digested.
TEST(ObjectList, NestedDocumentOlePackageScript) {
  const Bytes script = ToBytes("var s = new ActiveXObject('WScript.Shell'); s.Run('calc');\r\n");
  const Bytes package = testing::OlePackage("run.js", "C:\\Temp\\run.js", script);
  const Bytes comp_obj(60, 1);
  Bytes object = BuildCompoundFile({{u"",
                                     u"\x01"
                                     u"CompObj",
                                     comp_obj},
                                    {u"",
                                     u"\x01"
                                     u"Ole10Native",
                                     package}});
  SetRootClsid(object, kPackageClsid);
  const Bytes stream = testing::PrefixedCompoundFile(object);
  const Bytes document = BuildHwp({{u"BinData", u"BIN0001.OLE", stream}});

  std::vector<std::pair<std::string, std::string>> handed;
  Limits limits;
  limits.hooks.on_object = [&](const DeepObject& o, std::span<const std::uint8_t> bytes) {
    handed.emplace_back(o.path, Digest(Bytes(bytes.begin(), bytes.end())));
  };
  const DeepResult result = Deep(document, Container::kHwp, limits);
  ASSERT_FALSE(result.error);
  const std::string ole = "BIN0001.OLE";
  EXPECT_EQ(ListOf(result),
            (std::vector<Listed>{
                {ole, "compound-file", "{0003000C-0000-0000-C000-000000000046} Package",
                 stream.size(), Digest(stream)},
                {Path({ole, "CompObj"}), "data", "", comp_obj.size(), Digest(comp_obj)},
                {Path({ole, "Ole10Native", "run.js"}), "script", "JScript", script.size(),
                 Digest(script)},
            }));
  ASSERT_EQ(handed.size(), result.objects.size());
  for (std::size_t i = 0; i < handed.size(); ++i) {
    EXPECT_EQ(handed[i].first, result.objects[i].path);
    EXPECT_EQ(handed[i].second, result.objects[i].sha256);
  }
  EXPECT_EQ(result.objects_omitted, 0u);
}

// Past Limits::max_objects the objects are counted, not listed; the findings are the same.
TEST(ObjectList, BoundedAndCounted) {
  std::vector<testing::HwpPart> parts;
  for (int i = 0; i < 5; ++i) {
    parts.push_back({u"BinData",
                     u"BIN000" + std::u16string(1, static_cast<char16_t>(u'1' + i)) + u".bin",
                     Bytes(100, static_cast<std::uint8_t>(i))});
  }
  const Bytes document = BuildHwp(parts);
  Limits limits;
  limits.max_objects = 2;
  const DeepResult bounded = Deep(document, Container::kHwp, limits);
  const DeepResult all = Deep(document, Container::kHwp);
  EXPECT_EQ(bounded.objects.size(), 2u);
  EXPECT_EQ(bounded.objects_omitted, all.objects.size() - 2);
  EXPECT_EQ(Compact(bounded.findings), Compact(all.findings));
}

// An object longer than the caps is digested over what is held, and says so.
TEST(ObjectList, LongObjectIsDigestedOverWhatIsHeld) {
  Bytes big(3000, 'x');
  big[0] = 0x01;
  Limits limits;
  limits.stream_cap = 1000;
  const DeepResult result =
      Deep(BuildHwp({{u"BinData", u"BIN0001.bin", big}}), Container::kHwp, limits);
  ASSERT_EQ(result.objects.size(), 1u);
  EXPECT_FALSE(result.objects[0].whole);
  EXPECT_EQ(result.objects[0].size, 1000u);
  EXPECT_EQ(result.objects[0].sha256, Digest(Bytes(big.begin(), big.begin() + 1000)));
}

Bytes Pe(std::uint16_t machine, std::uint16_t sections, std::uint16_t characteristics) {
  Bytes pe(0x58, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  pe[0x40] = 'P';
  pe[0x41] = 'E';
  pe[0x44] = static_cast<std::uint8_t>(machine);
  pe[0x45] = static_cast<std::uint8_t>(machine >> 8);
  pe[0x46] = static_cast<std::uint8_t>(sections);
  pe[0x56] = static_cast<std::uint8_t>(characteristics);
  pe[0x57] = static_cast<std::uint8_t>(characteristics >> 8);
  return pe;
}

Bytes Elf(std::uint8_t data, std::uint16_t machine) {
  Bytes elf(64, 0);
  elf[0] = 0x7F;
  elf[1] = 'E';
  elf[2] = 'L';
  elf[3] = 'F';
  elf[4] = 2;
  elf[5] = data;
  elf[data == 2 ? 19 : 18] = static_cast<std::uint8_t>(machine);
  return elf;
}

TEST(ObjectKind, ByMagic) {
  Bytes emf(48, 0);
  emf[0] = 1;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  const auto zip_of = [](std::vector<std::pair<std::string, std::string>> entries) {
    std::vector<testing::ZipEntrySpec> specs;
    for (auto& [name, data] : entries)
      specs.push_back({.name = name, .data = ToBytes(data), .method = 0});
    return testing::WriteZip(specs).bytes;
  };
  const Bytes docx = zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w/>"}});
  const Bytes hwpx = zip_of({{"mimetype", "application/hwp+zip"}});
  const Bytes zip = zip_of({{"a.txt", "a"}});
  const struct {
    std::string name;
    Bytes bytes;
    ObjectKind kind;
  } kCases[] = {
      {"pe x86-64 dll", Pe(0x8664, 5, 0x2000), {"pe", "x86-64, 5 sections, DLL"}},
      {"pe i386", Pe(0x14C, 3, 0), {"pe", "x86, 3 sections"}},
      {"pe unknown machine", Pe(0x1234, 1, 0), {"pe", "0x1234, 1 sections"}},
      {"pe truncated", ToBytes("MZ"), {"pe", ""}},
      {"elf x86-64", Elf(1, 0x3E), {"elf", "x86-64"}},
      {"elf big-endian aarch64", Elf(2, 0xB7), {"elf", "AArch64"}},
      {"mach-o", {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0, 0, 0x01}, {"mach-o", "ARM64"}},
      {"eps binary", {0xC5, 0xD0, 0xD3, 0xC6, 0, 0}, {"eps", ""}},
      {"eps text", ToBytes("%!PS-Adobe-3.0 EPSF-3.0\n"), {"eps", ""}},
      {"postscript", ToBytes("%!PS\n/x 1 def\n"), {"postscript", ""}},
      {"png", ToBytes("\x89PNG\r\n\x1A\n...."), {"image", "PNG"}},
      {"tiff is not any MM", ToBytes("MMMM not an image"), {"text", ""}},
      {"emf", emf, {"image", "EMF"}},
      {"docx", docx, {"ooxml", "word"}},
      {"hwpx", hwpx, {"hwpx", ""}},
      {"zip", zip, {"zip", ""}},
      {"cfb without a directory",
       Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1},
       {"compound-file", ""}},
      {"text", ToBytes("hello\r\nworld\t!"), {"text", ""}},
      {"data", Bytes{0x00, 0x01, 0x02, 0xFF}, {"data", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Place place;
    place.step = "object";
    const ObjectKind kind = ObjectKindOf(place, c.bytes);
    EXPECT_EQ(kind.kind, c.kind.kind);
    EXPECT_EQ(kind.detail, c.kind.detail);
  }
}

}  // namespace
}  // namespace kestrel::deep
