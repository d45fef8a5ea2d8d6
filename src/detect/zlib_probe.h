// The inflate probe: what the cascade learns of a stream read as zlib (RFC 1950) data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "detect/constants.h"
#include "detect/path_bytes.h"

namespace kestrel::detect {

// Inflates zlib (RFC 1950) data with no preset dictionary (a header announcing one passes only with
// dictionary id 1). Returns at most kInflateCap bytes: reaching the cap is success and the rest of
// the stream, checksum included, is not examined. Any failure gives nothing. Input shorter than
// kMinInflateInput is not tried. Bytes after the end of the first stream are ignored.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> tryDecompress(
    std::span<const std::uint8_t> data);

// What the cascade needs of the inflated data, without keeping it: the same outcome as
// tryDecompress, but only the first kImageWindow bytes are kept.
struct InflatedHead {
  std::vector<std::uint8_t> head;  // first min(total, kImageWindow) inflated bytes
  std::uint64_t total = 0;         // inflated bytes, at most kInflateCap
};
[[nodiscard]] std::optional<InflatedHead> probeInflate(std::span<const std::uint8_t> data);

// What the cascade learns of the inflated data: whether it begins with "MZ" (then with the hex
// excerpt of its first 16 bytes) and whether an image signature lies in its first 512 bytes. Only
// those 512 bytes are ever examined; when they hold neither, present and absent inflated data lead
// to the same finding, so the stream is not decoded further and the result is as for absent data.
// Otherwise the facts are those of tryDecompress's result, all false when it gives nothing.
struct InflateFacts {
  bool isPE = false;
  std::string excerpt;  // only when isPE
  bool hasImageSignature = false;
};
[[nodiscard]] InflateFacts inflateFacts(std::span<const std::uint8_t> data);

// The shortest prefix of `data` whose inflate probe succeeds (ends its stream or reaches the cap),
// or kNotFound when the probe of the whole of `data` does not succeed. Every longer prefix succeeds
// with the same first bytes: the decoder takes its input in order and needs nothing after the
// point where it decides. Shorter prefixes end inside the stream, so their probe fails.
[[nodiscard]] std::size_t inflateDecisionPoint(std::span<const std::uint8_t> data);

// The probe of one path of AnalyzePaths.
struct ProbeTask {
  PathBytes bytes{std::span<const std::uint8_t>()};
  bool want_decision = false;  // some length of the path is shorter than the longest
  InflateFacts facts;          // out: the facts of the probe of all of `bytes`
  std::size_t decision = kNotFound;  // out, when want_decision: inflateDecisionPoint of `bytes`
};

// The probes of many paths, sharing the decode of those that meet (streams that start at
// different sectors of one chain). Throws nothing; a probe that cannot share runs on its own.
void ProbeAll(std::vector<ProbeTask>& tasks);

}  // namespace kestrel::detect
