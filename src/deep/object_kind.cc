#include "deep/object_kind.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "deep/script_object.h"
#include "deep/utf16_search.h"
#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

using scan::ByteReader;

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

struct KnownClass {
  std::string_view clsid;
  std::string_view name;
};

// Classes that embedded objects in documents are seen with.
constexpr std::array<KnownClass, 12> kKnownClasses = {{
    {"0003000C-0000-0000-C000-000000000046", "Package"},
    {"00000300-0000-0000-C000-000000000046", "StdOleLink"},
    {"00020906-0000-0000-C000-000000000046", "Word.Document.8"},
    {"F4754C9B-64F5-4B40-8AF4-679732AC0607", "Word.Document.12"},
    {"00020820-0000-0000-C000-000000000046", "Excel.Sheet.8"},
    {"00020830-0000-0000-C000-000000000046", "Excel.Sheet.12"},
    {"64818D10-4F9B-11CF-86EA-00AA00B929E8", "PowerPoint.Show.8"},
    {"0002CE02-0000-0000-C000-000000000046", "Equation.3"},
    {"00021700-0000-0000-C000-000000000046", "Equation.2"},
    {"D27CDB6E-AE6D-11CF-96B8-444553540000", "ShockwaveFlash.ShockwaveFlash"},
    {"00022602-0000-0000-C000-000000000046", "Package (OLE 1)"},
    {"0003000E-0000-0000-C000-000000000046", "Paintbrush"},
}};

// The CLSID of a compound file's root directory entry (the first entry of the first directory
// sector), as text; nothing when the header or the sector is not within `bytes`.
std::string RootClsid(std::span<const std::uint8_t> bytes) {
  const ByteReader r(bytes);
  const auto shift = r.U16(30);
  const auto first = r.U32(48);
  if (!shift || !first || (*shift != 9 && *shift != 12)) return "";
  const std::uint64_t sector = std::uint64_t{1} << *shift;
  const std::uint64_t at = (std::uint64_t{*first} + 1) * sector;  // at most 2^44: no overflow
  const auto entry = r.Sub(at, 128);
  if (!entry) return "";
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                entry->Le32(80), entry->Le16(84), entry->Le16(86), entry->bytes()[88],
                entry->bytes()[89], entry->bytes()[90], entry->bytes()[91], entry->bytes()[92],
                entry->bytes()[93], entry->bytes()[94], entry->bytes()[95]);
  return text.data();
}

ObjectKind CompoundFile(std::span<const std::uint8_t> bytes) {
  const std::string clsid = RootClsid(bytes);
  if (clsid.empty()) return {"compound-file", ""};
  for (const KnownClass& known : kKnownClasses) {
    if (known.clsid == clsid)
      return {"compound-file", "{" + clsid + "} " + std::string(known.name)};
  }
  return {"compound-file", "{" + clsid + "}"};
}

// True when `name` occurs in the first bytes (the names of the first local file headers).
bool HasName(std::span<const std::uint8_t> bytes, std::string_view name) {
  const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 64 * 1024));
  return std::search(head.begin(), head.end(), name.begin(), name.end(),
                     [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }) !=
         head.end();
}

ObjectKind Zip(std::span<const std::uint8_t> bytes) {
  if (HasName(bytes, "mimetypeapplication/hwp+zip")) return {"hwpx", ""};
  if (HasName(bytes, "[Content_Types].xml")) {
    if (HasName(bytes, "word/")) return {"ooxml", "word"};
    if (HasName(bytes, "xl/")) return {"ooxml", "xl"};
    if (HasName(bytes, "ppt/")) return {"ooxml", "ppt"};
    return {"ooxml", ""};
  }
  return {"zip", ""};
}

std::string_view PeMachine(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "x86";
    case 0x8664:
      return "x86-64";
    case 0xAA64:
      return "ARM64";
    case 0x01C4:
      return "ARMv7";
    default:
      return "";
  }
}

ObjectKind Pe(std::span<const std::uint8_t> bytes) {
  const ByteReader r(bytes);
  const auto lfanew = r.U32(0x3C);
  if (!lfanew) return {"pe", ""};
  const auto header = r.Sub(*lfanew, 24);
  if (!header || !StartsWith(header->bytes(), std::string_view("PE\0\0", 4))) return {"pe", ""};
  const std::uint16_t machine = header->Le16(4);
  const std::uint16_t sections = header->Le16(6);
  const bool dll = (header->Le16(22) & 0x2000) != 0;
  std::string machine_name(PeMachine(machine));
  if (machine_name.empty()) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%04X", machine);
    machine_name = hex.data();
  }
  return {"pe",
          machine_name + ", " + std::to_string(sections) + " sections" + (dll ? ", DLL" : "")};
}

