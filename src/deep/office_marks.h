// Marks of Office objects that a container walk sees in passing: the Equation Editor 3.0 class
// (a known exploit vector of its own, whatever the object holds) and VBA macro storages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "deep/context.h"
#include "scan/cfb_reader.h"

namespace kestrel::deep {

// True for the Equation Editor 3.0 class name "Equation.3" (letter case, blanks and NULs around
// it ignored, as class names are looked up).
[[nodiscard]] bool IsEquationClassName(std::string_view name);

// True when the last step of a ZIP entry's name is "vbaProject.bin" in any letter case: the part
// of an Office Open XML document that holds its VBA project.
[[nodiscard]] bool IsVbaProjectPart(std::string_view entry_name);

// What one compound file's walk saw: the directory entries (with their CLSIDs) and the bytes of
// its streams, then one finding of each kind under the compound file's own path.
class CompoundFileMarks {
 public:
  // A directory entry: a root or storage entry whose CLSID is Equation Editor 3.0's
  // ({0002CE02-0000-0000-C000-000000000046}); a storage named "Macros" or "_VBA_PROJECT_CUR", or
  // a stream named "_VBA_PROJECT" (names compared in any letter case).
  void SeeEntry(const scan::cfb::DirectoryEntry& entry, const std::array<std::uint8_t, 16>& clsid);
  // A stream's bytes: a \x01CompObj stream (`step` "CompObj") that names "Equation.3".
  void SeeStream(std::string_view step, std::span<const std::uint8_t> bytes);
  // Adds at `path` the CRITICAL kReasonEquationEditor (unless that finding is there already, at
  // `path` or at a path that leads to it: an RTF object of that class says it first) and the
  // WARNING MacroReason (unless the compound file is a vbaProject.bin part, whose name said it).
  void Report(Context& context, std::string_view path) const;

 private:
  bool equation_ = false;
  std::string equation_hex_;
  std::string macro_;  // the first macro storage or stream seen
};

}  // namespace kestrel::deep
