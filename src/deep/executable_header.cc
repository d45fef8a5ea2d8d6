#include "deep/executable_header.h"

#include <algorithm>
#include <array>
#include <bit>

#include "scan/byte_reader.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kestrel::deep {
namespace {

using scan::ByteReader;

// ---- PE (Microsoft PE/COFF) ----
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kLfanewField = 0x3C;
// e_lfanew of real images is a few hundred bytes; the loader itself takes any, but a pointer past
// this is no header a linker or packer writes.
constexpr std::uint32_t kMaxLfanew = 64 * 1024;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint64_t kSizeOfHeadersField = 60;  // in the optional header, PE32 and PE32+
constexpr std::uint64_t kSectionHeaderSize = 40;
// The loader refuses more.
constexpr std::uint16_t kMaxSections = 96;

// ---- ELF ----
constexpr std::array<std::uint8_t, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};

// ---- Mach-O ----
constexpr std::uint32_t kMachMagic32 = 0xFEEDFACE;  // read little-endian from the bytes
constexpr std::uint32_t kMachMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kMachCigam32 = 0xCEFAEDFE;  // the same, big-endian
constexpr std::uint32_t kMachCigam64 = 0xCFFAEDFE;
constexpr std::uint32_t kFatMagic = 0xCAFEBABE;  // big-endian in the bytes
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;
// Real fat binaries carry a handful of slices; a Java class file shares the magic, and its
// version numbers read as a count of 45 and more.
constexpr std::uint32_t kMaxFatArchs = 30;
// The kernel refuses load commands larger than this.
constexpr std::uint32_t kMaxSizeOfCmds = 16u << 20;

// Fields read in either byte order.
struct Endian {
  ByteReader reader;
  bool big = false;
  [[nodiscard]] std::optional<std::uint16_t> U16(std::uint64_t at) const {
    auto v = reader.U16(at);
    if (v && big) v = static_cast<std::uint16_t>((*v >> 8) | (*v << 8));
    return v;
  }
  [[nodiscard]] std::optional<std::uint32_t> U32(std::uint64_t at) const {
    auto v = reader.U32(at);
    if (v && big) {
      const std::uint32_t x = *v;
      v = (x >> 24) | ((x >> 8) & 0xFF00) | ((x << 8) & 0xFF0000) | (x << 24);
    }
    return v;
  }
  [[nodiscard]] std::optional<std::uint64_t> U64(std::uint64_t at) const {
    const auto lo = U32(at), hi = U32(at + 4);
    if (!lo || !hi) return std::nullopt;
    return big ? (std::uint64_t{*lo} << 32) | *hi : (std::uint64_t{*hi} << 32) | *lo;
  }
};

std::optional<std::uint64_t> Widen(std::optional<std::uint32_t> v) {
  if (!v) return std::nullopt;
  return *v;
}

std::uint64_t SaturatingEnd(std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
  const auto bytes = scan::CheckedMul(count, entry);
  const auto end = bytes ? scan::CheckedAdd(offset, *bytes) : std::nullopt;
  return end.value_or(std::numeric_limits<std::uint64_t>::max());
}

std::optional<ExecutableHeader> ReadPe(ByteReader r) {
  const auto lfanew = r.U32(kLfanewField);
  if (!lfanew || *lfanew < 4 || *lfanew > kMaxLfanew) return std::nullopt;
  const std::uint64_t pe = *lfanew;
  if (r.U32(pe) != kPeSignature) return std::nullopt;
  const auto machine = r.U16(pe + 4);
  const auto name = machine ? PeMachineName(*machine) : std::nullopt;
  if (!name) return std::nullopt;
  ExecutableHeader header;
  header.format = ExecutableFormat::kPe;
  header.machine = *name;
  const std::uint64_t coff = pe + 4;
  const std::uint64_t optional = coff + kCoffHeaderSize;
  const auto sections = r.U16(coff + 2);
  const auto optional_size = r.U16(coff + 16);
  const auto magic = r.U16(optional);
  if (!sections || !optional_size || !magic) {
    // A header cut inside its COFF fields: the signature and machine are all there is to go by.
    header.declared_size = optional + 2;
    header.truncated = true;
    return header;
  }
  if (*sections > kMaxSections) return std::nullopt;
  if (*magic != kPe32Magic && *magic != kPe32PlusMagic) return std::nullopt;
  const std::uint64_t least_optional = *magic == kPe32Magic ? 96 : 112;
  if (*optional_size < least_optional) return std::nullopt;
  // Everything below is declared by the file; the data may end before any of it.
  std::uint64_t declared = r.U32(optional + kSizeOfHeadersField).value_or(0);
  const std::uint64_t table = optional + *optional_size;
  declared = std::max(declared, table + kSectionHeaderSize * *sections);
  for (std::uint16_t i = 0; i < *sections; ++i) {
    const auto section = r.Sub(table + kSectionHeaderSize * i, kSectionHeaderSize);
    if (!section) break;
    const std::uint64_t raw_size = section->Le32(16);
    const std::uint64_t raw_pointer = section->Le32(20);
    if (raw_size > 0) declared = std::max(declared, raw_pointer + raw_size);
  }
  header.declared_size = declared;
  header.truncated = declared > r.size();
  return header;
}

