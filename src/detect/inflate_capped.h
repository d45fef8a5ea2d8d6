// The capped decode under the inflate probe, shared by the probe of a whole run of bytes
// (zlib_probe.cc) and the probe fed a stream as it arrives (stream_probe.cc). Inside the detector
// only: every function here throws std::bad_alloc when the decoder cannot get its memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "codec/inflate.h"
#include "codec/zlib_frame.h"
#include "detect/constants.h"
#include "detect/inflate_facts.h"
#include "detect/path_bytes.h"
#include "detect/repeated_input.h"
#include "detect/searches.h"
#include "detect/texts.h"

namespace kestrel::detect {

// Whether the first two bytes pass the decoder's own first checks, made before it is set up:
// compression method 8, a window of at most 32 KiB, and the header check bits.
inline bool ZlibHeaderOk(const PathBytes& data) {
  if (data.size() < codec::kZlibHeaderSize) return false;
  std::array<std::uint8_t, codec::kZlibHeaderSize> header;
  data.Copy(0, header.size(), header.data());
  return codec::ZlibHeaderOk(header[0], header[1]);
}

// A decoder for the probe: a zlib stream, its Adler-32 checked when `check_adler32`
// (DetectOptions). One that cannot get its memory throws std::bad_alloc: the analysis cannot go on
// without it.
inline codec::Inflater ZlibDecoder(bool check_adler32) {
  return codec::Inflater(codec::Inflater::Format::kZlib, check_adler32);
}

// A header that names a preset dictionary passes only with the empty one, whose id is the
// Adler-32 of nothing.
inline bool TakeEmptyDictionary(codec::Inflater& inflater) {
  return inflater.DictionaryId() == codec::kAdler32Start && inflater.SetDictionary({});
}

// Input bytes the decoder has taken, the byte it stands in included.
inline std::size_t Taken(const codec::Inflater& inflater) {
  return static_cast<std::size_t>((inflater.BitsConsumed() + 7) / 8);
}

enum class InflateEnd {
  kFailed,   // rejected header, corrupt or cut-off data, wrong checksum, out of memory
  kDone,     // the stream ended, or kInflateCap bytes were produced
  kStopped,  // the sink asked to stop
};

// What a decode tells besides its output: after each call, the input taken and the output
// produced so far; and when kBlocks, each block boundary before a block that is not after the
// last one, where AtBoundary(stream, input taken, output so far) may stop the decode.
struct NoWatch {
  static constexpr bool kBlocks = false;
  void Progress(std::size_t /*taken*/, std::size_t /*total*/) {}
  bool AtBoundary(const codec::Inflater& /*inflater*/, std::size_t /*total*/) { return true; }
};

// Inflates zlib data (its Adler-32 checked when `check_adler32`), handing the output to
// `sink(const uint8_t*, size_t)` in order, until the stream ends or kInflateCap bytes were
// produced; the sink returns false to stop early. While fewer than `head` bytes were produced, the
// decoder is asked for no more than the rest of them, so that the sink sees the first `head` bytes
// before anything else is decoded. When `head` is not 0, the sink wants only the first `head`
// bytes: after them it is handed pieces of the right size whose bytes mean nothing, or none at all
// (a null pointer) for output that repeated input made and that was counted rather than decoded
// (see RepeatedInput).
template <typename Sink, typename Watch = NoWatch>
InflateEnd InflateCapped(const PathBytes& data, bool check_adler32, Sink&& sink,
                         std::size_t head = 0, Watch&& watch = {}) {
  constexpr bool kBlocks = std::decay_t<Watch>::kBlocks;
  if (data.size() < kMinInflateInput) return InflateEnd::kFailed;
  // Most data that is not a zlib stream ends here.
  if (!ZlibHeaderOk(data)) return InflateEnd::kFailed;
  codec::Inflater inflater = ZlibDecoder(check_adler32);
  RepeatedInput repeated;
  std::size_t fed = 0;
  std::size_t total = 0;
  for (;;) {
    std::size_t room = kInflateCap - total;
    if (total < head) room = std::min(room, head - total);
    const codec::Inflater::Status status = inflater.Decode(room, kBlocks);
    const std::span<const std::uint8_t> out = inflater.Output();
    bool go_on = true;
    if (!out.empty()) {
      go_on = sink(out.data(), out.size());
      total += out.size();
    }
    watch.Progress(Taken(inflater), total);
    if (head != 0 && total >= head && total - out.size() < head) inflater.DiscardOutput();
    // At the cap the probe has succeeded, whatever the decoder found with the last byte.
    if (total >= kInflateCap) return InflateEnd::kDone;
    switch (status) {
      case codec::Inflater::Status::kEnd:
        return InflateEnd::kDone;
      case codec::Inflater::Status::kOutputFull:
      case codec::Inflater::Status::kBlockBoundary:
        break;
      case codec::Inflater::Status::kNeedDictionary:
        if (!TakeEmptyDictionary(inflater)) return InflateEnd::kFailed;
        break;
      case codec::Inflater::Status::kNeedInput: {
        if (head != 0 && total >= head) {
          const std::uint64_t before = inflater.Produced();
          if (const std::size_t passed =
                  repeated.AtSeam(inflater, data, fed, data.size(), kInflateCap - total)) {
            fed += passed;
            const auto counted = static_cast<std::size_t>(inflater.Produced() - before);
            if (counted > 0) {
              go_on = sink(static_cast<const std::uint8_t*>(nullptr), counted);
              total += counted;
            }
            watch.Progress(Taken(inflater), total);
            if (!go_on) return InflateEnd::kStopped;
          }
        }
        if (fed == data.size()) return InflateEnd::kFailed;  // input ends before the stream does
        const std::span<const std::uint8_t> run = data.Run(fed, data.size());
        inflater.Feed(run);
        fed += run.size();
        break;
      }
      case codec::Inflater::Status::kCorrupt:
        return InflateEnd::kFailed;  // corrupt data, wrong checksum
    }
    if (!go_on) return InflateEnd::kStopped;
    if constexpr (kBlocks) {
      if (status == codec::Inflater::Status::kBlockBoundary && !watch.AtBoundary(inflater, total)) {
        return InflateEnd::kStopped;
      }
    }
  }
}

// Whether the first kImageWindow inflated bytes can lead to a finding: with neither "MZ" nor an
// image signature in them, the rest of the stream cannot change it.
inline bool HeadMatters(std::span<const std::uint8_t> head) {
  return isPEHeader(head) || hasImageSignature(head);
}

// The facts of the first (at most kImageWindow) inflated bytes of a probe that succeeded.
inline InflateFacts FactsOfHead(std::span<const std::uint8_t> head) {
  InflateFacts facts;
  if (head.empty()) return facts;
  facts.isPE = isPEHeader(head);
  if (facts.isPE) facts.excerpt = hexExcerpt(head);
  facts.hasImageSignature = hasImageSignature(head);
  return facts;
}

// The inflate probe of one run of bytes on its own: its facts (see InflateFacts), and the
// shortest prefix whose probe succeeds (ends its stream or reaches the cap), or kNotFound when
// the probe of the whole run does not succeed. Every longer prefix succeeds with the same first
// bytes: the decoder takes its input in order and needs nothing after the point where it
// decides. Shorter prefixes end inside the stream, so their probe fails.
[[nodiscard]] InflateFacts InflateFactsOf(const PathBytes& data, bool check_adler32);
[[nodiscard]] std::size_t DecisionPointOf(const PathBytes& data, bool check_adler32);

}  // namespace kestrel::detect
