// The detector's inflate probe and content analysis in the forms its tests, fuzz targets and
// benchmarks compare against: whole outputs, single probes on their own, and prefixes. The
// product never calls these; each one that fails for want of memory gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detect/detect.h"
#include "detect/inflate_facts.h"

namespace kestrel::testing {

// Inflates zlib (RFC 1950) data as the probe does (see detect/inflate_facts.h) and returns all of
// it, at most kInflateCap bytes. Any failure gives nothing.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> tryDecompress(
    std::span<const std::uint8_t> data, const detect::DetectOptions& options = {});

// The same outcome as tryDecompress, keeping only the first kImageWindow bytes.
struct InflatedHead {
  std::vector<std::uint8_t> head;  // first min(total, kImageWindow) inflated bytes
  std::uint64_t total = 0;         // inflated bytes, at most kInflateCap
};
[[nodiscard]] std::optional<InflatedHead> probeInflate(std::span<const std::uint8_t> data,
                                                       const detect::DetectOptions& options = {});

// The facts of the probe of `data` on its own: those of tryDecompress's result, or all false
// when it gives nothing or its first 512 bytes hold neither "MZ" nor an image signature.
[[nodiscard]] detect::InflateFacts inflateFacts(std::span<const std::uint8_t> data,
                                                const detect::DetectOptions& options = {});

// The shortest prefix of `data` whose probe succeeds (ends its stream or reaches the cap), or
// kNotFound when the probe of the whole of `data` does not succeed.
[[nodiscard]] std::size_t inflateDecisionPoint(std::span<const std::uint8_t> data,
                                               const detect::DetectOptions& options = {});

// Element i is AnalyzeContent(data.first(lengths[i])), each length cut to data.size(): the
// windows of AnalyzeWindows that all start at 0.
[[nodiscard]] std::vector<detect::ContentFacts> AnalyzePrefixes(
    std::span<const std::uint8_t> data, std::span<const std::size_t> lengths);

}  // namespace kestrel::testing