std::optional<std::string_view> ElfMachineName(std::uint16_t machine) {
  switch (machine) {
    case 2:
      return "SPARC";
    case 3:
      return "x86";
    case 8:
      return "MIPS";
    case 20:
      return "PowerPC";
    case 21:
      return "PowerPC64";
    case 22:
      return "S390";
    case 40:
      return "ARM";
    case 43:
      return "SPARC V9";
    case 62:
      return "x86-64";
    case 183:
      return "ARM64";
    case 243:
      return "RISC-V";
    case 258:
      return "LoongArch";
    default:
      return std::nullopt;
  }
}

std::optional<ExecutableHeader> ReadElf(ByteReader r) {
  const auto ident = r.Span(0, 16);
  if (!ident || !std::equal(kElfMagic.begin(), kElfMagic.end(), ident->begin())) {
    return std::nullopt;
  }
  const std::uint8_t elf_class = (*ident)[4], data = (*ident)[5], version = (*ident)[6];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2) || version != 1) {
    return std::nullopt;
  }
  const Endian e{r, data == 2};
  const bool wide = elf_class == 2;
  const auto type = e.U16(16);
  const auto machine = e.U16(18);
  const auto e_version = e.U32(20);
  if (!type || *type < 1 || *type > 4 || !machine || e_version != 1u) return std::nullopt;
  const auto name = ElfMachineName(*machine);
  if (!name) return std::nullopt;
  // Offsets of the fields after e_entry, which is 4 or 8 bytes wide.
  const std::uint64_t after_entry = wide ? 32 : 28;
  const std::uint64_t word = wide ? 8 : 4;
  const auto phoff = wide ? e.U64(after_entry) : Widen(e.U32(after_entry));
  const auto shoff = wide ? e.U64(after_entry + word) : Widen(e.U32(after_entry + word));
  const std::uint64_t sizes = after_entry + 2 * word + 4;  // after e_flags
  const auto ehsize = e.U16(sizes), phentsize = e.U16(sizes + 2), phnum = e.U16(sizes + 4),
             shentsize = e.U16(sizes + 6), shnum = e.U16(sizes + 8);
  if (!phoff || !shoff || !ehsize || !phentsize || !phnum || !shentsize || !shnum) {
    return std::nullopt;
  }
  if (*ehsize != (wide ? 64 : 52)) return std::nullopt;
  if (*phnum != 0 && *phentsize != (wide ? 56 : 32)) return std::nullopt;
  if (*shnum != 0 && *shentsize != (wide ? 64 : 40)) return std::nullopt;
  if (*phnum == 0 && *shnum == 0) return std::nullopt;
  ExecutableHeader header;
  header.format = ExecutableFormat::kElf;
  header.machine = *name;
  const std::uint64_t programs = *phnum ? SaturatingEnd(*phoff, *phnum, *phentsize) : 0;
  const std::uint64_t sections = *shnum ? SaturatingEnd(*shoff, *shnum, *shentsize) : 0;
  header.declared_size = std::max({std::uint64_t{*ehsize}, programs, sections});
  return header;
}

std::optional<std::string_view> MachCpuName(std::uint32_t cpu) {
  switch (cpu) {
    case 7:
      return "x86";
    case 0x01000007:
      return "x86-64";
    case 12:
      return "ARM";
    case 0x0100000C:
      return "ARM64";
    case 0x0200000C:
      return "ARM64_32";
    case 18:
      return "PowerPC";
    case 0x01000012:
      return "PowerPC64";
    default:
      return std::nullopt;
  }
}

