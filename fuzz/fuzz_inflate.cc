// The Deflate decoder against zlib's inflate over arbitrary bytes: the same outcome, the same
// bytes, and the compressed bytes it says it used must be enough to decode them again; decoding
// in one call into one buffer, and fed and read a piece at a time. The first three bytes choose
// the room for the output and how the input is handed over. A decoder that discards its output
// (in a zlib frame whose stored checksum goes unchecked) must give the same sizes, outcome,
// history and Adler-32. Input that repeats (a prefix, many copies of one stretch, a suffix, all
// cut from the input) must end the same whether the copies that lead back to a state the decoder
// stood in are decoded or counted.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "codec/inflate.h"
#include "support/repeated_decode.h"
#include "support/test_files.h"

namespace {

using kestrel::codec::InflateOutcome;
using kestrel::codec::InflateStatus;

// Hands the input over in pieces of a chosen size.
class PieceSource final : public kestrel::codec::InflateSource {
 public:
  PieceSource(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), piece_, data_.size()});
    std::memcpy(buffer.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Room from 0 to about 1 MiB, most often small enough to end inside the stream.
  const std::size_t limit = (std::size_t{data[0]} << 8 | data[1]) * (data[2] >> 4 | 1);
  const std::size_t piece = (data[2] & 15) == 0 ? SIZE_MAX : (data[2] & 15) * 7;
  const std::span<const std::uint8_t> in(data + 3, size - 3);

  const kestrel::testing::ZlibDecoded want = kestrel::testing::ZlibInflateRaw(in, limit);
  std::vector<std::uint8_t> out(limit);
  PieceSource source(in, piece);
  const InflateOutcome got = kestrel::codec::InflateRaw(source, in.size(), out);
  if (got.status != want.status || got.produced != want.bytes.size() ||
      !std::equal(want.bytes.begin(), want.bytes.end(), out.begin()) ||
      got.input_used > in.size()) {
    std::abort();
  }
  // Fed in pieces and read in pieces of sizes of their own, the same bytes and outcome.
  kestrel::codec::Inflater inflater(kestrel::codec::Inflater::Format::kRaw);
  std::vector<std::uint8_t> streamed;
  std::size_t fed = 0;
  InflateStatus status = InflateStatus::kOutputFull;
  for (std::size_t k = 0;; ++k) {
    const std::size_t room = std::min(limit - streamed.size(), 1 + (k * 131 + data[1]) % 5000);
    const auto s = inflater.Decode(room);
    streamed.insert(streamed.end(), inflater.Output().begin(), inflater.Output().end());
    if (s == kestrel::codec::Inflater::Status::kEnd) {
      status = InflateStatus::kEnd;
      break;
    }
    if (s == kestrel::codec::Inflater::Status::kCorrupt) {
      status = InflateStatus::kCorrupt;
      break;
    }
    if (s == kestrel::codec::Inflater::Status::kNeedInput) {
      if (fed == in.size()) {
        status = streamed.size() == limit ? InflateStatus::kOutputFull : InflateStatus::kTruncated;
        break;
      }
      const std::size_t n = std::min(in.size() - fed, piece == SIZE_MAX ? in.size() : piece);
      inflater.Feed(in.subspan(fed, n));
      fed += n;
    } else if (streamed.size() == limit) {
      break;  // full, the stream going on
    }
  }
  if (status != want.status || streamed != want.bytes) std::abort();

  // Discarding after 0, 512 or 4096 bytes; the bytes before must still be zlib's.
  if (limit > 0) {
    using kestrel::codec::Inflater;
    const std::size_t keep = data[1] % 3 == 0 ? 0 : data[1] % 3 == 1 ? 512 : 4096;
    Inflater counter(Inflater::Format::kZlib, false);
    static const std::uint8_t kHeader[2] = {0x78, 0x9C};
    counter.Feed(kHeader);
    if (keep == 0) counter.DiscardOutput();
    std::vector<std::uint8_t> head;
    std::size_t fed_counter = 0;
    Inflater::Status s = Inflater::Status::kOutputFull;
    for (std::size_t k = 0; counter.Produced() < limit; ++k) {
      const std::size_t room =
          std::min<std::size_t>(limit - counter.Produced(), 1 + (k * 977 + data[0]) % 70000);
      s = counter.Decode(room);
      const auto o = counter.Output();
      if (head.size() < keep) {
        head.insert(head.end(), o.begin(), o.begin() + static_cast<std::ptrdiff_t>(std::min(o.size(), keep - head.size())));
        if (head.size() == keep) counter.DiscardOutput();
      }
      if (s == Inflater::Status::kEnd || s == Inflater::Status::kCorrupt) break;
      if (s == Inflater::Status::kNeedInput) {
        if (fed_counter == in.size()) break;
        const std::size_t n = std::min(in.size() - fed_counter, piece == SIZE_MAX ? in.size() : piece);
        counter.Feed(in.subspan(fed_counter, n));
        fed_counter += n;
      }
    }
    const std::size_t produced = want.bytes.size();
    const auto history = counter.History();
    const std::size_t held = std::min<std::size_t>(produced, 32768);
    // Stopped at the limit, the decoder may not have looked further; a zlib frame's end also
    // wants the four bytes of the checksum.
    const bool outcome_ok =
        counter.Produced() == limit ||
        (want.status == InflateStatus::kCorrupt     ? s == Inflater::Status::kCorrupt
         : want.status == InflateStatus::kEnd       ? s == Inflater::Status::kEnd ||
                                                        s == Inflater::Status::kNeedInput
         : want.status == InflateStatus::kTruncated ? s == Inflater::Status::kNeedInput
                                                    : false);
    if (!outcome_ok || counter.Produced() != produced ||
        counter.Adler() != adler32(1, want.bytes.data(), static_cast<uInt>(produced)) ||
        history.size() != held ||
        !std::equal(history.begin(), history.end(), want.bytes.end() - static_cast<std::ptrdiff_t>(held)) ||
        !std::equal(head.begin(), head.end(), want.bytes.begin())) {
      std::abort();
    }
  }

  // Input that repeats, raw or behind a zlib header, with a cap on the output of 4 MiB.
  {
    using kestrel::codec::Inflater;
    const std::size_t cut = data[0] * in.size() / 256;
    const std::size_t turn = 1 + data[1] * (in.size() - cut) / 256;
    if (cut + turn <= in.size()) {
      const std::size_t turns =
          std::min<std::size_t>(2 + (data[1] ^ data[2]) % 300, (1 << 20) / turn);
      const bool wrapped = (data[0] & 1) != 0;
      std::vector<std::uint8_t> prefix;
      if (wrapped) prefix = {0x78, 0x9C};
      prefix.insert(prefix.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto copy = in.subspan(cut, turn);
      const auto suffix = in.subspan(cut + turn);
      const Inflater::Format format = wrapped ? Inflater::Format::kZlib : Inflater::Format::kRaw;
      const bool discard = (data[2] & 1) != 0;
      const std::size_t room = 1 + (std::size_t{data[1]} << 8 | data[0]);
      constexpr std::uint64_t kCap = 4 << 20;
      const auto counted = kestrel::testing::DecodeRepeated(format, prefix, copy, turns, suffix,
                                                            true, discard, room, kCap);
      const auto plain = kestrel::testing::DecodeRepeated(format, prefix, copy, turns, suffix,
                                                          false, discard, room, kCap);
      if (!(counted == plain)) std::abort();
    }
  }

  if (got.status == InflateStatus::kOutputFull) {
    std::vector<std::uint8_t> again(limit);
    const InflateOutcome o = kestrel::codec::InflateRaw(in.first(got.input_used), again);
    if (o.produced != got.produced || !std::equal(again.begin(), again.end(), out.begin())) {
      std::abort();
    }
  }
  return 0;
}
