// The digest of a whole document, for kestrel-scan's JSON output and quarantine names (the
// SHA-256 itself is codec/sha256.h).
#pragma once

#include <optional>
#include <string>

#include "codec/sha256.h"
#include "scan/file.h"

namespace kestrel::cli {

using codec::Sha256;
using codec::ToHex;

// The hex digest of a whole file, read in pieces from offset 0 to its size; nothing when the size
// or a read fails.
[[nodiscard]] std::optional<std::string> Sha256Hex(const scan::RandomAccessFile& file);

}  // namespace kestrel::cli