std::optional<ExecutableHeader> ReadMachO(ByteReader r) {
  const auto magic = r.U32(0);
  if (!magic) return std::nullopt;
  const bool wide = *magic == kMachMagic64 || *magic == kMachCigam64;
  const bool big = *magic == kMachCigam32 || *magic == kMachCigam64;
  if (!wide && *magic != kMachMagic32 && *magic != kMachCigam32) return std::nullopt;
  const Endian e{r, big};
  const auto cpu = e.U32(4), filetype = e.U32(12), ncmds = e.U32(16), sizeofcmds = e.U32(20);
  if (!cpu || !filetype || !ncmds || !sizeofcmds) return std::nullopt;
  const auto name = MachCpuName(*cpu);
  if (!name || *filetype < 1 || *filetype > 12) return std::nullopt;
  if (*ncmds < 1 || *sizeofcmds > kMaxSizeOfCmds || *sizeofcmds / 8 < *ncmds) return std::nullopt;
  const std::uint64_t header_size = wide ? 32 : 28;
  // The load commands: each at least 8 bytes and 4-aligned, together exactly sizeofcmds; as far
  // as the data holds them.
  std::uint64_t at = 0;
  std::uint32_t read = 0;
  for (; read < *ncmds && at < *sizeofcmds; ++read) {
    const auto size = e.U32(header_size + at + 4);
    if (!size) break;
    if (*size < 8 || *size % 4 != 0 || *size > *sizeofcmds - at) return std::nullopt;
    at += *size;
  }
  if (read == 0) return std::nullopt;
  // All commands read must fill sizeofcmds, and sizeofcmds must hold them all.
  if (read == *ncmds ? at != *sizeofcmds : at >= *sizeofcmds) return std::nullopt;
  ExecutableHeader header;
  header.format = ExecutableFormat::kMachO;
  header.machine = *name;
  header.declared_size = header_size + *sizeofcmds;
  return header;
}

std::optional<ExecutableHeader> ReadFatMachO(ByteReader r) {
  const Endian e{r, true};
  const auto magic = e.U32(0), count = e.U32(4);
  if (!magic || (*magic != kFatMagic && *magic != kFatMagic64) || !count) return std::nullopt;
  if (*count < 1 || *count > kMaxFatArchs) return std::nullopt;
  const bool wide = *magic == kFatMagic64;
  const std::uint64_t entry = wide ? 32 : 20;
  const std::uint64_t table_end = 8 + entry * *count;
  std::uint64_t declared = table_end;
  std::string_view first_name;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t at = 8 + entry * i;
    const auto cpu = e.U32(at);
    const auto offset = wide ? e.U64(at + 8) : Widen(e.U32(at + 8));
    const auto size = wide ? e.U64(at + 16) : Widen(e.U32(at + 12));
    if (!cpu || !offset || !size) return std::nullopt;
    const auto name = MachCpuName(*cpu);
    if (!name || *offset < table_end) return std::nullopt;
    if (i == 0) {
      // The first slice must be a Mach-O of the CPU it is listed for.
      const auto slice = r.Sub(*offset, r.size() - std::min<std::uint64_t>(*offset, r.size()));
      const auto thin = slice ? ReadMachO(*slice) : std::nullopt;
      if (!thin || thin->machine != *name) return std::nullopt;
      first_name = *name;
    }
    declared = std::max(declared, scan::CheckedAdd(*offset, *size).value_or(~std::uint64_t{0}));
  }
  ExecutableHeader header;
  header.format = ExecutableFormat::kFatMachO;
  header.machine = first_name;
  header.declared_size = declared;
  return header;
}

// Whether the two bytes at `p` can start a header of some format: "MZ", "\x7fE", the first two
// bytes of a Mach-O magic in either byte order, or of a fat magic.
inline bool StartsHeader(const std::uint8_t* p) {
  const std::uint8_t a = p[0], b = p[1];
  return ((a == 'M') & (b == 'Z')) | ((a == 0x7F) & (b == 'E')) |
         (((a == 0xCE) | (a == 0xCF)) & (b == 0xFA)) | ((a == 0xFE) & (b == 0xED)) |
         ((a == 0xCA) & (b == 0xFE));
}

