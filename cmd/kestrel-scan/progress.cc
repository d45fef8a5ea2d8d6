#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "batch/messages.h"
#include "console.h"

namespace kestrel::cli {

using batch::Tr;

Progress::Progress(bool enabled, std::uint64_t total, std::chrono::milliseconds delay,
                   std::chrono::milliseconds interval)
    : enabled_(enabled),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_),
      delay_(delay),
      interval_(interval) {}

void Progress::Done(std::uint64_t bytes) {
  ++done_;
  bytes_ += bytes;
}

void Progress::Tick() {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < delay_ || (shown_ > 0 && now - last_ < interval_)) return;
  last_ = now;
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(bytes_) / (1024.0 * 1024.0));
  const std::string text =
      "kestrel-scan: " +
      Tr("{0}/{1} files, {2} MiB", {std::to_string(done_), std::to_string(total_), mib});
  const int n = static_cast<int>(text.size());
  const char* buf = text.data();
  std::string line = "\r";
  line.append(buf, static_cast<std::size_t>(n));
  std::size_t width = static_cast<std::size_t>(n);
  // Blanks over the rest of a longer earlier line: no terminal escape needed.
  if (width < shown_) line.append(shown_ - width, ' ');
  shown_ = std::max(shown_, width);
  (void)Write(Stream::kErr, line);
  (void)Flush(Stream::kErr);
}

void Progress::Clear() {
  if (shown_ == 0) return;
  std::string line = "\r" + std::string(shown_, ' ') + "\r";
  (void)Write(Stream::kErr, line);
  (void)Flush(Stream::kErr);
  shown_ = 0;
}

}  // namespace kestrel::cli
