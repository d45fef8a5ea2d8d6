// The inflate probe of many runs of bytes at once: what the cascade learns of each read as zlib
// (RFC 1950) data (detect/inflate_facts.h).
#pragma once

#include <cstddef>
#include <vector>

#include "detect/constants.h"
#include "detect/detect.h"
#include "detect/inflate_facts.h"
#include "detect/path_bytes.h"

namespace kestrel::detect {

// The probe of one path of AnalyzePaths.
struct ProbeTask {
  PathBytes bytes{std::span<const std::uint8_t>()};
  bool want_decision = false;  // some length of the path is shorter than the longest
  InflateFacts facts;          // out: the facts of the probe of all of `bytes`
  // out, when want_decision and the facts hold "MZ" or an image signature: the shortest prefix
  // of `bytes` whose probe succeeds (ends its stream or reaches the cap), else kNotFound. Every
  // longer prefix succeeds with the same first bytes; shorter ones end inside the stream.
  std::size_t decision = kNotFound;
};

// The probes of many paths, sharing the decode of those that meet (streams that start at
// different sectors of one chain). A probe that cannot share runs on its own. Throws
// std::bad_alloc only when a probe on its own cannot get its decoder's memory.
void ProbeAll(std::vector<ProbeTask>& tasks, const DetectOptions& options);

}  // namespace kestrel::detect
