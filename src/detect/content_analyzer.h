// The stream content detector's facts of one stream, worked out as its bytes arrive.
//
// A ContentAnalyzer takes a stream's bytes in order, in chunks of any size, and gives the very
// facts AnalyzeContent (detect.h) gives for the whole of them, however they were cut: the first 16
// and 512 bytes, the link/command search in the first 1 MiB, the byte counts over everything, the
// script markers anywhere (across the edges of chunks too) and the inflate probe, which is fed as
// the bytes come and keeps only the first 512 inflated bytes. It holds about 30 KiB, and about
// 170 KiB once the stream's first two bytes pass as a zlib header (the probe's decoder and its
// window), whatever the stream's length, so a scanner can analyse a stream of any size while
// reading it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "detect/detect.h"

namespace kestrel::detect {

class ContentAnalyzer {
 public:
  // Throws std::bad_alloc when its working memory cannot be had.
  explicit ContentAnalyzer(const DetectOptions& options = {});
  ~ContentAnalyzer();
  ContentAnalyzer(ContentAnalyzer&&) noexcept;
  ContentAnalyzer& operator=(ContentAnalyzer&&) noexcept;

  // Takes the next bytes of the stream; they are not kept past the call. Throws std::bad_alloc
  // when the inflate probe cannot get the memory its decoder needs (facts worked out without it
  // could miss a compressed executable, so there are none).
  void Add(std::span<const std::uint8_t> chunk);

  // The facts of everything added so far: AnalyzeContent of those bytes laid end to end. Adding
  // more afterwards is not allowed.
  [[nodiscard]] ContentFacts Finish();
  // Add(last), then Finish(), without copying any of `last`.
  [[nodiscard]] ContentFacts Finish(std::span<const std::uint8_t> last);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrel::detect
