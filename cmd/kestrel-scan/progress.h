// The progress line on standard error: "kestrel-scan: 120/1000 files, 35.2 MiB", redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrel::cli {

class Progress {
 public:
  // Nothing is ever drawn unless `enabled` (the caller checks for a terminal). The line appears
  // once the run has lasted `delay` and is redrawn at most every `interval`.
  Progress(bool enabled, std::uint64_t total,
           std::chrono::milliseconds delay = std::chrono::milliseconds(1000),
           std::chrono::milliseconds interval = std::chrono::milliseconds(200));

  void Done(std::uint64_t bytes);  // one more file finished
  void Tick();                     // redraws the line if it is due
  // Removes the line, so that other text on standard error starts at the left margin.
  void Clear();

 private:
  bool enabled_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds interval_;
  std::size_t shown_ = 0;  // width of the line on the terminal now; 0 when none is shown
};

}  // namespace kestrel::cli
