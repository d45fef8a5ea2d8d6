// Writes the seed corpora of the fuzz targets, made by the test fixture writers, and from the real
// documents of CORPUS when it is given:
//   make_fuzz_seeds DIR [CORPUS]  ->  DIR/fuzz_detect, DIR/fuzz_zip, DIR/fuzz_cfb,
//                                     DIR/fuzz_analyze, DIR/fuzz_inflate, DIR/fuzz_deep,
//                                     DIR/fuzz_shell_link, DIR/fuzz_ole_package, DIR/fuzz_moniker,
//                                     DIR/fuzz_hwp_records, DIR/fuzz_hwpx_xml, DIR/fuzz_script,
//                                     DIR/fuzz_postscript, DIR/fuzz_links, DIR/fuzz_executable,
//                                     DIR/fuzz_xor_key, DIR/fuzz_record_walk, DIR/fuzz_rtf_objdata,
//                                     DIR/fuzz_ooxml_rels
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "scan/cfb_reader.h"
#include "scan/file.h"
#include "scan/hwpx_scanner.h"
#include "scan/zip_reader.h"
#include "support/cfb_writer.h"
#include "support/executable_builder.h"
#include "support/hwp_builder.h"
#include "support/office_builder.h"
#include "support/ole_objects.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

using kestrel::testing::Bytes;
using kestrel::testing::ToBytes;
namespace t = kestrel::testing;

