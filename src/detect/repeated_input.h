// The inflate probe over input that repeats: a path whose piece is taken many times in a row (a
// sector chain that loops onto itself) makes the decoder read the same bytes again and again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/inflate.h"
#include "detect/path_bytes.h"

namespace kestrel::detect {

// Watches the places where a repeated piece's repetitions meet, as the decoder reaches them, for
// one where it stands in the state it stood in at an earlier one: from there on every run of
// repetitions as long as the one between them makes the same output and leads back to the same
// state, so the runs that follow are counted rather than decoded. A mark is taken at the first
// seam of a piece and taken again each time twice as many seams have passed since the last one
// as before (1, 2, 4, ...), so that a state that comes back after c repetitions, from the s-th
// on, is found within about 2 * max(s, c) of them, at the cost of one compared state per seam
// and one copied window per mark.
class RepeatedInput {
 public:
  // Called each time the decoder has taken all the input up to `fed` of `data` (it said
  // kNeedInput) and only the output's size and checksum matter. Counts as decoded the whole runs
  // of repetitions that follow, if the state repeats here, as far as `limit` allows and while
  // they produce less than `room` bytes, so that the output's limit is still reached by decoding;
  // returns the input passed over (the decoder's counts have moved on by as much), 0 for none.
  std::size_t AtSeam(codec::Inflater& inflater, const PathBytes& data, std::size_t fed,
                     std::size_t limit, std::uint64_t room);

 private:
  codec::Inflater::Mark mark_;
  std::size_t piece_ = static_cast<std::size_t>(-1);  // where the watched piece starts
  std::size_t marked_ = 0;                            // the seam of the mark
  std::size_t power_ = 1;                             // the seams between marks
};

}  // namespace kestrel::detect
