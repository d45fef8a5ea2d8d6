// A decode of input that repeats: a prefix, many copies of one stretch, a suffix. For tests and
// fuzz targets of the decoder's state marks (Inflater::MarkState, SameState, RepeatSince).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "codec/inflate.h"

namespace kestrel::testing {

// Where a decode stopped. `skipped` (copies counted rather than decoded) is not compared.
struct RepeatedDecode {
  codec::Inflater::Status status = codec::Inflater::Status::kNeedInput;
  std::uint64_t produced = 0;
  std::uint32_t adler = 0;
  std::uint64_t bits = 0;
  std::vector<std::uint8_t> history;
  std::uint64_t skipped = 0;

  friend bool operator==(const RepeatedDecode& x, const RepeatedDecode& y) {
    return std::tie(x.status, x.produced, x.adler, x.bits, x.history) ==
           std::tie(y.status, y.produced, y.adler, y.bits, y.history);
  }
};

// Decodes `prefix`, `turns` copies of `turn`, then `suffix`, each fed whole and decoded in calls
// of at most `room` bytes until the decoder wants more, fails, ends or has produced `cap` bytes.
// A preset dictionary is taken when it is the empty one. With `skip`, the state is marked at the
// seams between copies (at seam 0, then whenever twice as many seams have passed as when last
// marked), and a seam that finds the state of the mark counts the whole cycles of copies that
// remain with RepeatSince instead of decoding them, as many as stay short of `cap`.
RepeatedDecode DecodeRepeated(codec::Inflater::Format format, std::span<const std::uint8_t> prefix,
                              std::span<const std::uint8_t> turn, std::size_t turns,
                              std::span<const std::uint8_t> suffix, bool skip, bool discard,
                              std::size_t room,
                              std::uint64_t cap = std::numeric_limits<std::uint64_t>::max());

}  // namespace kestrel::testing
