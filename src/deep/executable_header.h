// Executable headers inside arbitrary bytes: Windows PE, ELF and Mach-O (thin and fat), each
// recognised by its structure, not by its magic alone, so that random data and ordinary documents
// do not match.
//
// PE: "MZ", an e_lfanew that points inside the data at "PE\0\0", a COFF machine of a known kind
// and an optional header of the size and magic that machine's images have.
// ELF: "\x7fELF", a known class and byte order, version 1, a known file type and machine, and
// header and table entry sizes of that class.
// Mach-O: one of the four magics (32/64-bit, either byte order), a known CPU type and file type,
// and load commands that fit sizeofcmds exactly. Fat: CAFEBABE (or CAFEBABF), 1 to 30
// architectures of known CPU types whose first slice is a Mach-O header itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrel::deep {

enum class ExecutableFormat { kPe, kElf, kMachO, kFatMachO };

struct ExecutableHeader {
  ExecutableFormat format = ExecutableFormat::kPe;
  std::size_t offset = 0;    // where it starts in the data searched
  std::string_view machine;  // "x86", "x86-64", "ARM64", ... (static text)
  // Bytes from its start that its headers declare it to span: for a PE the larger of
  // SizeOfHeaders and the end of the furthest section's raw data; for ELF the end of its
  // furthest header table; for Mach-O the header and load commands; for a fat binary the end of
  // its furthest slice. Declared, not trusted: it may run past the data.
  std::uint64_t declared_size = 0;
  // PE only: the data ends before SizeOfHeaders or before a section's raw data does.
  bool truncated = false;
};

// The executable header that starts at `offset` of `data`, confirmed by its structure, or
// nothing. Reads nothing outside `data`.
[[nodiscard]] std::optional<ExecutableHeader> ReadExecutableAt(std::span<const std::uint8_t> data,
                                                               std::size_t offset);

// Every executable header in `data`, in order of offset, at most `max_found`. The search resumes
// after what a header found declares it spans (bounded by the data), so the parts of one
// executable (the slices of a fat binary, a PE's resources) are not listed again. Linear in the
// size of `data`: each candidate is confirmed with a fixed number of reads.
[[nodiscard]] std::vector<ExecutableHeader> FindExecutables(std::span<const std::uint8_t> data,
                                                            std::size_t max_found);

// The name of a format as the findings print it ("PE", "ELF", "Mach-O", "Mach-O 유니버설").
[[nodiscard]] std::string_view FormatName(ExecutableFormat format);

// The PE machine name of a COFF machine field, or nothing when it is not a kind Windows runs.
[[nodiscard]] std::optional<std::string_view> PeMachineName(std::uint16_t machine);

}  // namespace kestrel::deep