void Save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A zlib stream at every 512 bytes of `sectors` sectors, each a stored block of "MZ..." that runs
// into one shared Deflate stream that inflates past the cap: streams that start at different
// sectors meet where it starts.
Bytes ZlibStreamsMeeting(unsigned sectors) {
  Bytes out;
  for (unsigned j = 0; j < sectors; ++j) {
    Bytes sector(512, 'A');
    const unsigned length = (sectors - j) * 512 - 7;
    sector[0] = 0x78;
    sector[1] = 0x01;
    sector[2] = 0x00;
    for (unsigned i = 0; i < 4; ++i) {
      sector[3 + i] = static_cast<std::uint8_t>((i < 2 ? length : ~length) >> (8 * (i % 2)));
    }
    sector[7] = 'M';
    sector[8] = 'Z';
    out.insert(out.end(), sector.begin(), sector.end());
  }
  const Bytes tail = t::RawDeflate(Bytes(10'485'760 + 4096, 0), 9);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Stream contents that reach every rule of the detector.
std::vector<std::pair<std::string, Bytes>> Contents() {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  return {
      {"mz", ToBytes("MZ\x90\0\x03\0\0\0")},
      {"zlib_mz", t::ZlibCompress(ToBytes("MZ this program cannot be run in DOS mode"))},
      {"png", png},
      {"zlib_png", t::ZlibCompress(png)},
      {"powershell", ToBytes("xx powershell -enc AAAA JScript")},
      {"eps", ToBytes("%!PS-Adobe-3.0 EPSF-3.0\n")},
      {"link", ToBytes("<a href=\"javascript:alert(1)\"> file://x cmd: /bin/sh")},
      {"dense", all},
      {"text", ToBytes("<hp:p><hp:t>보안 점검</hp:t></hp:p>")},
      {"zlib_streams_meeting", ZlibStreamsMeeting(3)},
  };
}

// The fuzzers read at most this much of an input (run-fuzzers.sh: -max_len).
constexpr std::size_t kMaxLen = 65536;

// A detector seed: a name-length byte, the name, and as much of the data as fits.
Bytes DetectorSeed(const std::string& name, std::span<const std::uint8_t> data) {
  const std::size_t name_length = std::min<std::size_t>(name.size(), 255);
  Bytes seed = {static_cast<std::uint8_t>(name_length)};
  seed.insert(seed.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(name_length));
  const std::size_t room = kMaxLen - seed.size();
  seed.insert(seed.end(), data.begin(),
              data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
  return seed;
}

// Seeds from real documents: whole files that fit in an input for the container fuzzers, and
// every stream or entry of every document for the detector. Returns the number of files used.
int SeedsFromDocuments(const std::filesystem::path& root, const std::filesystem::path& corpus) {
  namespace scan = kestrel::scan;
  int used = 0;
  int streams = 0;
  for (const std::filesystem::path& path : t::FilesUnder(corpus)) {
    const bool hwpx = path.extension() == ".hwpx";
    if (!hwpx && path.extension() != ".hwp") continue;
    auto file = scan::File::Open(path.string());
    if (!file) continue;
    ++used;
    const std::string label = path.stem().string();
    if (std::filesystem::file_size(path) <= kMaxLen) {
      std::ifstream in(path, std::ios::binary);
      const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Save(root / (hwpx ? "fuzz_zip" : "fuzz_cfb"), label, whole);
      Save(root / "fuzz_analyze", label, whole);
      Save(root / "fuzz_deep", label, whole);
    }
    if (hwpx) {
      auto archive = scan::ZipArchive::Open(*file);
      if (!archive) continue;
      for (const scan::ZipEntry& e : archive->entries()) {
        if (auto content = scan::ReadHwpxEntry(*archive, e)) {
          Save(root / "fuzz_detect", label + "-" + std::to_string(streams++),
               DetectorSeed(e.name, *content));
        }
      }
    } else {
      auto reader = scan::cfb::Reader::Open(*file);
      if (!reader) continue;
      while (reader->Next()) {
        const scan::cfb::DirectoryEntry entry = reader->Current();
        if (entry.object_type != scan::cfb::kObjectStream || entry.stream_size < 1) continue;
        Bytes bytes(static_cast<std::size_t>(
            std::min<std::int64_t>(entry.stream_size, static_cast<std::int64_t>(kMaxLen))));
        const scan::cfb::ReadResult got = reader->Read(bytes);
        if (got.failed()) continue;
        bytes.resize(got.count);
        Save(root / "fuzz_detect", label + "-" + std::to_string(streams++),
             DetectorSeed(entry.name, bytes));
      }
    }
  }
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR [CORPUS]\n");
    return 64;
  }
  const std::filesystem::path root = argv[1];
  if (argc == 3) {
    const int used = SeedsFromDocuments(root, argv[2]);
    std::printf("make_fuzz_seeds: seeds from %d documents of %s\n", used, argv[2]);
  }
  const auto contents = Contents();

  // Script text: a byte choosing the language and the start, then one trick each.
  {
    const std::pair<std::uint8_t, std::string_view> scripts[] = {
        {0x11,
         "function OnDocument_Open() { new ActiveXObject(String.fromCharCode(87,83)+\"cr\"+"
         "'ipt.Shell').Run(unescape('%63%6D%64')); } // \\u0057 \\x41"},
        {0x12,
         "Execute Chr(&H57) & ChrW(83) & _\n \"x\" : CreateObject(StrReverse(\"llehS.tpircSW\"))"},
        {0x03,
         "powershell -enc SQBFAFgA; I`E`X ([char]105+[char]101); [char[]](73,69) "
         "[Convert]::FromBase64String('aWV4IGNhbGM=')"},
        {0x04, "@echo off\nset a=po^we\nset \"b=rshell\"\n%a%%b% %comspec:~-7,3% !a:~1,2!"},
        {0x11, "var Documents = XHwpDocuments;\nfunction OnDocument_New()\n{\n\t//todo : \n}\n"},
    };
    int k = 0;
    for (const auto& [choice, text] : scripts) {
      Bytes seed = {choice};
      seed.insert(seed.end(), text.begin(), text.end());
      Save(root / "fuzz_script", "script" + std::to_string(k++), seed);
    }
  }

  // Detector: a name-length byte, the name, the data.
  const std::vector<std::string> names = {
      "BinData/BIN0001.jpg",   "Section0", "x.dll", "a.eps", "PrvImage.PNG",
      "Scripts/DefaultJScript"};
  int n = 0;
  for (const auto& [label, data] : contents) {
    for (const auto& name : names) {
      Bytes seed = {static_cast<std::uint8_t>(name.size())};
      seed.insert(seed.end(), name.begin(), name.end());
      seed.insert(seed.end(), data.begin(), data.end());
      Save(root / "fuzz_detect", "seed" + std::to_string(n++), seed);
    }
  }

  // ZIP packages.
  std::vector<t::ZipImage> zips;
  {
    std::vector<t::ZipEntrySpec> entries;
    entries.push_back(
        {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = t::kZipStored});
    entries.push_back({.name = "BinData/", .data = {}, .method = t::kZipStored});
    for (const auto& [label, data] : contents) {
      entries.push_back({.name = "BinData/" + label + ".png", .data = data});
    }
    entries.push_back({.name = "payload.exe", .data = contents[0].second, .method = t::kZipStored});
    zips.push_back(t::WriteZip(entries));
    zips.push_back(t::WriteZip(
        {{.name = "BinData/a.eps", .data = contents[5].second, .data_descriptor = true}},
        {.comment = "comment"}));
    zips.push_back(t::WriteZip({{.name = "BinData/big.bmp",
                                 .data = contents[7].second,
                                 .data_descriptor = true,
                                 .descriptor_signature = false,
                                 .zip64 = true}},
                               {.zip64_end = true}));
    zips.push_back(t::WriteZip({{.name = "BinData/a.jpg", .data = contents[2].second},
                                {.name = "BinData/b.jpg", .shares_local = 0}}));
    zips.push_back(t::WriteZip({}));
    // Headers on one local header that end its data at different places.
    t::ZipImage cut = t::WriteZip({{.name = "BinData/a.bin", .data = contents[5].second},
                                   {.name = "BinData/b.png", .shares_local = 0},
                                   {.name = "BinData/c.eps", .shares_local = 0}});
    for (std::size_t i = 1; i < 3; ++i) {
      const std::uint64_t at = cut.central_header_offsets[i] + 20;
      t::PutLe32(cut.bytes, at, t::GetLe32(cut.bytes, at) - static_cast<std::uint32_t>(7 * i));
    }
    zips.push_back(std::move(cut));
  }
  // Local headers nested in each other's data.
  std::vector<Bytes> nested = {
      t::WriteNestedZip({.count = 6, .kernel_content = contents[5].second, .crcs = true}),
      t::WriteNestedZip({.count = 5, .kernel_content = contents[3].second, .cuts = true}),
      t::WriteNestedZip({.count = 4, .kernel_content = contents[5].second, .extra_quoted = 3})};
  for (std::size_t i = 0; i < nested.size(); ++i) {
    Save(root / "fuzz_zip", "nested" + std::to_string(i), nested[i]);
    Save(root / "fuzz_analyze", "nested" + std::to_string(i), nested[i]);
  }
  for (std::size_t i = 0; i < zips.size(); ++i) {
    Save(root / "fuzz_zip", "zip" + std::to_string(i), zips[i].bytes);
    Save(root / "fuzz_analyze", "zip" + std::to_string(i), zips[i].bytes);
  }

  // Compound files.
  std::vector<Bytes> cfbs;
  {
    std::vector<t::CfbEntry> entries = {
        t::CfbRoot(1), t::CfbStorage(u"BinData", 3, 2),
        t::CfbStream(u"FileHeader", ToBytes("HWP Document File")),
        t::CfbStream(u"BIN0001.jpg", contents[1].second, 4),
        t::CfbStream(u"\u0005HwpSummaryInformation", contents[6].second)};
    cfbs.push_back(t::WriteCfb(entries).bytes);
    cfbs.push_back(t::WriteCfb(entries, {.sector_shift = 12, .major_version = 4}).bytes);
    Bytes big(5000, 'A');
    big[0] = 'M';
    big[1] = 'Z';
    cfbs.push_back(t::WriteCfb({t::CfbRoot(1), t::CfbStream(u"Section0", big)}).bytes);
    cfbs.push_back(t::WriteCfb({t::CfbRoot()}).bytes);
    // Streams that start at different sectors of one looping chain, with several sizes.
    std::vector<t::CfbEntry> chain = {t::CfbRoot(1),
                                      t::CfbStream(u"Chain", big, t::kCfbNoStream, 2)};
    for (std::uint32_t k = 0; k < 4; ++k) {
      t::CfbEntry e =
          t::CfbStream(u"Section" + std::u16string(1, static_cast<char16_t>(u'0' + k)), {});
      e.size = 4096 + 300 * k;
      e.right = k < 3 ? 3 + k : t::kCfbNoStream;
      chain.push_back(e);
    }
    t::CfbFile f = t::WriteCfb(chain);
    const std::uint32_t first = f.starts[1];
    f.SetFat(first + 9, first + 2);
    for (std::uint32_t k = 0; k < 4; ++k) {
      f.SetEntry32(2 + k, t::kCfbStartingSectorField, first + k);
    }
    cfbs.push_back(f.bytes);
    // Chains that run into one another: streams at sectors 5 and 6 lead back into the chain at
    // sectors 1 and 8, so that each has a head of its own on a shared tail.
    f.SetFat(first + 5, first + 1);
    f.SetFat(first + 6, first + 8);
    for (std::uint32_t k = 0; k < 4; ++k) {
      f.SetEntry32(2 + k, t::kCfbStartingSectorField, first + (k == 0 ? 0 : 4 + k));
    }
    cfbs.push_back(f.bytes);
    // Streams that start at every other sector of a zlib stream at every sector, all running
    // into one stream that inflates past the cap.
    const Bytes meeting = ZlibStreamsMeeting(8);
    std::vector<t::CfbEntry> zlib = {t::CfbRoot(1),
                                     t::CfbStream(u"Chain", meeting, t::kCfbNoStream, 2)};
    for (std::uint32_t k = 0; k < 4; ++k) {
      t::CfbEntry e = t::CfbStream(
          u"BIN000" + std::u16string(1, static_cast<char16_t>(u'1' + k)) + u".bin", {});
      e.size = meeting.size() - 1024 * k;
      e.right = k < 3 ? 3 + k : t::kCfbNoStream;
      zlib.push_back(e);
    }
    t::CfbFile z = t::WriteCfb(zlib);
    for (std::uint32_t k = 0; k < 4; ++k) {
      z.SetEntry32(2 + k, t::kCfbStartingSectorField, z.starts[1] + 2 * k);
    }
    cfbs.push_back(z.bytes);
  }
  for (std::size_t i = 0; i < cfbs.size(); ++i) {
    Save(root / "fuzz_cfb", "cfb" + std::to_string(i), cfbs[i]);
    Save(root / "fuzz_analyze", "cfb" + std::to_string(i), cfbs[i]);
  }

  // Raw Deflate streams at every level, behind the three bytes that choose the output's room and
  // the input's pieces.
  n = 0;
  Bytes mixed;
  for (const auto& [label, data] : contents) mixed.insert(mixed.end(), data.begin(), data.end());
  for (int round = 0; round < 40; ++round)
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 97);
  for (int level : {0, 1, 6, 9}) {
    for (std::uint8_t choice : {std::uint8_t{0x10}, std::uint8_t{0x23}, std::uint8_t{0xF0}}) {
      Bytes seed = {0x01, 0x00, choice};
      const Bytes deflated = t::RawDeflate(mixed, level);
      seed.insert(seed.end(), deflated.begin(), deflated.end());
      Save(root / "fuzz_inflate", "deflate" + std::to_string(n++), seed);
    }
  }

  // Documents for the deep pass: compressed and stored HWP documents with every kind of part it
  // opens, and HWPX packages with hyperlinks, scripts and embedded objects.
  {
    const Bytes exe = contents[0].second;
    const Bytes package =
        t::BuildCompoundFile({{u"",
                               u"\x01"
                               u"CompObj",
                               Bytes(40, 1)},
                              {u"",
                               u"\x01"
                               u"Ole10Native",
                               t::OlePackage("payload.exe", "C:\\t\\payload.exe", exe)}});
    const Bytes ooxml = t::BuildCompoundFile(
        {{u"", u"Package", t::WriteZip({{.name = "word/x.bin", .data = exe}}).bytes}});
    const Bytes inner = t::BuildCompoundFile({{u"", u"Inner", package}});
    const Bytes section = t::HyperlinkSection(u"javascript\\:alert(1);1;0;0;", u"link");
    const Bytes script = t::Utf16Le(u"// JScript powershell vbscript:x");
    const std::vector<t::HwpPart> parts = {
        {u"", u"DocInfo", t::Utf16Le(u"file://a")},
        {u"BodyText", u"Section0", section},
        {u"BinData", u"BIN0001.OLE", t::PrefixedCompoundFile(package)},
        {u"BinData", u"BIN0002.OLE", t::PrefixedCompoundFile(ooxml)},
        {u"BinData", u"BIN0003.OLE", t::PrefixedCompoundFile(inner)},
        {u"BinData", u"BIN0004.eps", contents[5].second},
        {u"Scripts", u"DefaultJScript", script}};
    const std::uint32_t properties[] = {0, 1, 3, 5, 0x11};
    n = 0;
    for (std::uint32_t p : properties) {
      Save(root / "fuzz_deep", "hwp" + std::to_string(n++), t::BuildHwp(parts, p));
    }
    const std::string xml =
        "<hs:sec><hp:p><hp:run><hp:ctrl><hp:fieldBegin type=\"HYPERLINK\"><hp:parameters>"
        "<hp:stringParam name=\"Command\">cmd\\:calc&amp;x;1;0</hp:stringParam></hp:parameters>"
        "</hp:fieldBegin></hp:ctrl><hp:t>a&#54620;</hp:t><hp:ctrl><hp:fieldEnd/></hp:ctrl>"
        "</hp:run></hp:p></hs:sec>";
    Bytes utf16_xml = {0xFF, 0xFE};
    const Bytes xml16 = t::Utf16Le(u"<p>javascript:x</p>");
    utf16_xml.insert(utf16_xml.end(), xml16.begin(), xml16.end());
    // The record walks and the markup reader on their own.
    Bytes records = section;
    const Bytes bin_data = t::HwpRecord(0x12, 0, {0x22, 0x00, 0x01, 0x00});
    records.insert(records.end(), bin_data.begin(), bin_data.end());
    Save(root / "fuzz_hwp_records", "section0", records);
    Save(root / "fuzz_hwp_records", "nested",
         t::HyperlinkSection(u"http\\://a;1;0;0;", u"shown", u"before", u"after"));
    Save(root / "fuzz_hwpx_xml", "section0", ToBytes(xml));
    Save(root / "fuzz_hwpx_xml", "entities",
         ToBytes("<hp:fieldBegin type=\"HYPERLINK\"><hp:stringParam name=\"Command\">&#x66;&amp;"
                 "&&lt</hp:stringParam></hp:fieldBegin><hp:t>&#54620;&gt;</hp:t><hp:fieldEnd/>"));
    Save(root / "fuzz_deep", "hwpx0",
         t::WriteZip({{.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
                      {.name = "Contents/section0.xml", .data = ToBytes(xml)},
                      {.name = "Contents/section1.xml", .data = utf16_xml},
                      {.name = "Scripts/sourceScripts.js", .data = script},
                      {.name = "BinData/ole1.ole", .data = package},
                      {.name = "BinData/ole2.ole", .data = ooxml, .method = 0}})
             .bytes);
    // The same package, shortcut and linked object in the documents and in the parsers' seeds.
    const Bytes link = t::ShellLinkFile({.id_list = {"C:\\", "Windows", "System32", "cmd.exe"},
                                         .local_base_path = "C:\\Windows\\",
                                         .network_name = "\\\\host\\share",
                                         .path_suffix = "System32\\cmd.exe",
                                         .name = "n",
                                         .relative_path = "..\\cmd.exe",
                                         .working_dir = "C:\\",
                                         .arguments = "/c https://x",
                                         .icon_location = "i",
                                         .environment_target = "%COMSPEC%"});
    const Bytes ansi_link =
        t::ShellLinkFile({.relative_path = "\xB9\xAE.lnk", .arguments = "a", .unicode = false});
    const Bytes ole_link = t::OleLinkStream(
        t::FileMoniker("a.doc", u"a.doc"),
        t::CompositeMoniker({t::FileMoniker("\\\\h\\s\\a.doc"), t::UrlMoniker(u"http://x/a")}));
    const t::OlePackageFields fields{.label = "\xBA\xB8.pdf.exe",
                                     .source_path = "C:\\a.exe",
                                     .temp_path = "C:\\T\\a.exe",
                                     .data = link,
                                     .utf16_names = true,
                                     .label16 = u"a.lnk",
                                     .temp_path16 = u"C:\\T\\a.lnk",
                                     .source_path16 = u"a.lnk"};
    Save(root / "fuzz_shell_link", "link", link);
    Save(root / "fuzz_shell_link", "ansi", ansi_link);
    Save(root / "fuzz_moniker", "link", ole_link);
    Save(root / "fuzz_ole_package", "package", t::OlePackage(fields));
    Save(root / "fuzz_ole_package", "ole1", t::Ole1Object("Package", t::OlePackageNative(fields)));
    Save(root / "fuzz_deep", "objects",
         t::BuildHwp({{u"BinData", u"BIN0001.OLE",
                       t::PrefixedCompoundFile(t::BuildCompoundFile({{u"",
                                                                      u"\x01"
                                                                      u"Ole10Native",
                                                                      t::OlePackage(fields)},
                                                                     {u"",
                                                                      u"\x01"
                                                                      u"Ole",
                                                                      ole_link}}))}}));

    // The link readers' own inputs: body text records and markup, as fuzz_links reads them.
    Bytes deeper = t::HyperlinkSection(u"\\\\evil@SSL\\x.lnk;1", u"cell");
    for (std::size_t i = 0; i + 4 <= deeper.size();) {
      const std::uint32_t size = (std::uint32_t{deeper[i + 2]} >> 4) | std::uint32_t{deeper[i + 3]}
                                                                           << 4;
      deeper[i + 1] = static_cast<std::uint8_t>(deeper[i + 1] + (2u << 2));  // two levels deeper
      i += 4 + size;
    }
    Bytes link_records = section;
    link_records.insert(link_records.end(), deeper.begin(), deeper.end());
    Save(root / "fuzz_links", "records", link_records);
    Save(root / "fuzz_links", "section", ToBytes(xml));
    Save(root / "fuzz_links", "markup",
         ToBytes("<opf:item href=\"\\\\h\\a.png\" isEmbeded=\"0\"/>"
                 "<hp:pic href=\"http://a.b;1;0;0;\"/><CHAR>powershell</CHAR>"
                 "<hp:fieldBegin type=\"HYPERLINK\"><hp:fieldBegin/>&#x41;&&lt;"));
    Save(root / "fuzz_links", "utf16", utf16_xml);
    Save(root / "fuzz_links", "target", ToBytes("\"C:\\x\\cmd.exe\" /c %41.js. "));
    // The indicator searches: text with every kind, and a relationships part (even first byte).
    Save(root / "fuzz_indicators", "text",
         ToBytes("\x01 http://198.51.100.7/a.hta \\\\h.example@SSL\\DavWWWRoot\\x a@b.example "
                 "mailto:c@d.example 10.0.0.1 C:\\x\\y.exe ftp://[::1]:21/p"));
    Save(root / "fuzz_indicators", "rels",
         ToBytes("<Relationships><Relationship Id=\"r\" Target=\"http://x.example/?a=1&amp;b\" "
                 "TargetMode=\"External\"/></Relationships>"));
  }

  // PostScript programs (the first byte picks the object's name): drawings, an image fed by
  // currentfile, a font with its eexec part, and the shapes of exploits, all inert text.
  {
    using namespace std::string_literals;
    const std::string programs[] = {
        "\x00%!PS-Adobe-3.0 EPSF-3.0\n/b { newpath 0 0 moveto 9 9 lineto stroke } bind def\n"
        "gsave 0.5 setgray b grestore /Helvetica findfont 12 scalefont setfont (a\\(b\\)) show\n"s,
        "\x00%!PS\n/picstr 2 string def 2 2 8 [2 0 0 2 0 0] {currentfile picstr readhexstring pop}"
        " image\nffee0011\nshowpage\n"s,
        "\x01/FontName /F def /FontType 1 def currentfile eexec\n0a1b2c3d4e5f\n0000 cleartomark\n"s,
        "\x00%!PS\n<2878292064656c65746566696c65> cvx exec\n"s,
        "\x00%!PS\n<~87cURD]i,\"Ebo80~> cvx exec\n"s,
        "\x00%!PS\ncurrentfile /ASCIIHexDecode filter cvx exec\n2878292064656c65746566696c65>\n"s,
        "\x00%!PS\n/s <62327e6a2f2e262f3e2f2c232629> def 0 1 s length 1 sub { s exch 2 copy get "
        "16#4a xor put } for s cvx exec\n"s,
        "\x00%!PS\n/s save def [1 2 3] { pop s restore } forall systemdict /a get aload .eqproc\n"s,
        "\x02newpath 0 0 moveto (%pipe%x) (r) file\n"s,
        "\x03\xC5\xD0\xD3\xC6\x1e\x00\x00\x00\x0a\x00\x00\x00"s + std::string(16, '\0') +
            "\xff\xff%!PS\nstroke"s,
    };
    n = 0;
    for (const std::string& p : programs) {
      Save(root / "fuzz_postscript", "ps" + std::to_string(n++), ToBytes(p));
    }
  }
  // Executable headers, encoded ones, and HWP record streams, for their own parsers.
  {
    const Bytes pe = t::MinimalPe();
    const Bytes pe64 = t::MinimalPe({.machine = 0x8664, .wide = true});
    const Bytes filler = contents[2].second;
    const std::uint8_t key4[] = {0x11, 0x22, 0x33, 0x44};
    const std::uint8_t key1[] = {0x5A};
    const Bytes executables[] = {pe,
                                 t::Around(filler, pe64),
                                 t::MinimalPe({.length = 0x300}),
                                 t::MinimalElf(true, false),
                                 t::Around(filler, t::MinimalElf(false, true, 8)),
                                 t::MinimalMachO(true, false),
                                 t::MinimalMachO(false, true, 18),
                                 t::FatMachO(t::MinimalMachO(true, false, 0x0100000C), 0x0100000C)};
    n = 0;
    for (const Bytes& b : executables)
      Save(root / "fuzz_executable", "exe" + std::to_string(n++), b);
    const Bytes encoded[] = {t::XorEncode(pe, key1), t::Around(filler, t::AddEncode(pe64, 0x33)),
                             t::RolEncode(pe, 3), t::Around(filler, t::XorEncode(pe, key4))};
    n = 0;
    for (const Bytes& b : encoded) Save(root / "fuzz_xor_key", "encoded" + std::to_string(n++), b);
    const Bytes section = t::HyperlinkSection(u"https\\://example.com/;1;0;0;", u"a");
    const Bytes records[] = {section, t::Around(t::HwpRecord(0x43, 0, Bytes(5000, 0x41)), section),
                             t::Around(section, t::HwpRecord(0x47, 3, Bytes(8, 0))),
                             t::HwpRecord(0x42, 0, Bytes(4096, 0))};
    n = 0;
    for (const Bytes& b : records)
      Save(root / "fuzz_record_walk", "records" + std::to_string(n++), b);
  }
  {
    // RTF objects padded every way, holding OLE1 objects of each kind.
    const Bytes payload = t::Ole1PackagePayload("a.js", "C:\\a.js", ToBytes("WScript.Echo(1)"));
    const Bytes equation = t::CompoundFileWithClsid(
        {t::CfbRoot(1), t::CfbStream(u"Equation Native", Bytes(30, 1))}, 0, t::kEquationClsid);
    const std::vector<Bytes> objects = {
        t::Ole1Embedded("Package", payload), t::Ole1Embedded("Equation.3", equation),
        t::Ole1Linked("Word.Document.8", "\\\\h\\s\\a.doc"), ToBytes("not an object")};
    int k = 0;
    for (int padding = 0; padding <= static_cast<int>(t::HexPadding::kEverything); ++padding) {
      std::vector<t::RtfObjectSpec> specs;
      for (const Bytes& object : objects) {
        specs.push_back({"Package", object, static_cast<t::HexPadding>(padding), padding % 2 == 0});
      }
      const Bytes rtf = t::RtfDocument(specs);
      Save(root / "fuzz_rtf_objdata", "rtf" + std::to_string(k++), rtf);
      if (padding == 0) {
        Save(root / "fuzz_deep", "hwpx_rtf",
             t::WriteZip({{.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
                          {.name = "BinData/a.rtf", .data = rtf}})
                 .bytes);
      }
    }
    for (const Bytes& object : objects) {
      Save(root / "fuzz_rtf_objdata", "ole1-" + std::to_string(k++), object);
    }
    // Relationship parts, and a document that holds them.
    const std::vector<std::string> rels = {
        t::RelsXml({{"attachedTemplate", "http://a/t.dotm", true},
                    {"hyperlink", "https://a/?x=1&amp;y=&#x32;", true},
                    {"styles", "styles.xml", false}}),
        "<r:Relationships><r:Relationship TargetMode = 'External' Target='\\\\h\\s' "
        "Type='http://purl.oclc.org/ooxml/officeDocument/relationships/frame' Id='x'/>",
        "<Relationship Type=\"t/oleObject\" Target=\"&#104;ttp://a\" "
        "TargetMode=\"External\"/><Relat"};
    k = 0;
    for (const std::string& xml : rels) {
      Save(root / "fuzz_ooxml_rels", "rels" + std::to_string(k++), ToBytes(xml));
    }
    Save(root / "fuzz_deep", "hwpx_docx",
         t::WriteZip({{.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0},
                      {.name = "BinData/a.docx",
                       .data = t::Docx({{"word/_rels/settings.xml.rels", ToBytes(rels[0])},
                                        {"word/vbaProject.bin", equation}})}})
             .bytes);
  }
  return 0;
}
