// A PE hidden under a simple encoding, and the key that hides it: one byte XORed, added or
// rotated into every byte, or a repeating XOR key of 2 to 16 bytes. Droppers park their payload
// this way so that no "MZ" shows in the document.
//
// One-byte keys are found where two bytes decode to "MZ" under the key that the first of them
// gives. A repeating key shows in clear where the header has long runs of zeros (the DOS header's
// reserved words, the padding after the section table): such a run repeats with the key's period,
// and the PE's start is searched for a little before it. Every candidate is confirmed as a PE
// header (ReadExecutableAt) once decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deep/executable_header.h"

namespace kestrel::deep {

enum class KeyKind {
  kXor,           // plain = byte ^ key[0]
  kAdd,           // plain = byte - key[0] (the encoder added it)
  kRol,           // plain = byte rotated right by key[0] bits (the encoder rotated left)
  kRepeatingXor,  // plain = byte ^ key[(i - offset) % key.size()]
};

struct EncodedPe {
  KeyKind kind = KeyKind::kXor;
  std::vector<std::uint8_t> key;  // in the order it applies from `header.offset` on
  ExecutableHeader header;        // of the decoded PE; its offset is in the encoded data
};

// The first encoded PE found in `data`, or nothing. A key that leaves the bytes unchanged (XOR or
// ADD 0) is no encoding: a plain PE is FindExecutables' to find. Linear in data.size(): the
// one-byte search makes a fixed number of comparisons per byte; the repeating-key search probes
// for runs at every 8th byte and looks back from them about data.size() bytes in all; the
// candidates of both are decoded to be confirmed within a few times data.size() bytes in all
// (past that, nothing more is confirmed).
[[nodiscard]] std::optional<EncodedPe> FindEncodedPe(std::span<const std::uint8_t> data);

// `n` bytes (at most what `data` holds from `from`) of `data` decoded from `from` on, where the
// key applies from `at` (the encoded PE's offset) on.
[[nodiscard]] std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> data,
                                               const EncodedPe& encoded, std::size_t from,
                                               std::size_t n);

}  // namespace kestrel::deep
