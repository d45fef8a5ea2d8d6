#include "detect/stream_probe.h"

#include <algorithm>
#include <cstring>

#include "detect/inflate_capped.h"

namespace kestrel::detect {

void StreamProbe::Feed(std::span<const std::uint8_t> chunk, std::uint64_t at,
                       const std::uint8_t* first) {
  if (state_ == State::kWaiting) {
    if (at + chunk.size() < codec::kZlibHeaderSize) return;
    // Most data that is not a zlib stream ends here.
    if (!codec::ZlibHeaderOk(first[0], first[1])) {
      state_ = State::kOver;
      return;
    }
    inflater_.emplace(ZlibDecoder(check_adler32_));
    state_ = State::kRunning;
    // A stream's first byte may have come alone, in an earlier chunk.
    Run(std::span<const std::uint8_t>(first, static_cast<std::size_t>(at)));
  }
  Run(chunk);
}

InflateFacts StreamProbe::Finish(std::uint64_t size) const {
  if (size < kMinInflateInput || state_ != State::kDone) return {};
  return FactsOfHead(std::span<const std::uint8_t>(head_.data(), head_size_));
}

void StreamProbe::Run(std::span<const std::uint8_t> input) {
  if (state_ != State::kRunning || input.empty()) return;
  inflater_->Feed(input);
  for (;;) {
    // While fewer than 512 bytes were produced, no more than the rest of them is asked for, so
    // that they are known before anything else is decoded.
    std::size_t room = kInflateCap - total_;
    if (total_ < kImageWindow) room = std::min(room, kImageWindow - total_);
    const codec::Inflater::Status status = inflater_->Decode(room);
    const std::span<const std::uint8_t> out = inflater_->Output();
    bool go_on = true;
    if (!out.empty() && head_size_ < head_.size()) {
      const std::size_t take = std::min(out.size(), head_.size() - head_size_);
      std::memcpy(head_.data() + head_size_, out.data(), take);
      head_size_ += take;
      // The whole window is known: without "MZ" or a signature in it, the rest of the stream
      // cannot change the finding.
      go_on = head_size_ < head_.size() || HeadMatters(head_);
      // From here on only how much comes out matters.
      if (head_size_ == head_.size()) inflater_->DiscardOutput();
    }
    total_ += out.size();
    // At the cap the probe has succeeded, whatever the decoder found with the last byte.
    if (total_ >= kInflateCap || status == codec::Inflater::Status::kEnd) {
      state_ = State::kDone;
      return;
    }
    switch (status) {
      case codec::Inflater::Status::kNeedInput:
        return;  // the next chunk goes on; the probe fails if none comes
      case codec::Inflater::Status::kNeedDictionary:
        if (!TakeEmptyDictionary(*inflater_)) {
          state_ = State::kOver;
          return;
        }
        break;
      case codec::Inflater::Status::kCorrupt:
        state_ = State::kOver;  // corrupt data, wrong checksum
        return;
      default:
        break;
    }
    if (!go_on) {
      state_ = State::kOver;
      return;
    }
  }
}

}  // namespace kestrel::detect
