// The object check for executables anywhere in an object's bytes: PE, ELF and Mach-O headers at
// any offset (a PE at offset 0 is the cascade's "MZ" finding already), a PE under a one-byte or
// repeating key, and a PE whose headers declare more bytes than its object holds.
#pragma once

#include "deep/analysers.h"

namespace kestrel::deep {

// CRITICAL for each executable header found (at most kMostExecutablesListed of them) and for an
// encoded PE, naming format, machine, offset and key; WARNING for a PE that runs past the end of
// its object.
void CheckExecutables(Context& context, const Object& object);

inline constexpr std::size_t kMostExecutablesListed = 8;

}  // namespace kestrel::deep
