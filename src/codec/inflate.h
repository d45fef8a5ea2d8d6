// The Deflate (RFC 1951) decoder, raw or inside a zlib (RFC 1950) frame. It accepts and rejects
// exactly what zlib's inflate (1.2.x, 32 KiB window) accepts and rejects, at the same point of
// the stream: the same output before an error, the same bits needed before a truncated stream
// counts as cut off.
//
// Two ways to use it:
// - InflateRaw decodes a raw stream into one buffer in one call, pulling compressed bytes from a
//   source as it goes (the ZIP reader's entries read whole).
// - Inflater is fed its input and hands out its output a piece at a time, keeping its place in
//   between (the ZIP reader's entries read in pieces, the detector's inflate probe).
#ifndef KESTREL_CODEC_INFLATE_H_
#define KESTREL_CODEC_INFLATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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

// A decoder that keeps its place between calls, with a window of its own that holds the last
// 32 KiB of output (everything a match may reach back to). Throws std::bad_alloc when its memory
// cannot be had; nothing else.
class Inflater {
 public:
  enum class Format { kRaw, kZlib };
  enum class Status {
    kNeedInput,        // every bit fed so far is taken: Feed more to go on
    kOutputFull,       // `room` bytes were produced, or the window's room ran out: Decode again
    kBlockBoundary,    // (stop_at_blocks) the next block starts here
    kNeedDictionary,   // (kZlib) the header names a preset dictionary: DictionaryId()
    kEnd,              // the stream ended (kZlib: with its Adler-32 checked)
    kCorrupt,          // not Deflate as zlib reads it, or a wrong Adler-32; final
  };

  // `check_adler32` false accepts a zlib stream whatever Adler-32 ends it (fuzz targets only).
  explicit Inflater(Format format, bool check_adler32 = true);
  ~Inflater();
  Inflater(Inflater&&) noexcept;
  Inflater& operator=(Inflater&&) noexcept;

  // kRaw, before the first Decode: the bytes that come before the stream's output (its last
  // 32 KiB count). kZlib, after kNeedDictionary: the dictionary the header names (false when its
  // Adler-32 is another).
  [[nodiscard]] bool SetDictionary(std::span<const std::uint8_t> dictionary);
  // kRaw, before the first Feed: `count` (at most 8) bits that come before the first byte fed,
  // lowest first; they finish a byte, so the bytes fed start on a byte boundary.
  void Prime(unsigned count, std::uint32_t value);
  // The next bytes of the stream, at the start or after kNeedInput. They must stay valid until
  // the decoder returns kNeedInput again (or is destroyed).
  void Feed(std::span<const std::uint8_t> input);
  // From here on the bytes of Output() may be left unwritten: its size, History, Produced,
  // Adler and every status stay exact. For a caller that wants only how long the rest of the
  // stream is and its checksum: stretches that repeat the window cost no pass over their bytes.
  void DiscardOutput();
  // Decodes until `room` bytes were produced or a Status says why not; stop_at_blocks also stops
  // at each block boundary that the call reaches (not at one it starts on), except after the last
  // block. After kCorrupt or kEnd, every call returns the same again.
  [[nodiscard]] Status Decode(std::size_t room, bool stop_at_blocks = false);

  // The bytes the last Decode produced; valid until the next call.
  [[nodiscard]] std::span<const std::uint8_t> Output() const;
  // The last min(32 KiB, dictionary and output) bytes: zlib's inflateGetDictionary.
  [[nodiscard]] std::span<const std::uint8_t> History() const;
  // The input bits taken so far (primed bits included): where the decoder stands in the stream.
  [[nodiscard]] std::uint64_t BitsConsumed() const;
  // Bytes produced so far.
  [[nodiscard]] std::uint64_t Produced() const;
  // kZlib: the Adler-32 of everything produced so far.
  [[nodiscard]] std::uint32_t Adler() const;
  // kZlib, after kNeedDictionary: the Adler-32 of the dictionary the header names.
  [[nodiscard]] std::uint32_t DictionaryId() const;
  // After kCorrupt: whether a match reached back past the start of the output and dictionary.
  [[nodiscard]] bool DistanceTooFarBack() const;
  // Between two blocks: the last ended and the next one's header is still to come.
  [[nodiscard]] bool BetweenBlocks() const;

  // Input that repeats. Where the decoder, after taking one more copy of a stretch of input, stands
  // in the state it stood in before (its place in the stream's structure, the bits it holds, the
  // codes of its block and its window, all alike), every further copy gives the same output and
  // leads back to that state: the copies can be passed over by counting.
  struct Mark {
    std::vector<std::uint8_t> state;   // empty: nothing marked
    std::vector<std::uint8_t> window;  // History()
    std::uint64_t produced = 0;
    std::uint64_t bits = 0;
    std::uint32_t adler = 1;
  };
  // After kNeedInput: where the decoder stands, into `mark` (its storage reused). At any other
  // time nothing is marked, and SameState is false for the mark.
  void MarkState(Mark& mark) const;
  // After kNeedInput: whether the decoder stands in the state of `mark`, so that the same input to
  // come gives the same output and statuses as it gave from there, whatever it produced since.
  [[nodiscard]] bool SameState(const Mark& mark) const;
  // After SameState(mark): counts `times` more copies of the input fed since `mark` as decoded:
  // Produced, Adler and BitsConsumed advance by `times` as much as they did since `mark`, and the
  // state stays. The caller goes on feeding what follows those copies. Every count stays below
  // 2^64 (the caller bounds `times`).
  void RepeatSince(const Mark& mark, std::uint64_t times);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::codec

#endif  // KESTREL_CODEC_INFLATE_H_
