// Executables anywhere in an object, and the record structure of HWP streams: each technique
// built into a document gives its exact deep finding, and leaves the default report as it was;
// look-alikes and ordinary content give no WARNING or CRITICAL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "deep/analysers.h"
#include "deep/hwp_records.h"
#include "deep_fixtures.h"
#include "support/cfb_writer.h"
#include "support/executable_builder.h"
#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::deep {
namespace {

using testing::Around;
using testing::BuildCompoundFile;
using testing::BuildHwp;
using testing::Bytes;
using testing::HwpRecord;
using testing::MinimalPe;
using testing::ToBytes;

constexpr std::string_view kCompressed = "HWP 5.0.3.0 문서 (압축)";
constexpr std::string_view kPlain = "HWP 5.0.3.0 문서 (속성 없음)";

std::string Found(std::uint64_t offset, std::string_view format, std::string_view machine) {
  return "오프셋 " + std::to_string(offset) + "에 실행 파일(" + std::string(format) + ", " +
         std::string(machine) +
         ")이 들어 있습니다: 문서에 실행 파일이 들어 있을 까닭이 없으니 악성 코드를 떨어뜨리려는 "
         "것일 수 있습니다";
}
std::string Encoded(std::uint64_t offset, std::string_view key, std::string_view machine) {
  return "오프셋 " + std::to_string(offset) + "에 " + std::string(key) +
         "로 인코딩해 숨긴 실행 파일(PE, " + std::string(machine) +
         ")이 있습니다: 검사를 피하려고 실행 파일을 감추는 수법입니다";
}
std::string Truncated(std::uint64_t offset, std::uint64_t declared, std::uint64_t held) {
  return "잘린 실행 파일: 나머지는 다른 곳에 있을 수 있습니다 (오프셋 " + std::to_string(offset) +
         "의 PE 헤더가 밝힌 " + std::to_string(declared) + "바이트 중 " + std::to_string(held) +
         "바이트만 있습니다)";
}

Bytes Filler(std::size_t n, std::uint32_t seed = 7) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

Bytes Hwpx(std::vector<testing::ZipEntrySpec> more) {
  std::vector<testing::ZipEntrySpec> entries = {
      {.name = "mimetype", .data = ToBytes("application/hwp+zip"), .method = 0}};
  entries.insert(entries.end(), more.begin(), more.end());
  return testing::WriteZip(entries).bytes;
}

Bytes Packaged(std::string_view label, const Bytes& data) {
  return testing::PrefixedCompoundFile(
      BuildCompoundFile({{u"",
                          u"\x01"
                          u"Ole10Native",
                          testing::OlePackage(label, "C:\\tmp\\x", data)}}));
}

struct Row {
  std::string name;
  Bytes bytes;
  Container container;
  std::vector<Seen> deep;
  std::vector<Seen> by_default;
};

std::vector<Row> Rows() {
  const Bytes pe = MinimalPe();
  const Bytes pe64 = MinimalPe({.machine = 0x8664, .wide = true});
  const std::array<std::uint8_t, 4> key4 = {0x11, 0x22, 0x33, 0x44};
  const std::array<std::uint8_t, 16> key16 = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                                              0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
  const std::array<std::uint8_t, 1> key1 = {0x5A};
  std::vector<Row> rows;
  rows.push_back({"a PE32 after other bytes in a BinData item, inflated",
                  BuildHwp({{u"BinData", u"BIN0001.bin", Around(Filler(0x123), pe)}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", std::string(kCompressed)},
                   {"BIN0001.bin", "CRITICAL", Found(0x123, "PE", "x86")}},
                  {}});
  rows.push_back({"a PE32+ in a BinData item of an uncompressed document",
                  BuildHwp({{u"BinData", u"BIN0001.bin", Around(Bytes(7, 0), pe64)}}, 0),
                  Container::kHwp,
                  {{"FileHeader", "INFO", std::string(kPlain)},
                   {"BIN0001.bin", "CRITICAL", Found(7, "PE", "x86-64")}},
                  {}});
  rows.push_back({"a PE in DocOptions/_LinkDoc, a stream the default walk does not name",
                  BuildHwp({{u"DocOptions", u"_LinkDoc", Around(Filler(16), pe)}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", std::string(kCompressed)},
                   {"_LinkDoc", "CRITICAL", Found(16, "PE", "x86")}},
                  {}});
  rows.push_back(
      {"a stored item of a compressed document is judged as stored",
       BuildCompoundFile({{u"", u"FileHeader", testing::HwpFileHeader(0x05000300, 1)},
                          {u"BinData", u"BIN0002.dat", Around(ToBytes("GIF89a"), pe64)}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {"BIN0002.dat", "CRITICAL", Found(6, "PE", "x86-64")}},
       {}});
  rows.push_back(
      {"two executables in one item, each found once",
       BuildHwp({{u"BinData", u"BIN0004.bin",
                  Around(Filler(30), pe, Around(Filler(17), testing::MinimalElf(true, false)))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {"BIN0004.bin", "CRITICAL", Found(30, "PE", "x86")},
        {"BIN0004.bin", "CRITICAL", Found(30 + pe.size() + 17, "ELF", "x86-64")}},
       {}});
  rows.push_back(
      {"an ELF (64-bit, little-endian) in an HWPX BinData entry",
       Hwpx({{.name = "BinData/image1.png",
              .data = Around(ToBytes("\x89PNG\r\n\x1a\n"), testing::MinimalElf(true, false))}}),
       Container::kHwpx,
       {{"BinData/image1.png", "CRITICAL", Found(8, "ELF", "x86-64")}},
       {}});
  rows.push_back(
      {"an ELF (32-bit, big-endian) in an OLE package's file",
       BuildHwp({{u"BinData", u"BIN0003.OLE",
                  Packaged("a.dat", Around(Filler(40), testing::MinimalElf(false, true, 8)))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {Path({"BIN0003.OLE", "Ole10Native", "a.dat"}), "CRITICAL", Found(40, "ELF", "MIPS")}},
       {}});
  rows.push_back({"Mach-O headers, thin in either byte order and fat, in HWPX parts",
                  Hwpx({{.name = "Contents/a.bin",
                         .data = Around(Filler(3), testing::MinimalMachO(true, false))},
                        {.name = "Contents/b.bin",
                         .data = Around(Filler(5), testing::MinimalMachO(false, true, 18))},
                        {.name = "Contents/c.bin",
                         .data = Around(Filler(9), testing::FatMachO(testing::MinimalMachO(
                                                                         true, false, 0x0100000C),
                                                                     0x0100000C))}}),
                  Container::kHwpx,
                  {{"Contents/a.bin", "CRITICAL", Found(3, "Mach-O", "x86-64")},
                   {"Contents/b.bin", "CRITICAL", Found(5, "Mach-O", "PowerPC")},
                   {"Contents/c.bin", "CRITICAL", Found(9, "Mach-O 유니버설", "ARM64")}},
                  {}});
  rows.push_back(
      {"a PE under one-byte XOR, ADD and ROL keys",
       BuildHwp({{u"BinData", u"BIN0001.bin", Around(Filler(64), testing::XorEncode(pe, key1))},
                 {u"BinData", u"BIN0002.bin", Around(Filler(1), testing::AddEncode(pe64, 0x33))},
                 {u"BinData", u"BIN0003.bin", testing::RolEncode(pe, 3)}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {"BIN0001.bin", "CRITICAL", Encoded(64, "1바이트 XOR 키 0x5a", "x86")},
        {"BIN0002.bin", "CRITICAL", Encoded(1, "1바이트 ADD 키 0x33", "x86-64")},
        {"BIN0003.bin", "CRITICAL", Encoded(0, "ROL 3비트", "x86")}},
       {}});
  // The 16-byte key runs from the item's start, so from the PE's start it applies rotated.
  rows.push_back(
      {"a PE under repeating XOR keys of 4 and 16 bytes",
       BuildHwp(
           {{u"BinData", u"BIN0001.bin", Around(Filler(10), testing::XorEncode(pe, key4))},
            {u"BinData", u"BIN0002.bin", testing::XorEncode(Around(Bytes(13, 0), pe64), key16)}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {"BIN0001.bin", "CRITICAL", Encoded(10, "4바이트 반복 XOR 키 11 22 33 44", "x86")},
        {"BIN0002.bin", "CRITICAL",
         Encoded(13, "16바이트 반복 XOR 키 7e 8f 90 a1 b2 c3 d4 e5 f6 07 18 29 3a 4b 5c 6d",
                 "x86-64")}},
       {}});
  rows.push_back({"PE headers that declare more than their item holds",
                  BuildHwp({{u"BinData", u"BIN0001.bin", MinimalPe({.length = 0x300})},
                            {u"BinData", u"BIN0002.bin",
                             Around(Filler(100), MinimalPe({.size_of_headers = 0x1000}))}}),
                  Container::kHwp,
                  {{"FileHeader", "INFO", std::string(kCompressed)},
                   {"BIN0001.bin", "CRITICAL", std::string(kHiddenExecutable)},
                   {"BIN0001.bin", "WARNING", Truncated(0, 0x400, 0x300)},
                   {"BIN0002.bin", "CRITICAL", Found(100, "PE", "x86")},
                   {"BIN0002.bin", "WARNING", Truncated(100, 0x1000, 0x400)}},
                  {}});

  // Record structure: a paragraph of plain text, then what departs from it.
  const Bytes section = Around(HwpRecord(0x42, 0, Bytes(24, 0)),
                               HwpRecord(0x43, 1, testing::Utf16Le(u"Plain text.\r")));
  rows.push_back(
      {"records: a level two deeper, and a record whose size runs past the stream",
       BuildHwp({{u"BodyText", u"Section0", Around(section, HwpRecord(0x47, 3, Bytes(8, 0)))},
                 {u"", u"DocInfo",
                  Around(HwpRecord(0x10, 0, Bytes(26, 0)), {0x12, 0x00, 0x00, 0x10, 1, 2})}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {"Section0", "WARNING",
         RecordReason("오프셋 " + std::to_string(section.size()) +
                      ", 태그 0x047: 앞 레코드보다 두 단계 이상 깊은 레코드입니다")},
        {"DocInfo", "WARNING",
         RecordReason("오프셋 30, 태그 0x012: 레코드 크기가 스트림 끝을 넘습니다")}},
       {}});
  rows.push_back(
      {"records: a paragraph header of 4 KiB, and bytes after the last record",
       BuildHwp({{u"BodyText", u"Section1",
                  Around(HwpRecord(0x42, 0, Bytes(4096, 0)), Around(section, {0, 0}))}},
                0),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kPlain)},
        {"Section1", "WARNING",
         RecordReason(
             "오프셋 0, 태그 0x042: 고정 구조 레코드의 크기가 형식과 크게 다릅니다, 이상 2곳")}},
       {}});
  rows.push_back(
      {"an HWP document inside an object: inflated, its records walked",
       BuildHwp({{u"BinData", u"BIN0001.OLE",
                  testing::PrefixedCompoundFile(BuildHwp(
                      {{u"BodyText", u"Section0", Around(section, HwpRecord(0x47, 3, Bytes(8, 0)))},
                       {u"BinData", u"BIN0001.bin", Around(Filler(5), pe)}}))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {Path({"BIN0001.OLE", "FileHeader"}), "INFO", std::string(kCompressed)},
        {Path({"BIN0001.OLE", "Section0"}), "WARNING",
         RecordReason("오프셋 " + std::to_string(section.size()) +
                      ", 태그 0x047: 앞 레코드보다 두 단계 이상 깊은 레코드입니다")},
        {Path({"BIN0001.OLE", "BIN0001.bin"}), "CRITICAL", Found(5, "PE", "x86")}},
       {}});
  rows.push_back(
      {"an uncompressed HWP document inside an object: its stored items judged by the cascade",
       BuildHwp({{u"BinData", u"BIN0002.OLE",
                  testing::PrefixedCompoundFile(
                      BuildHwp({{u"BinData", u"BIN0001.exe", Executable()}}, 0))}}),
       Container::kHwp,
       {{"FileHeader", "INFO", std::string(kCompressed)},
        {Path({"BIN0002.OLE", "FileHeader"}), "INFO", std::string(kPlain)},
        {Path({"BIN0002.OLE", "BIN0001.exe"}), "CRITICAL", std::string(kHiddenExecutable)}},
       {}});
  return rows;
}

TEST(Executables, EachTechniqueGivesItsFindingAndLeavesTheDefaultReport) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const DeepResult result = Deep(row.bytes, row.container);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_THAT(Compact(result.findings), ::testing::ElementsAreArray(row.deep));
    EXPECT_THAT(Default(row.bytes, row.container), ::testing::ElementsAreArray(row.by_default));
  }
}

// Runs the table of object checks over `bytes` as one whole object.
std::vector<Seen> Checked(const Bytes& bytes, bool records) {
  Context context{Limits{}};
  Place place;
  place.path = place.step = "x";
  place.hwp_records = records;
  RunAnalysers(context, Object{place, bytes, bytes.size(), true});
  return Compact(context.findings);
}

TEST(Executables, LookAlikesAndOrdinaryContentStayQuiet) {
  const Bytes pe = MinimalPe();
  Bytes unknown_machine = pe;
  unknown_machine[0x84] = 0x34;  // COFF machine 0x1234
  Bytes bad_optional = pe;
  bad_optional[0x98] = 0x07;  // optional header magic 0x107
  Bytes elf = testing::MinimalElf(true, false);
  elf[52] = 60;  // e_ehsize of neither class
  // Under a key, and with neither optional header nor sections declared: its bad magic must be
  // read all the same.
  Bytes bare = pe;
  bare[0x86] = bare[0x94] = 0;  // NumberOfSections, SizeOfOptionalHeader
  bare[0x98] = 0x07;
  const std::array<std::uint8_t, 1> key = {0x5A};
  const Bytes bare_encoded = testing::XorEncode(bare, key);
  Bytes macho = testing::MinimalMachO(true, false);
  macho[20] = 32;  // sizeofcmds larger than its one command
  Bytes pixels;
  for (int i = 0; i < 20000; ++i) {
    const std::array<std::uint8_t, 3> rgb = {0x10, static_cast<std::uint8_t>(i / 700), 0xC0};
    pixels.insert(pixels.end(), rgb.begin(), rgb.end());
  }
  Bytes rgba;
  for (int i = 0; i < 20000; ++i) {
    const std::array<std::uint8_t, 4> px = {'M', 'Z', static_cast<std::uint8_t>(i / 97), 0xFF};
    rgba.insert(rgba.end(), px.begin(), px.end());
  }
  const std::string prose =
      "A PE file starts with MZ; e_lfanew at 0x3C points at the PE\\0\\0 signature. MZ PE MZ PE";
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"random bytes", Filler(1 << 20)},
      {"compressed data", testing::ZlibCompress(Filler(1 << 18, 3))},
      {"text about MZ and PE", ToBytes(prose + std::string(4000, ' ') + prose)},
      {"the same text as UTF-16LE", testing::Utf16Le(u"MZ\0\0 header, PE\0\0 signature, MZ PE")},
      {"a PDF",
       ToBytes("%PDF-1.7\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n2 0 obj <</Type /Pages "
               "/Kids [] /Count 0>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n")},
      {"pixels repeating every 3 and 4 bytes", Around(pixels, rgba)},
      {"zeros and 0xFF", Around(Bytes(1 << 16, 0), Bytes(1 << 16, 0xFF))},
      {"a Java class file", {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x34, 0x00, 0x1D, 0x0A}},
      {"a PE with an unknown machine", unknown_machine},
      {"a PE with no optional header magic", bad_optional},
      {"an encoded PE with no optional header magic", bare_encoded},
      {"an ELF with a wrong header size", elf},
      {"a Mach-O whose commands do not fill sizeofcmds", macho},
      {"\"MZ\" with e_lfanew past the data", Around(ToBytes("xxMZ"), Bytes(58, 0xFF))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Checked(c.bytes, false), ::testing::IsEmpty());
  }
}

TEST(RecordWalk, SaysWhereTheStructureFirstDeparts) {
  const Bytes section = testing::HyperlinkSection(u"https\\://example.com/;1;0;0;", u"a");
  const Bytes big = HwpRecord(0x43, 0, Bytes(5000, 0x41));  // size in the extension word
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<RecordFault> fault;
    std::size_t offset;
    std::size_t faults;
  } cases[] = {
      {"a body text section", section, std::nullopt, 0, 0},
      {"a record whose size needs the extension word", Around(big, section), std::nullopt, 0, 0},
      {"an empty stream", {}, std::nullopt, 0, 0},
      {"an extension word cut off",
       {0x43, 0x00, 0xF0, 0xFF, 0x10},
       RecordFault::kTrailingBytes,
       0,
       1},
      {"a record past the end", Around(section, {0x43, 0, 0x40, 0}), RecordFault::kSizePastEnd,
       section.size(), 1},
      {"a line segment that is no whole number of segments", HwpRecord(0x45, 0, Bytes(40, 0)),
       RecordFault::kLayoutSize, 0, 1},
      {"a paragraph header too short", HwpRecord(0x42, 0, Bytes(8, 0)), RecordFault::kLayoutSize, 0,
       1},
      {"a jump then three trailing bytes", Around(HwpRecord(0x42, 2, Bytes(22, 0)), {1, 2, 3}),
       RecordFault::kLevelJump, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordWalk walk = WalkRecords(c.bytes);
    EXPECT_EQ(walk.first, c.fault);
    EXPECT_EQ(walk.first_offset, c.offset);
    EXPECT_EQ(walk.faults, c.faults);
    // Only streams marked as records are walked.
    EXPECT_THAT(Checked(c.bytes, false), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace kestrel::deep