// Positions tested at once for a possible start: a block without one is passed over.
constexpr std::size_t kBlock = 16;

// The positions among the kBlock from `p` that may start a header, as bits; `p` holds kBlock + 1
// bytes.
unsigned BlockStarts(const std::uint8_t* p) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const auto eq = [](__m128i v, int c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
  };
  __m128i hit = _mm_and_si128(eq(a, 'M'), eq(b, 'Z'));
  hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 0x7F), eq(b, 'E')));
  hit = _mm_or_si128(hit, _mm_and_si128(_mm_or_si128(eq(a, 0xCE), eq(a, 0xCF)), eq(b, 0xFA)));
  hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 0xFE), eq(b, 0xED)));
  hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 0xCA), eq(b, 0xFE)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
  unsigned mask = 0;
  for (std::size_t j = 0; j < kBlock; ++j) mask |= unsigned{StartsHeader(p + j)} << j;
  return mask;
#endif
}

}  // namespace

std::optional<std::string_view> PeMachineName(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "x86";
    case 0x8664:
      return "x86-64";
    case 0x01C0:
      return "ARM";
    case 0x01C2:
      return "ARM Thumb";
    case 0x01C4:
      return "ARMv7";
    case 0xAA64:
      return "ARM64";
    case 0xA641:
      return "ARM64EC";
    case 0x0200:
      return "IA-64";
    default:
      return std::nullopt;
  }
}

std::string_view FormatName(ExecutableFormat format) {
  switch (format) {
    case ExecutableFormat::kPe:
      return "PE";
    case ExecutableFormat::kElf:
      return "ELF";
    case ExecutableFormat::kMachO:
      return "Mach-O";
    case ExecutableFormat::kFatMachO:
      return "Mach-O 유니버설";
  }
  return "";
}

std::optional<ExecutableHeader> ReadExecutableAt(std::span<const std::uint8_t> data,
                                                 std::size_t offset) {
  if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
  const ByteReader r(data.subspan(offset));
  std::optional<ExecutableHeader> header;
  switch (data[offset]) {
    case 'M':
      if (data[offset + 1] == 'Z') header = ReadPe(r);
      break;
    case 0x7F:
      header = ReadElf(r);
      break;
    case 0xCE:
    case 0xCF:
    case 0xFE:
      header = ReadMachO(r);
      break;
    case 0xCA:
      header = ReadFatMachO(r);
      break;
    default:
      break;
  }
  if (header) header->offset = offset;
  return header;
}

std::vector<ExecutableHeader> FindExecutables(std::span<const std::uint8_t> data,
                                              std::size_t max_found) {
  std::vector<ExecutableHeader> found;
  // Tries the header at `at`; on a find, returns where the search resumes.
  const auto try_at = [&](std::size_t at) -> std::optional<std::size_t> {
    // "MZ" in text, most often: e_lfanew is below 64 KiB in every header ReadPe accepts.
    if (data[at] == 'M' && data.size() - at > kLfanewField + 3 &&
        (data[at + kLfanewField + 3] != 0 || data[at + kLfanewField + 2] > 1)) {
      return std::nullopt;
    }
    auto header = ReadExecutableAt(data, at);
    if (!header) return std::nullopt;
    found.push_back(*header);
    const std::uint64_t left = data.size() - at;
    return at + static_cast<std::size_t>(std::clamp<std::uint64_t>(header->declared_size, 4, left));
  };
  std::size_t at = 0;
  // Blocks while one holds (its last test reads one byte past it), then the last few bytes.
  while (data.size() - at > kBlock && found.size() < max_found) {
    const std::size_t block = at;
    unsigned mask = BlockStarts(data.data() + block);
    at = block + kBlock;
    while (mask != 0 && found.size() < max_found) {
      const std::size_t candidate = block + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (const auto resume = try_at(candidate)) {
        at = std::max(*resume, block + kBlock);
        // Candidates before the resume point lie inside what was found.
        while (mask != 0 && block + static_cast<std::size_t>(std::countr_zero(mask)) < *resume) {
          mask &= mask - 1;
        }
      }
    }
  }
  for (; at + 4 <= data.size() && found.size() < max_found; ++at) {
    if (!StartsHeader(data.data() + at)) continue;
    if (const auto resume = try_at(at)) at = *resume - 1;
  }
  return found;
}

}  // namespace kestrel::deep
