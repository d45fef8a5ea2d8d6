// What an object the deep pass takes out is, told by its bytes (and, for script, by where it lies
// and its name): the kind and detail of the objects list (deep.h DeepObject).
// - "compound-file": the CLSID of the root entry, with the class's name when it is a known one;
// - "hwpx", "ooxml", "zip": a ZIP archive, by the names of its first entry (mimetype) or of a
//   local file header within the first bytes ([Content_Types].xml);
// - "pe", "elf", "mach-o": the machine and, for PE, the count of sections and whether it is a DLL;
// - "script": the language (script_object.h decides what script is);
// - "postscript", "eps", "image" (PNG, JPEG, GIF, BMP, TIFF, WMF, EMF), "text", "data".
// Only the bytes given are read, through the bounds-checked reader; a truncated header gives the
// kind without its detail.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "deep/walk.h"

namespace kestrel::deep {

struct ObjectKind {
  std::string kind;    // one of the words above
  std::string detail;  // may be empty
};

[[nodiscard]] ObjectKind ObjectKindOf(const Place& place, std::span<const std::uint8_t> bytes);

}  // namespace kestrel::deep
