// Executable headers for tests, built field by field: a PE, ELF or Mach-O header with no code at
// all (nothing in them can run), and the encodings droppers hide a PE under.
#pragma once

#include <cstdint>
#include <span>

#include "support/test_files.h"

namespace kestrel::testing {

// A PE image of headers and one section of zeros: "MZ", e_lfanew at 0x3C, "PE\0\0", the COFF
// header (`machine`), a PE32 (or PE32+ when `wide`) optional header, and one section header whose
// raw data lies at 0x200. `size_of_headers` and `raw_size` are what the headers declare; the
// bytes end at the end of the section's raw data unless `length` cuts them (0: not cut).
struct PeOptions {
  std::uint16_t machine = 0x014C;
  bool wide = false;
  std::uint32_t lfanew = 0x80;
  std::uint32_t size_of_headers = 0x200;
  std::uint32_t raw_size = 0x200;
  std::size_t length = 0;
};
Bytes MinimalPe(const PeOptions& options = {});

// An ELF header and one program header (PT_NOTE, no code): 64-bit when `wide`, big-endian when
// `big`; `machine` as e_machine (62: x86-64).
Bytes MinimalElf(bool wide, bool big, std::uint16_t machine = 62);

// A Mach-O header and one LC_UUID load command: 64-bit when `wide`, big-endian when `big`;
// `cpu` as cputype (0x01000007: x86-64).
Bytes MinimalMachO(bool wide, bool big, std::uint32_t cpu = 0x01000007);

// A fat (universal) binary with one slice, `thin` at offset 64, for `cpu`.
Bytes FatMachO(const Bytes& thin, std::uint32_t cpu);

// `data` with every byte XORed with key[i % key.size()], or added a one-byte key, or rotated
// left by `bits`.
Bytes XorEncode(const Bytes& data, std::span<const std::uint8_t> key);
Bytes AddEncode(const Bytes& data, std::uint8_t key);
Bytes RolEncode(const Bytes& data, unsigned bits);

// `before`, then `data`, then `after`.
Bytes Around(const Bytes& before, const Bytes& data, const Bytes& after = {});

}  // namespace kestrel::testing
