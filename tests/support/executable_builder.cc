#include "support/executable_builder.h"

#include <algorithm>
#include <string_view>

namespace kestrel::testing {
namespace {

void Put(Bytes& b, std::size_t at, std::uint64_t value, std::size_t width, bool big = false) {
  if (b.size() < at + width) b.resize(at + width);
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (big ? width - 1 - i : i);
    b[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

}  // namespace

Bytes MinimalPe(const PeOptions& o) {
  Bytes b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put(b, 0x02, 0x90, 2);  // e_cblp
  Put(b, 0x04, 3, 2);     // e_cp
  Put(b, 0x08, 4, 2);     // e_cparhdr
  Put(b, 0x0C, 0xFFFF, 2);
  Put(b, 0x10, 0xB8, 2);  // e_sp
  Put(b, 0x18, 0x40, 2);  // e_lfarlc
  Put(b, 0x3C, o.lfanew, 4);
  // The DOS stub's message, as linkers write it (its 14 bytes of 16-bit code are left out).
  const std::string_view stub = "This program cannot be run in DOS mode.\r\r\n$";
  std::copy(stub.begin(), stub.end(), b.begin() + 0x4E);
  const std::size_t pe = o.lfanew;
  Put(b, pe, 0x00004550, 4);
  Put(b, pe + 4, o.machine, 2);
  Put(b, pe + 6, 1, 2);  // NumberOfSections
  const std::uint16_t optional_size = o.wide ? 240 : 224;
  Put(b, pe + 20, optional_size, 2);             // SizeOfOptionalHeader
  Put(b, pe + 22, o.wide ? 0x0022 : 0x0102, 2);  // Characteristics: executable image
  const std::size_t opt = pe + 24;
  Put(b, opt, o.wide ? 0x20B : 0x10B, 2);
  Put(b, opt + 32, 0x1000, 4);  // SectionAlignment
  Put(b, opt + 36, 0x200, 4);   // FileAlignment
  Put(b, opt + 56, 0x2000, 4);  // SizeOfImage
  Put(b, opt + 60, o.size_of_headers, 4);
  Put(b, opt + 68, 2, 2);                    // Subsystem: GUI
  Put(b, opt + (o.wide ? 108 : 92), 16, 4);  // NumberOfRvaAndSizes
  const std::size_t section = opt + optional_size;
  const char name[8] = {'.', 'r', 'd', 'a', 't', 'a', 0, 0};
  std::copy(name, name + 8, b.begin() + static_cast<std::ptrdiff_t>(section));
  Put(b, section + 8, o.raw_size, 4);   // VirtualSize
  Put(b, section + 12, 0x1000, 4);      // VirtualAddress
  Put(b, section + 16, o.raw_size, 4);  // SizeOfRawData
  Put(b, section + 20, 0x200, 4);       // PointerToRawData
  Put(b, section + 36, 0x40000040, 4);  // initialised data, readable
  // The section's raw data: bytes that are no code (the image has no entry point), without the
  // zero runs that would make a key easy to see.
  b.resize(std::max<std::size_t>(b.size(), 0x200 + o.raw_size), 0);
  std::uint32_t state = 0x2545F491;
  for (std::size_t i = 0x200; i < 0x200 + o.raw_size; ++i) {
    state = state * 1664525u + 1013904223u;
    b[i] = static_cast<std::uint8_t>(state >> 24);
  }
  if (o.length != 0) b.resize(o.length);
  return b;
}

Bytes MinimalElf(bool wide, bool big, std::uint16_t machine) {
  const std::size_t eh = wide ? 64 : 52, ph = wide ? 56 : 32;
  Bytes b(eh + ph, 0);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = wide ? 2 : 1;
  b[5] = big ? 2 : 1;
  b[6] = 1;
  Put(b, 16, 2, 2, big);  // ET_EXEC
  Put(b, 18, machine, 2, big);
  Put(b, 20, 1, 4, big);
  const std::size_t word = wide ? 8 : 4;
  Put(b, 24 + word, eh, word, big);  // e_phoff
  const std::size_t sizes = 24 + 3 * word + 4;
  Put(b, sizes, eh, 2, big);
  Put(b, sizes + 2, ph, 2, big);
  Put(b, sizes + 4, 1, 2, big);  // e_phnum
  Put(b, sizes + 6, wide ? 64 : 40, 2, big);
  Put(b, eh, 4, 4, big);  // PT_NOTE
  return b;
}

Bytes MinimalMachO(bool wide, bool big, std::uint32_t cpu) {
  const std::size_t header = wide ? 32 : 28;
  Bytes b(header + 24, 0);
  Put(b, 0, wide ? 0xFEEDFACF : 0xFEEDFACE, 4, big);
  Put(b, 4, cpu, 4, big);
  Put(b, 12, 2, 4, big);         // MH_EXECUTE
  Put(b, 16, 1, 4, big);         // ncmds
  Put(b, 20, 24, 4, big);        // sizeofcmds
  Put(b, header, 0x1B, 4, big);  // LC_UUID
  Put(b, header + 4, 24, 4, big);
  return b;
}

Bytes FatMachO(const Bytes& thin, std::uint32_t cpu) {
  Bytes b(64, 0);
  Put(b, 0, 0xCAFEBABE, 4, true);
  Put(b, 4, 1, 4, true);
  Put(b, 8, cpu, 4, true);
  Put(b, 16, 64, 4, true);
  Put(b, 20, thin.size(), 4, true);
  Put(b, 24, 6, 4, true);
  b.insert(b.end(), thin.begin(), thin.end());
  return b;
}

Bytes XorEncode(const Bytes& data, std::span<const std::uint8_t> key) {
  Bytes out(data);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= key[i % key.size()];
  return out;
}

Bytes AddEncode(const Bytes& data, std::uint8_t key) {
  Bytes out(data);
  for (auto& b : out) b = static_cast<std::uint8_t>(b + key);
  return out;
}

Bytes RolEncode(const Bytes& data, unsigned bits) {
  Bytes out(data);
  for (auto& b : out) b = static_cast<std::uint8_t>((b << bits) | (b >> (8 - bits)));
  return out;
}

Bytes Around(const Bytes& before, const Bytes& data, const Bytes& after) {
  Bytes out(before);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

}  // namespace kestrel::testing
