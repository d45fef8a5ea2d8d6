#include "support/inflate_oracles.h"

#include <algorithm>

#include "detect/inflate_capped.h"

namespace kestrel::testing {

std::optional<std::vector<std::uint8_t>> tryDecompress(std::span<const std::uint8_t> data,
                                                       const detect::DetectOptions& options) {
  try {
    std::vector<std::uint8_t> out;
    detect::InflateEnd end = detect::InflateCapped(detect::PathBytes(data), options.check_adler32,
                                                   [&](const std::uint8_t* p, std::size_t k) {
                                                     out.insert(out.end(), p, p + k);
                                                     return true;
                                                   });
    if (end != detect::InflateEnd::kDone) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<InflatedHead> probeInflate(std::span<const std::uint8_t> data,
                                         const detect::DetectOptions& options) {
  try {
    InflatedHead result;
    detect::InflateEnd end = detect::InflateCapped(
        detect::PathBytes(data), options.check_adler32,
        [&](const std::uint8_t* p, std::size_t k) {
          if (p != nullptr && result.head.size() < detect::kImageWindow) {
            std::size_t take = std::min(k, detect::kImageWindow - result.head.size());
            result.head.insert(result.head.end(), p, p + take);
          }
          result.total += k;
          return true;
        },
        detect::kImageWindow);
    if (end != detect::InflateEnd::kDone) return std::nullopt;
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

detect::InflateFacts inflateFacts(std::span<const std::uint8_t> data,
                                  const detect::DetectOptions& options) {
  try {
    return detect::InflateFactsOf(detect::PathBytes(data), options.check_adler32);
  } catch (...) {
    return {};
  }
}

std::size_t inflateDecisionPoint(std::span<const std::uint8_t> data,
                                 const detect::DetectOptions& options) {
  try {
    return detect::DecisionPointOf(detect::PathBytes(data), options.check_adler32);
  } catch (...) {
    return detect::kNotFound;
  }
}

std::vector<detect::ContentFacts> AnalyzePrefixes(std::span<const std::uint8_t> data,
                                                  std::span<const std::size_t> lengths) {
  std::vector<detect::Window> windows;
  windows.reserve(lengths.size());
  for (std::size_t n : lengths) windows.push_back({0, std::min(n, data.size())});
  return detect::AnalyzeWindows(data, windows);
}

}  // namespace kestrel::testing
