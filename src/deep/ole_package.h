// The OLE package stream (\x01Ole10Native) of an embedded "Package" object: the file it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::deep {

struct PackagedFile {
  std::string name;                    // the label, else the base name of the source path
  std::span<const std::uint8_t> data;  // inside the stream given
};

// Reads DWORD total size, WORD, label (NUL-terminated), source path (NUL-terminated), DWORD,
// DWORD n and a temporary path of n bytes, DWORD data size and the data. Nothing when the stream
// does not hold all of that (an Ole10Native stream of another object, such as a Paintbrush
// picture, holds its size and the picture instead). Names are taken as Latin-1 (ANSI) text;
// bytes outside ASCII become U+FFFD.
[[nodiscard]] std::optional<PackagedFile> ParseOlePackage(std::span<const std::uint8_t> stream);

}  // namespace kestrel::deep
