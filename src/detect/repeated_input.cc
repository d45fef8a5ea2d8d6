#include "detect/repeated_input.h"

#include <algorithm>
#include <optional>

namespace kestrel::detect {

std::size_t RepeatedInput::AtSeam(codec::Inflater& inflater, const PathBytes& data, std::size_t fed,
                                  std::size_t limit, std::uint64_t room) {
  const std::optional<PathBytes::Repetitions> piece = data.RepetitionAt(fed);
  if (!piece) return 0;
  const std::size_t seam = (fed - piece->first) / piece->length;
  if (piece->first != piece_ || seam < marked_ || mark_.state.empty()) {
    piece_ = piece->first;
    inflater.MarkState(mark_);
    marked_ = seam;
    power_ = 1;
    return 0;
  }
  if (seam > marked_ && inflater.SameState(mark_)) {
    const std::size_t turns = seam - marked_;
    const std::size_t cycle = turns * piece->length;
    const std::size_t reach = std::min(piece->end, limit);
    std::uint64_t cycles = reach > fed ? (reach - fed) / cycle : 0;
    // Each cycle makes the same output: the runs passed over stay short of `room`.
    if (const std::uint64_t output = inflater.Produced() - mark_.produced; output > 0) {
      cycles = std::min(cycles, room == 0 ? 0 : (room - 1) / output);
    }
    if (cycles > 0) inflater.RepeatSince(mark_, cycles);
    // The state is the mark's again, at a later seam: the next cycle is looked for from there.
    inflater.MarkState(mark_);
    marked_ = seam + static_cast<std::size_t>(cycles) * turns;
    power_ = turns;
    return static_cast<std::size_t>(cycles) * cycle;
  }
  if (seam - marked_ >= power_) {
    inflater.MarkState(mark_);
    marked_ = seam;
    power_ *= 2;
  }
  return 0;
}

}  // namespace kestrel::detect
