// Operations inside the detector, exposed for its tests and benchmarks only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::detect {

inline constexpr std::size_t kHexExcerptBytes = 16;
inline constexpr std::size_t kMinInflateInput = 10;
inline constexpr std::size_t kInflateCap = 10'485'760;  // 10 MiB, 0xA00000
inline constexpr std::size_t kMinImageData = 4;
inline constexpr std::size_t kImageWindow = 512;
inline constexpr double kHighDensityEntropy = 7.8;
inline constexpr double kDllEntropy = 7.0;
inline constexpr std::size_t kPatternWindow = 1'048'576;  // 1 MiB, 0x100000
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
// The most bytes a script marker or a link/command match covers.
inline constexpr std::size_t kMaxWordBytes = 12;

#if KESTREL_FUZZING
// Fuzz builds only (never the product): a fuzz target sets this before its first input to accept
// zlib streams whatever Adler-32 they end with. A mutated stream almost never keeps a valid one,
// so without this the inflate probe's rules would see hardly any stream that decodes to its end.
inline bool fuzzing_skip_adler32 = false;
#endif

// Shannon entropy of the byte values, in bits per byte (0.0 for empty data).
[[nodiscard]] double calculateEntropy(std::span<const std::uint8_t> data);

// How often each byte value occurs.
using ByteCounts = std::array<std::uint64_t, 256>;

// Counts byte values over data handed in pieces. Eight tables of 32-bit counters take the bytes
// of each 8-byte word in turn, so that runs of one value do not wait on each other's stores; the
// tables are added into 64-bit totals before any counter could overflow.
class ByteCounter {
 public:
  void Add(std::span<const std::uint8_t> data);
  // The counts of everything added so far.
  [[nodiscard]] ByteCounts Totals();

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 30;
  void Flush();

  std::array<std::array<std::uint32_t, 256>, 8> tables_{};
  ByteCounts totals_{};
  std::size_t pending_ = 0;  // bytes counted in the tables since the last flush
};

// The Shannon entropy of counted bytes: for each value in ascending order, p * log2(p) is taken
// from a sum that starts at 0.0 (0.0 when nothing was counted).
[[nodiscard]] double entropyOfCounts(const ByteCounts& counts);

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

// True when data holds at least 4 bytes and a JPEG, PNG, GIF, BMP or placeable WMF signature lies
// wholly inside its first 512 bytes.
[[nodiscard]] bool hasImageSignature(std::span<const std::uint8_t> data);

// True when data holds at least 2 bytes and begins with "MZ".
[[nodiscard]] bool isPEHeader(std::span<const std::uint8_t> data);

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

// The first position in [from, to) at which "JScript", "Javascript" or "powershell"
// (case-sensitive) starts, or kNotFound; a marker may run on past `to`, within data.
[[nodiscard]] std::size_t findScriptMarker(std::span<const std::uint8_t> data, std::size_t from,
                                           std::size_t to);

// True when "JScript", "Javascript" or "powershell" (case-sensitive) occurs anywhere in data.
[[nodiscard]] bool containsScriptMarker(std::span<const std::uint8_t> data);

// A match of the link/command pattern: where it starts and how many bytes it covers.
struct LinkMatch {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The leftmost match of the link/command pattern that starts in [from, to) and lies wholly inside
// `window`.
[[nodiscard]] std::optional<LinkMatch> findLinkIn(std::span<const std::uint8_t> window,
                                                  std::size_t from, std::size_t to);

// The leftmost match of the link/command pattern inside the first 1 MiB, as it stands in the data.
[[nodiscard]] std::optional<std::string> findLinkPattern(std::span<const std::uint8_t> data);

// Lower-case hex of the first min(n, 16) bytes.
[[nodiscard]] std::string hexExcerpt(std::span<const std::uint8_t> data);

// Unicode simple lower-case mapping of a UTF-8 name, as far as any ASCII test can tell: ASCII
// letters, U+0130 (to i) and U+212A (to k) are mapped; every other byte is kept as it stands.
[[nodiscard]] std::string lowerName(std::string_view name);

// "%.2f" of an entropy: fixed point, two decimals, correctly rounded (ties to even).
[[nodiscard]] std::string formatEntropy(double entropy);

}  // namespace kestrel::detect
