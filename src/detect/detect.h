// The stream content detector: classifies the bytes of one embedded stream (or ZIP entry) into at
// most one finding, by a fixed cascade of checks with fixed thresholds and Korean diagnosis texts.
//
// The detector is pure: a call depends only on its arguments (the link/command search is built from
// constants at compile time). It keeps nothing between calls and reports no errors but one: a
// call that cannot get the memory it needs (the inflate probe's decoder included) throws
// std::bad_alloc rather than give facts worked out without it, and throws nothing else. That holds
// for every function here and for ContentAnalyzer (detect/content_analyzer.h), which gives
// AnalyzeContent's facts for a stream handed over in chunks. A caller in another module catches
// it at its own edge and turns it into a value: ScanHWP and ScanHWPX (scan/scan.h) report the file
// as not analysed (ErrorCode::kOutOfMemory) and never pass it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::detect {

// One finding. Field names follow the report that prints them.
struct DetectionDetail {
  std::string StreamName;  // the entry's name exactly as the scanner passed it, case unchanged
  std::string RiskLevel;   // "CRITICAL", "WARNING" or "INFO"
  std::string Reason;      // Korean diagnosis text
  std::string HexDump;     // lower-case hex of at most the first 16 bytes it describes

  friend bool operator==(const DetectionDetail&, const DetectionDetail&) = default;
};

inline constexpr std::string_view kCritical = "CRITICAL";
inline constexpr std::string_view kWarning = "WARNING";
inline constexpr std::string_view kInfo = "INFO";

// How the detector reads the bytes it is given; the product always uses the defaults.
struct DetectOptions {
  // Whether the inflate probe compares a zlib stream's stored Adler-32 with its data (a stream
  // whose checksum is wrong does not inflate). Fuzz targets switch it off for some of their
  // inputs: a mutated stream almost never keeps a valid one, so without that the probe's rules
  // would see hardly any stream that decodes to its end.
  bool check_adler32 = true;
};

// Runs the cascade over one stream. `name` is UTF-8 (invalid bytes are tolerated and match no
// literal); `data` is the stream's whole content and is only read. Returns no finding or one.
[[nodiscard]] std::optional<DetectionDetail> CheckStreamContent(std::string_view name,
                                                                std::span<const std::uint8_t> data,
                                                                const DetectOptions& options = {});

// CheckStreamContent in two halves, so that a scanner that meets the very same bytes under several
// names analyses them once: ContentFacts holds everything the cascade needs to know of the bytes,
// and JudgeContent applies the name-dependent rules to them.
// JudgeContent(name, AnalyzeContent(data)) == CheckStreamContent(name, data) for every input.
struct ContentFacts {
  bool isPE = false;            // data begins with "MZ"; nothing below is worked out then
  double entropy = 0.0;         // bits per byte
  std::string rawExcerpt;       // hex of the first 16 bytes of data
  bool inflatedIsPE = false;    // the zlib-inflated data begins with "MZ"
  std::string inflatedExcerpt;  // hex of the first 16 inflated bytes, when inflatedIsPE
  bool rawHasImageSignature = false;
  bool inflatedHasImageSignature = false;
  bool startsWithPostScript = false;     // data begins with "%!"
  bool hasScriptMarker = false;          // "JScript", "Javascript" or "powershell" anywhere
  std::optional<std::string> linkMatch;  // leftmost link/command match in the first 1 MiB

  friend bool operator==(const ContentFacts&, const ContentFacts&) = default;
};

[[nodiscard]] ContentFacts AnalyzeContent(std::span<const std::uint8_t> data,
                                          const DetectOptions& options = {});

// A run of bytes inside a larger one.
struct Window {
  std::size_t start = 0;
  std::size_t length = 0;
};

// The facts of several windows of one buffer (each inside it) for about the cost of analysing the
// stretch they cover: element i is AnalyzeContent(data.subspan(windows[i].start,
// windows[i].length)). For entries whose contents are shifted runs of the same bytes (streams
// that start at different sectors of one chain, archive entries nested inside each other's data).
// Only the inflate probe is worked out once per distinct start, and only up to where it meets the
// probe of another start (see AnalyzePaths).
[[nodiscard]] std::vector<ContentFacts> AnalyzeWindows(std::span<const std::uint8_t> data,
                                                       std::span<const Window> windows,
                                                       const DetectOptions& options = {});

// A window of one of several buffers, taken `repeat` times in a row.
struct Piece {
  std::size_t buffer = 0;
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t repeat = 1;
};

// A run of bytes laid end to end from pieces, and the lengths of it whose facts are wanted: each
// length n stands for the content made of the first n bytes of the run. For a scanner whose
// entries read runs that are pieced together from stretches other entries read too (sector chains
// that run into one another or around a loop).
struct Path {
  std::vector<Piece> pieces;
  std::vector<std::size_t> lengths;  // each at most the run's length
};

// The facts of every length of every path: element [p][k] is AnalyzeContent of the first
// paths[p].lengths[k] bytes of path p. Each piece lies inside its buffer. The cost is about that
// of one pass over the stretches the pieces cover, each counted once however often it repeats,
// plus, per path, a look at the places where its pieces meet and the inflate probe. A probe runs
// on its own only until it reaches a block boundary that an earlier probe passed over the very
// same bytes; from there one decode serves every probe that arrives. Over a repeated piece, a
// probe decodes only until its decoder comes back to a state it stood in where two repetitions
// met; the whole cycles of repetitions after that are counted, not decoded.
[[nodiscard]] std::vector<std::vector<ContentFacts>> AnalyzePaths(
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const Path> paths,
    const DetectOptions& options = {});
[[nodiscard]] std::optional<DetectionDetail> JudgeContent(std::string_view name,
                                                          const ContentFacts& facts);

}  // namespace kestrel::detect