ObjectKind Elf(std::span<const std::uint8_t> bytes) {
  const ByteReader r(bytes);
  const auto data = r.U8(5);
  const auto low = r.U8(18);
  const auto high = r.U8(19);
  if (!data || !low || !high) return {"elf", ""};
  const std::uint16_t machine = *data == 2 ? static_cast<std::uint16_t>(*low << 8 | *high)
                                           : static_cast<std::uint16_t>(*high << 8 | *low);
  switch (machine) {
    case 0x03:
      return {"elf", "x86"};
    case 0x3E:
      return {"elf", "x86-64"};
    case 0x28:
      return {"elf", "ARM"};
    case 0xB7:
      return {"elf", "AArch64"};
    default:
      return {"elf", "machine " + std::to_string(machine)};
  }
}

ObjectKind MachO(std::span<const std::uint8_t> bytes) {
  const ByteReader r(bytes);
  const auto magic = r.U32(0);
  const auto cpu = r.U32(4);
  if (!magic || !cpu) return {"mach-o", ""};
  if (*magic == 0xBEBAFECA) return {"mach-o", "universal"};
  // Magic and CPU type in the byte order of the machine: CE FA ED FE / CF FA ED FE on
  // little-endian.
  const bool swapped = *magic == 0xCEFAEDFE || *magic == 0xCFFAEDFE;
  std::uint32_t type = *cpu;
  if (swapped) {
    type = (type >> 24) | ((type >> 8) & 0xFF00) | ((type << 8) & 0xFF0000) | (type << 24);
  }
  switch (type) {
    case 0x01000007:
      return {"mach-o", "x86-64"};
    case 0x0100000C:
      return {"mach-o", "ARM64"};
    case 0x00000007:
      return {"mach-o", "x86"};
    default:
      return {"mach-o", ""};
  }
}

std::string_view LanguageName(ScriptLanguage language) {
  switch (language) {
    case ScriptLanguage::kJScript:
      return "JScript";
    case ScriptLanguage::kVbScript:
      return "VBScript";
    case ScriptLanguage::kPowerShell:
      return "PowerShell";
    case ScriptLanguage::kBatch:
      return "batch";
    case ScriptLanguage::kUnknown:
      break;
  }
  return "";
}

// Text: the first 4 KiB hold no control characters but blanks and line breaks (UTF-8 or a legacy
// code page), or read as UTF-16LE.
bool LooksText(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  if (LooksUtf16(bytes)) return true;
  const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 4096));
  return std::all_of(head.begin(), head.end(), [](std::uint8_t b) {
    return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' || b == 0x0C;
  });
}

}  // namespace

ObjectKind ObjectKindOf(const Place& place, std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kCfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (StartsWith(bytes, kCfb)) return CompoundFile(bytes);
  if (bytes.size() > 4 && StartsWith(bytes.subspan(4), kCfb)) return CompoundFile(bytes.subspan(4));
  if (StartsWith(bytes, "PK\x03\x04")) return Zip(bytes);
  if (StartsWith(bytes, "MZ")) return Pe(bytes);
  if (StartsWith(bytes,
                 "\x7F"
                 "ELF"))
    return Elf(bytes);
  if (StartsWith(bytes, "\xCE\xFA\xED\xFE") || StartsWith(bytes, "\xCF\xFA\xED\xFE") ||
      StartsWith(bytes, "\xFE\xED\xFA\xCE") || StartsWith(bytes, "\xFE\xED\xFA\xCF") ||
      StartsWith(bytes, "\xCA\xFE\xBA\xBE")) {
    return MachO(bytes);
  }
  if (StartsWith(bytes, "\xC5\xD0\xD3\xC6") || StartsWith(bytes, "%!PS-Adobe-3.0 EPSF")) {
    return {"eps", ""};
  }
  if (StartsWith(bytes, "%!")) return {"postscript", ""};
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return {"image", "PNG"};
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return {"image", "JPEG"};
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return {"image", "GIF"};
  if (StartsWith(bytes, "BM") && bytes.size() >= 14) return {"image", "BMP"};
  if (StartsWith(bytes, "II*") || StartsWith(bytes, std::string_view("MM\0*", 4)))
    return {"image", "TIFF"};
  if (StartsWith(bytes, "\xD7\xCD\xC6\x9A")) return {"image", "WMF"};
  if (bytes.size() >= 44 && StartsWith(bytes, std::string_view("\x01\0\0\0", 4)) &&
      StartsWith(bytes.subspan(40), " EMF")) {
    return {"image", "EMF"};
  }
  if (auto script = IsScriptObject(place, bytes) ? ScriptOf(place, bytes) : std::nullopt) {
    return {"script", std::string(LanguageName(script->language))};
  }
  if (LooksText(bytes)) return {"text", ""};
  return {"data", ""};
}

}  // namespace kestrel::deep
