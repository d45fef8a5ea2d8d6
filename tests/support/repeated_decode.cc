#include "support/repeated_decode.h"

#include <algorithm>

namespace kestrel::testing {

RepeatedDecode DecodeRepeated(codec::Inflater::Format format, std::span<const std::uint8_t> prefix,
                              std::span<const std::uint8_t> turn, std::size_t turns,
                              std::span<const std::uint8_t> suffix, bool skip, bool discard,
                              std::size_t room, std::uint64_t cap) {
  using codec::Inflater;
  Inflater inflater(format);
  if (discard) inflater.DiscardOutput();
  RepeatedDecode out;
  // Feeds `input` and decodes it; true while the decoder wants more.
  auto decode = [&](std::span<const std::uint8_t> input) {
    inflater.Feed(input);
    for (;;) {
      if (inflater.Produced() >= cap) return false;
      out.status = inflater.Decode(
          static_cast<std::size_t>(std::min<std::uint64_t>(room, cap - inflater.Produced())));
      if (out.status == Inflater::Status::kNeedDictionary && inflater.SetDictionary({})) continue;
      if (out.status != Inflater::Status::kOutputFull) {
        return out.status == Inflater::Status::kNeedInput;
      }
    }
  };
  auto finish = [&] {
    out.produced = inflater.Produced();
    out.adler = inflater.Adler();
    out.bits = inflater.BitsConsumed();
    const std::span<const std::uint8_t> h = inflater.History();
    out.history.assign(h.begin(), h.end());
    return out;
  };
  if (!decode(prefix)) return finish();
  Inflater::Mark mark;
  std::size_t marked_at = 0;
  std::size_t power = 1;
  if (skip) inflater.MarkState(mark);
  for (std::size_t t = 0; t < turns;) {
    if (!decode(turn)) return finish();
    ++t;
    if (!skip) continue;
    if (inflater.SameState(mark)) {
      const std::size_t cycle = t - marked_at;
      std::uint64_t cycles = (turns - t) / cycle;
      if (const std::uint64_t output = inflater.Produced() - mark.produced; output > 0) {
        cycles = std::min(cycles, (cap - inflater.Produced() - 1) / output);
      }
      inflater.RepeatSince(mark, cycles);
      t += static_cast<std::size_t>(cycles) * cycle;
      out.skipped += cycles * cycle;
      mark.state.clear();
    }
    if (mark.state.empty() || t - marked_at == power) {
      inflater.MarkState(mark);
      marked_at = t;
      power *= 2;
    }
  }
  decode(suffix);
  return finish();
}

}  // namespace kestrel::testing
