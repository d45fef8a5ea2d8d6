// The inflate probe of ContentAnalyzer, fed the stream's bytes as they arrive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codec/inflate.h"
#include "detect/constants.h"
#include "detect/inflate_facts.h"

namespace kestrel::detect {

// The decoder takes its input in order and produces all it can from what it has been given, so
// pausing where a chunk ends and going on with the next changes nothing: after the last chunk it
// stands where the probe of the whole stream ends.
class StreamProbe {
 public:
  StreamProbe() = default;
  StreamProbe(const StreamProbe&) = delete;
  StreamProbe& operator=(const StreamProbe&) = delete;

  // DetectOptions::check_adler32; before the first Feed.
  void CheckAdler32(bool check) { check_adler32_ = check; }

  // Takes the stream's bytes [at, at + chunk.size()); `first` holds its first bytes, at least
  // two of them once `at + chunk.size()` reaches two. Throws std::bad_alloc when the decoder
  // cannot get its memory.
  void Feed(std::span<const std::uint8_t> chunk, std::uint64_t at, const std::uint8_t* first);

  // The facts of the probe of the whole stream of `size` bytes.
  [[nodiscard]] InflateFacts Finish(std::uint64_t size) const;

 private:
  enum class State {
    kWaiting,  // fewer than two bytes seen
    kRunning,  // the decoder has taken everything so far and wants more
    kDone,     // the stream ended or reached the cap: the probe succeeds
    kOver,     // failed, or the first 512 inflated bytes cannot change the finding
  };

  void Run(std::span<const std::uint8_t> input);

  std::optional<codec::Inflater> inflater_;  // once the header passed the first checks
  State state_ = State::kWaiting;
  std::size_t total_ = 0;
  std::array<std::uint8_t, kImageWindow> head_;
  std::size_t head_size_ = 0;
  bool check_adler32_ = true;
};

}  // namespace kestrel::detect
