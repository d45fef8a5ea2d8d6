// A raw Deflate (RFC 1951) decoder for whole outputs: one call decodes into one buffer, pulling
// compressed bytes from a source as it goes. It accepts and rejects exactly what zlib's inflate
// (1.2.x, raw mode, 32 KiB window) accepts and rejects, at the same point of the stream: the same
// output before an error, the same bits needed before a truncated stream counts as cut off. It is
// faster than zlib because it never has to stop and resume inside the stream.
#ifndef KESTREL_CODEC_INFLATE_H_
#define KESTREL_CODEC_INFLATE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel::codec {

enum class InflateStatus {
  kEnd,         // the final block ended; input after it is not looked at
  kOutputFull,  // the output is full and the stream goes on (an error or end right after the
                // last byte may or may not have been seen, as with zlib)
  kTruncated,   // the input ended inside the stream
  kCorrupt,     // the data is not Deflate as zlib reads it
  kReadFailed,  // the source failed where more input was needed
};

struct InflateOutcome {
  InflateStatus status = InflateStatus::kCorrupt;
  std::size_t produced = 0;      // bytes written to the front of the output
  std::uint64_t input_used = 0;  // input bytes holding the bits the decoder took in
};

// Where the compressed bytes come from.
class InflateSource {
 public:
  virtual ~InflateSource() = default;
  // Fills the front of `buffer` with the next bytes and returns their count; 0 means the input
  // has ended, nothing that the source failed (the decode then ends in kReadFailed). Called with
  // a buffer of at least 64 bytes.
  [[nodiscard]] virtual std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
};

// Decodes the Deflate stream of `source` into `out`. `input_size` bounds what the source can give
// and sizes the input buffer (128 KiB at most). Bytes of `out` past `produced` may have been
// written to and hold nothing of meaning.
[[nodiscard]] InflateOutcome InflateRaw(InflateSource& source, std::uint64_t input_size,
                                        std::span<std::uint8_t> out);
[[nodiscard]] InflateOutcome InflateRaw(std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> out);

}  // namespace kestrel::codec

#endif  // KESTREL_CODEC_INFLATE_H_
