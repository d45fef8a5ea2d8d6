// OLE packages: the file a "Package" object carries, from the \x01Ole10Native stream of an OLE 2
// object or from the native data of an OLE 1 object (the form RTF's \objdata holds).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::deep {

struct PackagedFile {
  // Names as Windows shows them, made UTF-8 (DecodeAnsi; the UTF-16 forms that newer packagers
  // append after the data when they are there). `name` is the label, else the source path's last
  // step, else the temporary path's.
  std::string name;
  std::string label;
  std::string source_path;
  std::string temp_path;               // where the packager writes the file before opening it
  std::span<const std::uint8_t> data;  // inside the bytes given
  std::uint64_t declared_size = 0;     // the data size the package declares; not trusted
  bool cut_short = false;              // the data ends before declared_size
};

// Reads an Ole10Native stream: DWORD native size (not trusted), then the native data as
// ParsePackageNative reads it.
[[nodiscard]] std::optional<PackagedFile> ParseOlePackage(std::span<const std::uint8_t> stream);

// Reads a package's native data: WORD, label (NUL-terminated), source path (NUL-terminated),
// DWORD, DWORD n and a temporary path of n bytes, DWORD data size and the data; then, when they
// are there, the label, temporary path and source path in UTF-16 (each a DWORD count of units and
// the units). A data size past the end of the bytes gives the data that is there, marked
// cut_short. Nothing when the fields before the data are not all there, or when no name is given
// (another object's native data, such as a Paintbrush picture's, holds other fields).
[[nodiscard]] std::optional<PackagedFile> ParsePackageNative(std::span<const std::uint8_t> native);

// An OLE 1 object (MS-OLEDS ObjectHeader and native data): DWORD version (0x0501), DWORD format
// (2: embedded), the class name, topic and item as DWORD-length strings, DWORD native size and
// the native data.
struct Ole1Object {
  std::string class_name;                // as stored, without its NUL
  std::span<const std::uint8_t> native;  // inside the bytes given; cut at their end
  bool cut_short = false;
};

// Reads an OLE 1 embedded object at the start of `bytes`. Nothing when the header does not say
// OLE 1 embedded, or when a length runs past the bytes before the native data starts.
[[nodiscard]] std::optional<Ole1Object> ParseOle1Object(std::span<const std::uint8_t> bytes);

}  // namespace kestrel::deep
