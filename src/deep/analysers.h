// The object checks: what the bytes of one object hold beyond what the cascade judges. An object
// is a stream, a ZIP entry, a packaged file or an object decoded by another check; containers are
// walked instead (walk.h). Each check is one function in a file of its own, named in the table of
// analysers.cc; it reads the object's bytes through the bounds-checked byte reader, adds its
// findings to the context under the object's path and may hand an object it decodes back to the
// walk (ExamineNested). Checks run in the table's order, after the cascade's finding and the text
// searches of the same object.
#pragma once

#include <cstdint>
#include <span>

#include "deep/context.h"
#include "deep/walk.h"

namespace kestrel::deep {

struct Object {
  const Place& place;
  std::span<const std::uint8_t> bytes;  // the first Limits::stream_cap bytes taken
  std::uint64_t length = 0;             // bytes taken in all (past stream_cap when longer)
  bool whole = false;                   // `bytes` is all of the content
};

using Analyser = void (*)(Context& context, const Object& object);

// Runs every check of the table over `object`.
void RunAnalysers(Context& context, const Object& object);

}  // namespace kestrel::deep
