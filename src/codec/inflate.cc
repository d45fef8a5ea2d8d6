#include "codec/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codec/zlib_frame.h"

namespace kestrel::codec {
namespace {

constexpr unsigned kMaxCodeBits = 15;

// Table entries, 32 bits: bits 0-5 the bits a symbol takes (codeword and extra bits; 0 in the
// root slot of codewords longer than the root), bits 6-8 the kind, bits 9-12 the codeword's
// length, bits 13-16 the count of extra bits, bits 17-31 the value (a literal byte, a code-length
// symbol, or the base of a length or distance). Taking codeword and extra bits with one shift
// keeps the decoder's chain of dependent steps short.
enum Kind : std::uint32_t {
  kLiteral = 0,     // a literal byte; in the code-length code, a code-length symbol
  kBase = 1,        // a length (literal/length code) or a distance
  kEndOfBlock = 2,  //
  kInvalid = 3,     // no symbol: the stream is corrupt once these bits are read
  kLong = 4,        // the codeword is longer than the root table's index
};

constexpr std::uint32_t MakeEntry(unsigned length, Kind kind, unsigned extra, unsigned value) {
  return (length + extra) | (std::uint32_t{kind} << 6) | (length << 9) | (extra << 13) |
         (value << 17);
}
constexpr unsigned EntryTotal(std::uint32_t e) { return e & 63; }
constexpr Kind EntryKind(std::uint32_t e) { return static_cast<Kind>((e >> 6) & 7); }
constexpr unsigned EntryLength(std::uint32_t e) { return (e >> 9) & 15; }
constexpr unsigned EntryExtra(std::uint32_t e) { return (e >> 13) & 15; }
constexpr unsigned EntryValue(std::uint32_t e) { return e >> 17; }
// The extra bits of an entry read with `bits`.
constexpr unsigned ExtraBits(std::uint32_t e, std::uint64_t bits) {
  return static_cast<unsigned>((bits >> EntryLength(e)) &
                               ((std::uint64_t{1} << EntryExtra(e)) - 1));
}

// An entry that stands for no codeword: one bit, then the stream is corrupt. This is how zlib
// fills the one free slot of a code made of a single one-bit codeword, and the table of a code
// with no codeword at all.
constexpr std::uint32_t kInvalidOneBit = MakeEntry(1, kInvalid, 0, 0);

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class CodeType { kCodeLengths, kLiteralLength, kDistance };

// The entry of `symbol` with a codeword of `length` bits. The fixed code has literal/length
// symbols 286 and 287 and distance symbols 30 and 31: they decode, but stand for nothing.
std::uint32_t SymbolEntry(CodeType type, unsigned symbol, unsigned length) {
  switch (type) {
    case CodeType::kCodeLengths:
      return MakeEntry(length, kLiteral, 0, symbol);
    case CodeType::kLiteralLength:
      if (symbol < 256) return MakeEntry(length, kLiteral, 0, symbol);
      if (symbol == 256) return MakeEntry(length, kEndOfBlock, 0, 0);
      if (symbol - 257 < kLengthBase.size()) {
        return MakeEntry(length, kBase, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      }
      return MakeEntry(length, kInvalid, 0, 0);
    case CodeType::kDistance:
      if (symbol < kDistanceBase.size()) {
        return MakeEntry(length, kBase, kDistanceExtra[symbol], kDistanceBase[symbol]);
      }
      return MakeEntry(length, kInvalid, 0, 0);
  }
  return kInvalidOneBit;
}

// The decoding table of one canonical Huffman code: a root table indexed by the next RootBits
// bits of the stream, and for the rare codewords longer than that, the counts and sorted symbols
// of a canonical decode bit by bit.
template <unsigned RootBits, std::size_t MaxSymbols>
struct Huffman {
  static constexpr std::size_t kSize = std::size_t{1} << RootBits;
  static constexpr std::uint64_t kMask = kSize - 1;
  // Left uninitialised: Build writes all of the root table and the counts, and the sorted
  // symbols that DecodeLong can reach. Zeroing them for every entry would cost more than a small
  // entry's whole decode.
  CodeType type = CodeType::kCodeLengths;
  std::array<std::uint32_t, kSize> root;
  std::array<std::uint16_t, kMaxCodeBits + 1> count;
  std::array<std::uint16_t, MaxSymbols> sorted;

  // Builds the code of `lengths` (each 0..15; 0: the symbol is not used). Fails exactly where
  // zlib fails: an over-subscribed set, or an incomplete one, except that a literal/length or
  // distance code may consist of a single one-bit codeword, and a distance or code-length code may
  // have no codeword at all (a distance read with it is corrupt; the code-length code then reads
  // every bit as a length of 0, as zlib does).
  bool Build(std::span<const std::uint8_t> lengths, CodeType code_type) {
    type = code_type;
    count.fill(0);
    for (std::uint8_t l : lengths) ++count[l];
    unsigned max = kMaxCodeBits;
    while (max >= 1 && count[max] == 0) --max;
    if (max == 0) {
      root.fill(type == CodeType::kCodeLengths ? MakeEntry(1, kLiteral, 0, 0) : kInvalidOneBit);
      return true;
    }
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return false;  // over-subscribed
    }
    if (left > 0 && (type == CodeType::kCodeLengths || max != 1)) return false;  // incomplete

    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0)
        sorted[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }

    root.fill(kInvalidOneBit);  // only the free slot of a single one-bit codeword keeps it
    unsigned code = 0;          // the canonical codeword, first bit in the highest place
    std::size_t next = 0;
    for (unsigned len = 1; len <= max; ++len, code <<= 1) {
      for (unsigned k = 0; k < count[len]; ++k, ++code) {
        const unsigned symbol = sorted[next++];
        // The stream sends the codeword's first bit first: the table index is the reversal.
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        if (len <= RootBits) {
          const std::uint32_t entry = SymbolEntry(type, symbol, len);
          for (std::size_t i = reversed; i < kSize; i += std::size_t{1} << len) root[i] = entry;
        } else {
          root[reversed & kMask] = MakeEntry(0, kLong, 0, 0);
        }
      }
    }
    return true;
  }

  // The entry of a codeword longer than the root, decoded bit by bit from the low end of `bits`.
  // Only complete codes have such codewords, so one is always found.
  std::uint32_t DecodeLong(std::uint64_t bits) const {
    unsigned code = 0;
    unsigned first = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<unsigned>(bits >> (len - 1)) & 1u;
      const unsigned n = count[len];
      if (code < first + n) return SymbolEntry(type, sorted[index + code - first], len);
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return MakeEntry(kMaxCodeBits, kInvalid, 0, 0);
  }

  std::uint32_t Lookup(std::uint64_t bits) const {
    const std::uint32_t e = root[bits & kMask];
    return EntryKind(e) == kLong ? DecodeLong(bits) : e;
  }
};

using LiteralLengthCode = Huffman<11, 288>;
using DistanceCode = Huffman<9, 32>;
using CodeLengthCode = Huffman<7, 19>;

struct FixedCodes {
  LiteralLengthCode literal_length;
  DistanceCode distance;
  FixedCodes() {
    std::array<std::uint8_t, 288> l{};
    std::fill(l.begin(), l.begin() + 144, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    std::fill(l.begin() + 280, l.end(), 8);
    literal_length.Build(l, CodeType::kLiteralLength);
    std::array<std::uint8_t, 32> d{};
    d.fill(5);
    distance.Build(d, CodeType::kDistance);
  }
};

const FixedCodes& Fixed() {
  static const FixedCodes codes;
  return codes;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr std::size_t kInputBuffer = 128 * 1024;
constexpr std::size_t kMinInputBuffer = 64;
// The fast loop runs while every read of the bit buffer can be served by whole 8-byte loads and
// while a longest match, written 16 bytes at a time, fits in the output.
constexpr std::ptrdiff_t kFastInput = 16;
constexpr std::ptrdiff_t kFastOutput = 258 + 16;
// The farthest a match reaches back.
constexpr std::size_t kWindowSize = 32 * 1024;
// The shortest match that a decoder discarding its output follows as part of a run.
constexpr unsigned kRunMatch = 64;
// Adler-32 works modulo this prime.
constexpr std::uint32_t kAdlerBase = 65521;
// A decoder with a window of its own decodes into a buffer that keeps the last kWindowSize bytes
// in front of room for the next output; when the room runs low, the window moves to the front.
constexpr std::size_t kWindowRoom = 96 * 1024;
constexpr std::size_t kWindowBuffer = kWindowSize + kWindowRoom;

enum class Step { kContinue, kBlockDone, kNeedInput, kOutputFull, kCorrupt };

enum class Mode : std::uint8_t {
  kZlibHeader,   // the two header bytes of a zlib stream
  kDictionaryId,  // the four bytes naming a preset dictionary
  kDictionary,    // waiting for the preset dictionary
  kBlockHeader,   // the three bits that start a block
  kStoredHeader,  // LEN and NLEN of a stored block
  kStoredCopy,    // the bytes of a stored block
  kTable,         // the counts of a dynamic block's code lengths
  kLengthLengths,  // the code lengths of the code-length code
  kCodeLengths,   // the code lengths of the literal/length and distance codes
  kCodes,         // the symbols of a block
  kTrailer,       // the Adler-32 of a zlib stream
  kDone,
  kBad,
};

// The decoder. Its state lives between calls, so that it can stop wherever its input or its room
// for output runs out and go on when it gets more, in the very state in which it stopped.
//
// It stops as zlib's inflate stops, with the same output and the same outcome for the same input:
// a symbol is decoded as soon as all of its bits are there (a literal or match whose output finds
// no room waits, decoded, for room, and a match's distance is compared with the history only once
// there is room to copy it), and everything else goes on while there are bits for it.
class Engine {
 public:
  Engine(Inflater::Format format, bool check_adler32)
      : format_(format),
        check_adler32_(check_adler32),
        mode_(format == Inflater::Format::kZlib ? Mode::kZlibHeader : Mode::kBlockHeader) {}

  // Output into `out`, whose front is the history of nothing: the output of one decode.
  void UseOutput(std::span<std::uint8_t> out) {
    arena_ = out.data();
    arena_end_ = out.data() + out.size();
    out_begin_ = out_ = adler_from_ = arena_;
  }
  // Output into a window of the decoder's own.
  void UseWindow() {
    window_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBuffer);
    UseOutput(std::span(window_.get(), kWindowBuffer));
  }
  // Input pulled from `source` into a buffer of the decoder's own.
  void UseSource(InflateSource& source, std::size_t buffer_size) {
    source_ = &source;
    buffer_size_ = std::max(kMinInputBuffer, buffer_size);
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size_);
    in_ = in_end_ = base_ = buffer_.get();
  }

  void Feed(std::span<const std::uint8_t> input) {
    base_offset_ += static_cast<std::uint64_t>(in_ - base_);
    in_ = base_ = input.data();
    in_end_ = input.data() + input.size();
  }

  bool SetDictionary(std::span<const std::uint8_t> dictionary) {
    if (format_ == Inflater::Format::kZlib) {
      if (mode_ != Mode::kDictionary) return false;
      if (Adler32(kAdler32Start, dictionary) != dictionary_id_) return false;
      mode_ = Mode::kBlockHeader;
    } else if (produced_ != 0 || out_ != arena_) {
      return false;
    }
    dictionary = dictionary.last(std::min(dictionary.size(), kWindowSize));
    if (window_ == nullptr || dictionary.size() > static_cast<std::size_t>(arena_end_ - out_)) {
      return false;
    }
    // An empty dictionary may come without storage: nothing to copy.
    if (!dictionary.empty()) std::memcpy(out_, dictionary.data(), dictionary.size());
    out_ += dictionary.size();
    adler_from_ = out_;
    return true;
  }

  void Prime(unsigned count, std::uint32_t value) {
    bits_ |= std::uint64_t{value & ((1u << count) - 1)} << nbits_;
    nbits_ += count;
    primed_ += count;
  }

  Inflater::Status Decode(std::size_t room, bool stop_at_blocks) {
    if (window_ != nullptr && static_cast<std::size_t>(arena_end_ - out_) < kWindowRoom / 2) {
      Slide();
    }
    out_end_ = out_ + std::min(room, static_cast<std::size_t>(arena_end_ - out_));
    call_start_ = out_;
    // A call that starts at a block boundary goes on through it, as zlib's does.
    if (mode_ == Mode::kBlockHeader) new_boundary_ = false;
    const Inflater::Status status = Run(stop_at_blocks);
    UpdateAdler();
    produced_ += static_cast<std::uint64_t>(out_ - call_start_);
    return status;
  }

  void DiscardOutput() { discard_ = window_ != nullptr; }

  [[nodiscard]] std::span<const std::uint8_t> Output() const {
    return {call_start_, static_cast<std::size_t>(out_ - call_start_)};
  }
  [[nodiscard]] std::span<const std::uint8_t> History() const {
    const auto held = static_cast<std::size_t>(out_ - out_begin_);
    return {out_ - std::min(held, kWindowSize), std::min(held, kWindowSize)};
  }
  [[nodiscard]] std::uint64_t BitsConsumed() const {
    return 8 * (base_offset_ + static_cast<std::uint64_t>(in_ - base_)) + primed_ - nbits_;
  }
  [[nodiscard]] std::uint64_t Produced() const { return produced_; }
  [[nodiscard]] std::uint32_t Adler() const { return adler_; }
  [[nodiscard]] std::uint32_t DictionaryId() const { return dictionary_id_; }
  [[nodiscard]] bool DistanceTooFarBack() const { return too_far_; }
  [[nodiscard]] bool ReadFailed() const { return read_failed_; }
  [[nodiscard]] bool OutputFull() const { return out_ == arena_end_; }
  [[nodiscard]] bool BetweenBlocks() const { return mode_ == Mode::kBlockHeader; }

  // ---- the state the decoder goes on from ----
  //
  // After kNeedInput every byte fed is in the bit buffer or taken, and no output waits for room:
  // what the decoder does with the input to come depends only on the fields below and on the
  // window (as much of it as a match may reach). The counts of input and output, the checksum and
  // how the window is laid out in the arena are not among them: they change nothing but the
  // counts that come after.

  void MarkState(Inflater::Mark& mark) const {
    mark.state.clear();
    mark.window.clear();
    if (!Settled()) return;
    StateKey(mark.state);
    const std::span<const std::uint8_t> window = History();
    mark.window.assign(window.begin(), window.end());
    mark.produced = produced_;
    mark.bits = BitsConsumed();
    mark.adler = adler_;
  }

  [[nodiscard]] bool SameState(const Inflater::Mark& mark) const {
    if (mark.state.empty() || !Settled()) return false;
    std::vector<std::uint8_t> key;
    key.reserve(mark.state.size());
    StateKey(key);
    if (key != mark.state) return false;
    const std::span<const std::uint8_t> window = History();
    return window.size() == mark.window.size() &&
           std::equal(window.begin(), window.end(), mark.window.begin());
  }

  void RepeatSince(const Inflater::Mark& mark, std::uint64_t times) {
    const std::uint64_t output = produced_ - mark.produced;
    // The same bits are held at both ends: the input between is whole bytes.
    const std::uint64_t input = (BitsConsumed() - mark.bits) / 8;
    if (format_ == Inflater::Format::kZlib) {
      adler_ = Adler32Repeat(mark.adler, adler_, output, times);
    }
    produced_ += output * times;
    base_offset_ += input * times;
  }

 private:
  // Every byte fed taken into the bit buffer, nothing waiting for room, and the stream neither
  // ended nor failed.
  [[nodiscard]] bool Settled() const {
    return source_ == nullptr && in_ == in_end_ && pending_literal_ < 0 && pending_length_ == 0 &&
           mode_ != Mode::kDone && mode_ != Mode::kBad && adler_from_ == out_;
  }

  // The fields that decide what the input to come does, as bytes. Tables built from code lengths
  // are named by those lengths; lengths left from an earlier block are kept in, which can only
  // make two states that act alike look different.
  void StateKey(std::vector<std::uint8_t>& key) const {
    const auto put = [&](std::uint64_t value, unsigned bytes) {
      for (unsigned i = 0; i < bytes; ++i)
        key.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(static_cast<std::uint8_t>(mode_), 1);
    put(final_, 1);
    put(new_boundary_, 1);
    put(nbits_, 1);
    put(nbits_ == 0 ? 0 : bits_ & (~std::uint64_t{0} >> (64 - nbits_)), 8);
    put(dictionary_id_, 4);
    put(stored_left_, 8);
    put(literal_count_, 2);
    put(distance_count_, 2);
    put(code_length_count_, 2);
    put(index_, 2);
    put(literal_code_ == nullptr ? 0 : literal_code_ == &Fixed().literal_length ? 1 : 2, 1);
    put(distance_code_ == nullptr ? 0 : distance_code_ == &Fixed().distance ? 1 : 2, 1);
    key.insert(key.end(), code_lengths_.begin(), code_lengths_.end());
    key.insert(key.end(), lengths_.begin(), lengths_.end());
  }

  Inflater::Status Run(bool stop_at_blocks) {
    for (;;) {
      const Step step = Advance();
      switch (step) {
        case Step::kContinue:
          break;
        case Step::kBlockDone:
          if (final_) {
            Drop(nbits_ & 7);
            mode_ = format_ == Inflater::Format::kZlib ? Mode::kTrailer : Mode::kDone;
          } else {
            mode_ = Mode::kBlockHeader;
            new_boundary_ = true;
          }
          break;
        case Step::kNeedInput:
          return Inflater::Status::kNeedInput;
        case Step::kOutputFull:
          return Inflater::Status::kOutputFull;
        case Step::kCorrupt:
          mode_ = Mode::kBad;
          return Inflater::Status::kCorrupt;
      }
      if (mode_ == Mode::kDone) return Inflater::Status::kEnd;
      if (mode_ == Mode::kBad) return Inflater::Status::kCorrupt;
      if (mode_ == Mode::kDictionary) return Inflater::Status::kNeedDictionary;
      if (mode_ == Mode::kBlockHeader && new_boundary_ && stop_at_blocks) {
        new_boundary_ = false;
        return Inflater::Status::kBlockBoundary;
      }
    }
  }

  // One step of the state machine.
  Step Advance() {
    if (pending_literal_ >= 0 || pending_length_ > 0) {
      const Step step = CopyPending();
      if (step != Step::kContinue) return step;
    }
    switch (mode_) {
      case Mode::kZlibHeader:
        return ZlibHeader();
      case Mode::kDictionaryId:
        if (!Have(32)) return Step::kNeedInput;
        dictionary_id_ = __builtin_bswap32(Bits(32));
        Drop(32);
        mode_ = Mode::kDictionary;
        return Step::kContinue;
      case Mode::kDictionary:
        return Step::kContinue;
      case Mode::kBlockHeader:
        return BlockHeader();
      case Mode::kStoredHeader:
        return StoredHeader();
      case Mode::kStoredCopy:
        return StoredCopy();
      case Mode::kTable:
        return Table();
      case Mode::kLengthLengths:
        return LengthLengths();
      case Mode::kCodeLengths:
        return CodeLengths();
      case Mode::kCodes:
        return Codes(*literal_code_, *distance_code_);
      case Mode::kTrailer:
        return Trailer();
      case Mode::kDone:
        return Step::kContinue;
      case Mode::kBad:
        return Step::kCorrupt;
    }
    return Step::kCorrupt;
  }

  // ---- input ----

  // Moves the unread bytes to the front of the buffer and reads more behind them. False when
  // nothing more can be had: always for input that is fed rather than read.
  bool Refill() {
    if (source_ == nullptr || input_ended_) return false;
    const std::size_t keep = static_cast<std::size_t>(in_end_ - in_);
    base_offset_ += static_cast<std::uint64_t>(in_ - base_);
    std::memmove(buffer_.get(), in_, keep);
    in_ = base_ = buffer_.get();
    in_end_ = in_ + keep;
    auto got = source_->Read(std::span(buffer_.get(), buffer_size_).subspan(keep));
    if (!got) {
      read_failed_ = true;
      input_ended_ = true;
    } else if (*got == 0) {
      input_ended_ = true;
    } else {
      in_end_ += *got;
    }
    return in_end_ != in_;
  }

  // The bits above nbits_ are either zero or the stream's next bits in their places (left there
  // by an 8-byte load), so OR-ing a byte in again is harmless.
  bool PullByte() {
    if (in_ == in_end_ && !Refill()) return false;
    bits_ |= std::uint64_t{*in_++} << nbits_;
    nbits_ += 8;
    return true;
  }
  bool Have(unsigned n) {
    while (nbits_ < n) {
      if (!PullByte()) return false;
    }
    return true;
  }
  // As many bits as the input holds, up to 57 or more.
  void PullAll() {
    while (nbits_ <= 56 && PullByte()) {
    }
  }
  bool FastInput() {
    while (in_end_ - in_ < kFastInput) {
      if (!Refill()) return false;
    }
    return true;
  }
  std::uint32_t Bits(unsigned n) const {
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void Drop(unsigned n) {
    bits_ >>= n;
    nbits_ -= n;
  }

  // ---- output ----

  void UpdateAdler() { UpdateAdlerTo(out_); }
  // The checksum over the output up to `to`.
  // Output of a repeating run (written or not) is summed from its period without a pass.
  void UpdateAdlerTo(std::uint8_t* to) {
    if (format_ == Inflater::Format::kZlib && to != adler_from_) {
      if (run_.repeating && adler_from_ < run_.end) {
        std::uint8_t* const end = std::min(to, run_.end);
        AdlerOfRepeat(adler_from_, static_cast<std::size_t>(end - adler_from_));
      }
      if (to != adler_from_) {
        adler_ = Adler32(adler_, std::span<const std::uint8_t>(
                                     adler_from_, static_cast<std::size_t>(to - adler_from_)));
      }
    }
    adler_from_ = to;
  }
  // A match at distance 1 about to be written at `at`: `length` times the byte before it. Its
  // checksum is worked out without reading it: each byte c adds c to A and the new A to B, so
  // A grows by length * c and B by length * A + c * length * (length + 1) / 2. A stream of long
  // runs (the usual bomb) costs no pass over its output for the checksum.
  void AdlerOfRun(std::uint8_t* at, unsigned length) {
    if (format_ != Inflater::Format::kZlib) return;
    UpdateAdlerTo(at);
    const std::uint64_t c = at[-1];
    const std::uint64_t n = length;
    const std::uint64_t a = adler_ & 0xFFFF;
    const std::uint64_t b = adler_ >> 16;
    const std::uint64_t a2 = (a + n * c) % kAdlerBase;
    const std::uint64_t b2 = (b + n * a + c * (n * (n + 1) / 2)) % kAdlerBase;
    adler_ = static_cast<std::uint32_t>(b2 << 16 | a2);
    adler_from_ = at + length;
  }

  // Moves the last kWindowSize bytes of the window to its front. A window that repeats one
  // period end to end moves by a whole number of periods instead, which leaves its bytes as they
  // are: nothing is copied.
  void Slide() {
    UpdateAdler();
    if (run_.repeating && out_ == run_.end) {
      const auto held = static_cast<std::size_t>(out_ - arena_);
      out_ -= (held - kWindowSize) / run_.period * run_.period;
      out_begin_ = run_.start = arena_;
      run_.end = adler_from_ = out_;
      return;
    }
    run_.repeating = false;
    const std::size_t keep =
        std::min(kWindowSize, static_cast<std::size_t>(out_ - out_begin_));
    if (run_.end == out_) {
      // The run moves with the window, cut to what is kept of it.
      run_.start = arena_ + (std::max(run_.start, out_ - keep) - (out_ - keep));
      run_.end = arena_ + keep;
    } else {
      run_.end = nullptr;
    }
    std::memmove(arena_, out_ - keep, keep);
    out_begin_ = arena_;
    out_ = adler_from_ = arena_ + keep;
  }

  // ---- runs that repeat a period (discard_ only) ----
  //
  // A match at distance d makes the output from d bytes before it to its end repeat with period
  // d. Such a run is followed while every next match starts where it ends and copies from inside
  // it at a multiple of its period. Once it covers the whole window, the arena is filled with the
  // period from end to end ("repeating"): from then on a match that continues the run writes
  // nothing, as the bytes it would write are there already, and its checksum comes from sums over
  // one period. A literal or any other copy ends the run.

  struct PeriodicRun {
    std::uint8_t* start = nullptr;
    std::uint8_t* end = nullptr;  // nullptr: no run
    std::size_t period = 1;
    bool repeating = false;  // the arena repeats the period from end to end

    // Whether a match of `distance` written at `out` continues the run.
    [[nodiscard]] bool Continues(const std::uint8_t* out, std::size_t distance) const {
      return out == end && distance <= static_cast<std::size_t>(out - start) &&
             (distance == period || distance % period == 0);
    }
  };

  // A match of `distance` about to be written at `out` that does not continue `run` starts one.
  // The checksum of a repeating run is taken before the window's bytes change.
  void StartRun(PeriodicRun& run, std::uint8_t* out, std::size_t distance) {
    if (run.repeating) {
      run_ = run;
      UpdateAdlerTo(out);
      run.repeating = run_.repeating = false;
    }
    run.start = out - distance;
    run.period = distance;
  }
  // After a match ended at `end`: `run` reaches there; once it covers the window, the arena is
  // filled with its period.
  void ExtendRun(PeriodicRun& run, std::uint8_t* end) {
    run.end = end;
    if (static_cast<std::size_t>(end - run.start) >= kWindowSize) {
      run_ = run;
      Repeat(end);
      run = run_;
    }
  }
  void Repeat(std::uint8_t* end) {
    UpdateAdlerTo(end);  // bytes before the run are overwritten below
    const std::size_t p = run_.period;
    // Forward from the end, then backward from the run's start, each copy from the repeating
    // part and a whole number of periods long.
    for (std::uint8_t* q = end; q < arena_end_;) {
      const std::size_t span = static_cast<std::size_t>(q - run_.start) / p * p;
      const std::size_t n = std::min(span, static_cast<std::size_t>(arena_end_ - q));
      std::memcpy(q, q - span, n);
      q += n;
    }
    for (std::uint8_t* q = run_.start; q > arena_;) {
      const std::size_t span = static_cast<std::size_t>(arena_end_ - q) / p * p;
      const std::size_t n = std::min(span, static_cast<std::size_t>(q - arena_));
      std::memcpy(q - n, q - n + span, n);
      q -= n;
    }
    run_.start = arena_;
    // Sums over one period, from the arena's start: ones_[i] of the first i bytes, weighted_[i]
    // of each of them times its place.
    if (format_ == Inflater::Format::kZlib) {
      ones_.resize(p + 1);
      weighted_.resize(p + 1);
      std::uint32_t one = 0;
      std::uint32_t weighted = 0;
      ones_[0] = weighted_[0] = 0;
      for (std::size_t i = 0; i < p; ++i) {
        one = (one + arena_[i]) % kAdlerBase;
        weighted = static_cast<std::uint32_t>((weighted + i % kAdlerBase * arena_[i]) % kAdlerBase);
        ones_[i + 1] = static_cast<std::uint16_t>(one);
        weighted_[i + 1] = static_cast<std::uint16_t>(weighted);
      }
    }
    run_.repeating = true;
  }
  // The checksum of `length` bytes of the repeating window from `at` (where it stands), without
  // reading them.
  void AdlerOfRepeat(std::uint8_t* at, std::size_t length) {
    constexpr std::uint64_t M = kAdlerBase;
    const std::uint64_t p = run_.period;
    std::uint64_t a = adler_ & 0xFFFF;
    std::uint64_t b = adler_ >> 16;
    // Bytes [from, to) of the period: each byte x adds x to A and the new A to B.
    const auto piece = [&](std::uint64_t from, std::uint64_t to) {
      const std::uint64_t sum = (ones_[to] + M - ones_[from]) % M;
      const std::uint64_t weighted = (weighted_[to] + M - weighted_[from]) % M;
      const std::uint64_t tail = (to % M * sum + M - weighted) % M;  // sum of x * (to - place)
      b = (b + (to - from) % M * a + tail) % M;
      a = (a + sum) % M;
    };
    std::uint64_t phase = static_cast<std::uint64_t>(at - arena_) % p;
    std::uint64_t left = length;
    const std::uint64_t first = std::min(p - phase, left);
    piece(phase, phase + first);
    left -= first;
    if (const std::uint64_t k = left / p; k > 0) {
      // k whole periods: A grows by k * S; B by k * p * A + p * S * k * (k - 1) / 2 + k * W.
      const std::uint64_t sum = ones_[p];
      const std::uint64_t weighted = (p % M * sum + M - weighted_[p]) % M;
      b = (b + k % M * (p % M) % M * a + p % M * sum % M * ((k * (k - 1) / 2) % M) +
           k % M * weighted) % M;
      a = (a + k % M * sum) % M;
      left -= k * p;
    }
    if (left > 0) piece(0, left);
    adler_ = static_cast<std::uint32_t>(b << 16 | a);
    adler_from_ = at + length;
  }

  // A literal or the rest of a match that waited for room.
  Step CopyPending() {
    if (out_ == out_end_) return Step::kOutputFull;
    if (pending_literal_ >= 0) {
      *out_++ = static_cast<std::uint8_t>(pending_literal_);
      pending_literal_ = -1;
      return Step::kContinue;
    }
    if (!pending_checked_) {
      // zlib looks at how far back a match reaches only when it has room to copy it.
      if (pending_distance_ > static_cast<std::size_t>(out_ - out_begin_)) {
        too_far_ = true;
        return Step::kCorrupt;
      }
      pending_checked_ = true;
    }
    const std::size_t n =
        std::min<std::size_t>(pending_length_, static_cast<std::size_t>(out_end_ - out_));
    bool written = false;
    if (discard_) {
      PeriodicRun run = run_;
      if (!run.Continues(out_, pending_distance_)) {
        StartRun(run, out_, pending_distance_);
        run_ = run;
      } else if (run.repeating) {
        written = true;  // the bytes are there already
      }
    }
    if (!written) {
      if (pending_distance_ == 1) AdlerOfRun(out_, static_cast<unsigned>(n));
      const std::uint8_t* src = out_ - pending_distance_;
      if (pending_distance_ == 1) {
        std::memset(out_, *src, n);
      } else if (pending_distance_ >= n) {
        std::memcpy(out_, src, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) out_[i] = src[i];
      }
    }
    out_ += n;
    if (discard_) {
      run_.end = out_;
      if (!run_.repeating) {
        PeriodicRun run = run_;
        ExtendRun(run, out_);
        run_ = run;
      }
    }
    pending_length_ -= static_cast<unsigned>(n);
    return pending_length_ > 0 ? Step::kOutputFull : Step::kContinue;
  }

  // ---- stream and blocks ----

  Step ZlibHeader() {
    if (!Have(16)) return Step::kNeedInput;
    const unsigned cmf = Bits(8);
    const unsigned flg = Bits(16) >> 8;
    // The checks in zlib's order; any failure is a corrupt stream.
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) + 8 > 15) {
      return Step::kCorrupt;
    }
    Drop(16);
    if ((flg & 0x20) != 0) {
      mode_ = Mode::kDictionaryId;
    } else {
      mode_ = Mode::kBlockHeader;
      new_boundary_ = true;
    }
    return Step::kContinue;
  }

  Step BlockHeader() {
    new_boundary_ = false;
    if (!Have(3)) return Step::kNeedInput;
    final_ = (bits_ & 1) != 0;
    const unsigned type = static_cast<unsigned>(bits_ >> 1) & 3;
    Drop(3);
    switch (type) {
      case 0:
        mode_ = Mode::kStoredHeader;
        return Step::kContinue;
      case 1:
        literal_code_ = &Fixed().literal_length;
        distance_code_ = &Fixed().distance;
        mode_ = Mode::kCodes;
        return Step::kContinue;
      case 2:
        mode_ = Mode::kTable;
        return Step::kContinue;
      default:
        return Step::kCorrupt;  // block type 3 does not exist
    }
  }

  Step StoredHeader() {
    Drop(nbits_ & 7);  // to the byte boundary
    if (!Have(32)) return Step::kNeedInput;
    const std::uint32_t length = Bits(16);
    const std::uint32_t complement = Bits(32) >> 16;
    if (length != (~complement & 0xFFFF)) return Step::kCorrupt;
    Drop(32);
    stored_left_ = length;
    mode_ = Mode::kStoredCopy;
    return Step::kContinue;
  }

  Step StoredCopy() {
    // Whole bytes already in the bit buffer come first.
    while (stored_left_ > 0 && nbits_ >= 8) {
      if (out_ == out_end_) return Step::kOutputFull;
      *out_++ = static_cast<std::uint8_t>(bits_);
      Drop(8);
      --stored_left_;
    }
    if (stored_left_ == 0) return Step::kBlockDone;
    bits_ = 0;  // the buffer is empty; what lay above it is copied below
    while (stored_left_ > 0) {
      if (in_ == in_end_ && !Refill()) return Step::kNeedInput;
      if (out_ == out_end_) return Step::kOutputFull;
      const std::size_t n = std::min({stored_left_, static_cast<std::size_t>(in_end_ - in_),
                                      static_cast<std::size_t>(out_end_ - out_)});
      std::memcpy(out_, in_, n);
      in_ += n;
      out_ += n;
      stored_left_ -= n;
    }
    return Step::kBlockDone;
  }

  Step Table() {
    if (!Have(14)) return Step::kNeedInput;
    literal_count_ = Bits(5) + 257;
    distance_count_ = (Bits(10) >> 5) + 1;
    code_length_count_ = (Bits(14) >> 10) + 4;
    Drop(14);
    if (literal_count_ > 286 || distance_count_ > 30) return Step::kCorrupt;
    code_lengths_.fill(0);
    index_ = 0;
    mode_ = Mode::kLengthLengths;
    return Step::kContinue;
  }

  Step LengthLengths() {
    for (; index_ < code_length_count_; ++index_) {
      if (!Have(3)) return Step::kNeedInput;
      code_lengths_[kCodeLengthOrder[index_]] = static_cast<std::uint8_t>(Bits(3));
      Drop(3);
    }
    if (!code_length_code_.Build(code_lengths_, CodeType::kCodeLengths)) return Step::kCorrupt;
    index_ = 0;
    mode_ = Mode::kCodeLengths;
    return Step::kContinue;
  }

  Step CodeLengths() {
    const unsigned total = literal_count_ + distance_count_;
    while (index_ < total) {
      while (nbits_ < 7 && PullByte()) {
      }
      const std::uint32_t e = code_length_code_.root[bits_ & CodeLengthCode::kMask];
      const unsigned len = EntryLength(e);
      if (len > nbits_) return Step::kNeedInput;
      const unsigned symbol = EntryValue(e);
      if (symbol < 16) {
        Drop(len);
        lengths_[index_++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
      if (!Have(len + extra)) return Step::kNeedInput;
      Drop(len);
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (index_ == 0) return Step::kCorrupt;
        value = lengths_[index_ - 1];
        repeat = 3 + Bits(2);
      } else if (symbol == 17) {
        repeat = 3 + Bits(3);
      } else {
        repeat = 11 + Bits(7);
      }
      Drop(extra);
      if (index_ + repeat > total) return Step::kCorrupt;
      std::fill_n(lengths_.begin() + index_, repeat, value);
      index_ += repeat;
    }
    if (lengths_[256] == 0) return Step::kCorrupt;  // no end-of-block code
    const std::span<const std::uint8_t> all(lengths_.data(), total);
    if (!literal_length_.Build(all.first(literal_count_), CodeType::kLiteralLength)) {
      return Step::kCorrupt;
    }
    if (!distance_.Build(all.subspan(literal_count_), CodeType::kDistance)) return Step::kCorrupt;
    literal_code_ = &literal_length_;
    distance_code_ = &distance_;
    mode_ = Mode::kCodes;
    return Step::kContinue;
  }

  Step Trailer() {
    // The partial byte after the last block was dropped when the block ended.
    if (!Have(32)) return Step::kNeedInput;
    UpdateAdler();
    const std::uint32_t stored = __builtin_bswap32(Bits(32));
    Drop(32);
    if (check_adler32_ && stored != adler_) return Step::kCorrupt;
    mode_ = Mode::kDone;
    return Step::kContinue;
  }

  // Copies a match whose distance was checked, 8 or 16 bytes at a time where the distance allows;
  // may write up to 15 bytes past its end. Returns the end of the match.
  static std::uint8_t* FastCopy(std::uint8_t* out, unsigned length, unsigned distance) {
    std::uint8_t* dst = out;
    const std::uint8_t* src = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 16) {
      do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
      } while (dst < end);
    } else if (distance >= 8) {
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      std::memset(dst, *src, length);
    } else {
      do {
        *dst++ = *src++;
      } while (dst < end);
    }
    return end;
  }

  Step Codes(const LiteralLengthCode& lit, const DistanceCode& dist) {
    for (;;) {
      if (out_end_ - out_ >= kFastOutput && FastInput()) {
        const Step step = discard_ ? FastSymbols<true>(lit, dist) : FastSymbols<false>(lit, dist);
        if (step != Step::kContinue) return step;
        continue;
      }
      const Step step = CarefulSymbol(lit, dist);
      if (step != Step::kContinue) return step;
    }
  }

  // Decodes while the input buffer holds kFastInput bytes and the output has kFastOutput bytes of
  // room. The state lives in locals meanwhile: writes through the output pointer could otherwise
  // change the members as far as the compiler knows, and it would reload them after each byte.
  // kRuns follows runs that repeat a period (see Repeat).
  template <bool kRuns>
  Step FastSymbols(const LiteralLengthCode& lit, const DistanceCode& dist) {
    std::uint64_t bits = bits_;
    unsigned nbits = nbits_;
    const std::uint8_t* in = in_;
    std::uint8_t* out = out_;
    const std::uint8_t* const in_last = in_end_ - kFastInput;
    std::uint8_t* const out_last = out_end_ - kFastOutput;
    std::uint8_t* const out_begin = out_begin_;
    PeriodicRun run = run_;  // kRuns
    Step step = Step::kContinue;
    auto drop = [&](unsigned n) {
      bits >>= n;
      nbits -= n;
    };
    while (in <= in_last && out <= out_last) {
      // 56 bits or more: enough for a length and a distance with all their extra bits, or for
      // three literals.
      bits |= Load64(in) << nbits;
      in += (63 - nbits) >> 3;
      nbits |= 56;
      const std::uint32_t e = lit.Lookup(bits);
      if (EntryKind(e) == kLiteral) {
        drop(EntryTotal(e));
        *out++ = static_cast<std::uint8_t>(EntryValue(e));
        const std::uint32_t e2 = lit.Lookup(bits);
        if (EntryKind(e2) != kLiteral) continue;
        drop(EntryTotal(e2));
        *out++ = static_cast<std::uint8_t>(EntryValue(e2));
        const std::uint32_t e3 = lit.Lookup(bits);
        if (EntryKind(e3) != kLiteral) continue;
        drop(EntryTotal(e3));
        *out++ = static_cast<std::uint8_t>(EntryValue(e3));
        continue;
      }
      if (EntryKind(e) != kBase) {
        drop(EntryLength(e));
        step = EntryKind(e) == kEndOfBlock ? Step::kBlockDone : Step::kCorrupt;
        break;
      }
      const unsigned length = EntryValue(e) + ExtraBits(e, bits);
      drop(EntryTotal(e));
      const std::uint32_t d = dist.Lookup(bits);
      if (EntryKind(d) != kBase) {
        step = Step::kCorrupt;
        break;
      }
      const unsigned distance = EntryValue(d) + ExtraBits(d, bits);
      drop(EntryTotal(d));
      if (distance > static_cast<std::size_t>(out - out_begin)) {
        too_far_ = true;
        step = Step::kCorrupt;
        break;
      }
      // Only long matches are followed: the rest cost little to write, and text, full of
      // short ones, decodes as fast as without.
      const bool follow = kRuns && length >= kRunMatch;
      if (follow) {
        if (!run.Continues(out, distance)) {
          StartRun(run, out, distance);
        } else if (run.repeating) {
          out += length;  // the bytes are there already
          run.end = out;
          continue;
        }
      }
      if (distance == 1) AdlerOfRun(out, length);
      out = FastCopy(out, length, distance);
      if (follow) {
        run.end = out;
        if (static_cast<std::size_t>(out - run.start) >= kWindowSize) ExtendRun(run, out);
      }
    }
    bits_ = bits;
    nbits_ = nbits;
    in_ = in;
    out_ = out;
    if constexpr (kRuns) run_ = run;
    return step;
  }

  // One symbol near the end of the input or of the output: it is taken only once all of its bits
  // are there, and written only where there is room.
  Step CarefulSymbol(const LiteralLengthCode& lit, const DistanceCode& dist) {
    PullAll();
    const std::uint32_t e = lit.Lookup(bits_);
    if (EntryLength(e) > nbits_) return Step::kNeedInput;
    switch (EntryKind(e)) {
      case kLiteral:
        Drop(EntryLength(e));
        if (out_ == out_end_) {
          pending_literal_ = static_cast<int>(EntryValue(e));
          return Step::kOutputFull;
        }
        *out_++ = static_cast<std::uint8_t>(EntryValue(e));
        return Step::kContinue;
      case kEndOfBlock:
        Drop(EntryLength(e));
        return Step::kBlockDone;
      case kBase:
        break;
      default:
        return Step::kCorrupt;
    }
    const unsigned taken = EntryTotal(e);
    if (taken > nbits_) return Step::kNeedInput;
    const unsigned length = EntryValue(e) + ExtraBits(e, bits_);
    const std::uint64_t rest = bits_ >> taken;
    const std::uint32_t d = dist.Lookup(rest);
    if (taken + EntryLength(d) > nbits_) return Step::kNeedInput;
    if (EntryKind(d) != kBase) return Step::kCorrupt;
    if (taken + EntryTotal(d) > nbits_) return Step::kNeedInput;
    pending_distance_ = EntryValue(d) + ExtraBits(d, rest);
    pending_length_ = length;
    pending_checked_ = false;
    Drop(taken + EntryTotal(d));
    return CopyPending();
  }

  const Inflater::Format format_;
  const bool check_adler32_;
  Mode mode_;
  bool final_ = false;
  bool new_boundary_ = false;  // at a block boundary reached during this call
  bool too_far_ = false;

  // Input: the bytes [in_, in_end_) not yet taken into the bit buffer; base_ is where the
  // current run of input starts, base_offset_ its place in the stream.
  InflateSource* source_ = nullptr;
  std::size_t buffer_size_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;  // not zeroed: only bytes read into it are used
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  const std::uint8_t* base_ = nullptr;
  std::uint64_t base_offset_ = 0;
  bool input_ended_ = false;
  bool read_failed_ = false;
  std::uint64_t bits_ = 0;
  unsigned nbits_ = 0;
  unsigned primed_ = 0;  // bits handed in by Prime, which count as input

  // Output: history from out_begin_, this call's output from call_start_ to out_, room to
  // out_end_, all inside the arena.
  std::unique_ptr<std::uint8_t[]> window_;
  std::uint8_t* arena_ = nullptr;
  std::uint8_t* arena_end_ = nullptr;
  std::uint8_t* out_begin_ = nullptr;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* out_end_ = nullptr;
  std::uint8_t* call_start_ = nullptr;
  std::uint64_t produced_ = 0;
  std::uint8_t* adler_from_ = nullptr;  // output not yet in adler_
  std::uint32_t adler_ = kAdler32Start;
  std::uint32_t dictionary_id_ = 0;

  // Runs that repeat a period, followed once the caller discards the output.
  bool discard_ = false;
  PeriodicRun run_;
  std::vector<std::uint16_t> ones_;      // (repeating, kZlib) see Repeat
  std::vector<std::uint16_t> weighted_;

  int pending_literal_ = -1;
  unsigned pending_length_ = 0;
  std::size_t pending_distance_ = 0;
  bool pending_checked_ = false;

  std::size_t stored_left_ = 0;
  unsigned literal_count_ = 0;
  unsigned distance_count_ = 0;
  unsigned code_length_count_ = 0;
  unsigned index_ = 0;
  std::array<std::uint8_t, 19> code_lengths_{};
  std::array<std::uint8_t, 286 + 30> lengths_{};
  const LiteralLengthCode* literal_code_ = nullptr;
  const DistanceCode* distance_code_ = nullptr;
  LiteralLengthCode literal_length_;
  DistanceCode distance_;
  CodeLengthCode code_length_code_;
};

class SpanSource final : public InflateSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> data) : data_(data) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), data_.size());
    std::memcpy(buffer.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

InflateOutcome InflateRaw(InflateSource& source, std::uint64_t input_size,
                          std::span<std::uint8_t> out) {
  Engine engine(Inflater::Format::kRaw, true);
  engine.UseSource(source, static_cast<std::size_t>(std::min<std::uint64_t>(kInputBuffer, input_size)));
  engine.UseOutput(out);
  const Inflater::Status status = engine.Decode(out.size(), false);
  InflateOutcome o;
  o.produced = static_cast<std::size_t>(engine.Produced());
  o.input_used = (engine.BitsConsumed() + 7) / 8;
  switch (status) {
    case Inflater::Status::kEnd:
      o.status = InflateStatus::kEnd;
      break;
    case Inflater::Status::kCorrupt:
      o.status = InflateStatus::kCorrupt;
      break;
    case Inflater::Status::kNeedInput:
      // With the output full, the stream simply goes on as far as anyone can tell.
      o.status = engine.OutputFull()   ? InflateStatus::kOutputFull
                 : engine.ReadFailed() ? InflateStatus::kReadFailed
                                       : InflateStatus::kTruncated;
      break;
    default:
      o.status = InflateStatus::kOutputFull;
      break;
  }
  return o;
}

InflateOutcome InflateRaw(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  SpanSource source(input);
  return InflateRaw(source, input.size(), out);
}

struct Inflater::Impl {
  Impl(Format format, bool check_adler32) : engine(format, check_adler32) {}
  Engine engine;
};

Inflater::Inflater(Format format, bool check_adler32)
    : impl_(std::make_unique<Impl>(format, check_adler32)) {
  impl_->engine.UseWindow();
}
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

bool Inflater::SetDictionary(std::span<const std::uint8_t> dictionary) {
  return impl_->engine.SetDictionary(dictionary);
}
void Inflater::Prime(unsigned count, std::uint32_t value) { impl_->engine.Prime(count, value); }
void Inflater::Feed(std::span<const std::uint8_t> input) { impl_->engine.Feed(input); }
void Inflater::DiscardOutput() { impl_->engine.DiscardOutput(); }
Inflater::Status Inflater::Decode(std::size_t room, bool stop_at_blocks) {
  return impl_->engine.Decode(room, stop_at_blocks);
}
std::span<const std::uint8_t> Inflater::Output() const { return impl_->engine.Output(); }
std::span<const std::uint8_t> Inflater::History() const { return impl_->engine.History(); }
std::uint64_t Inflater::BitsConsumed() const { return impl_->engine.BitsConsumed(); }
std::uint64_t Inflater::Produced() const { return impl_->engine.Produced(); }
std::uint32_t Inflater::Adler() const { return impl_->engine.Adler(); }
std::uint32_t Inflater::DictionaryId() const { return impl_->engine.DictionaryId(); }
bool Inflater::DistanceTooFarBack() const { return impl_->engine.DistanceTooFarBack(); }
bool Inflater::BetweenBlocks() const { return impl_->engine.BetweenBlocks(); }
void Inflater::MarkState(Mark& mark) const { impl_->engine.MarkState(mark); }
bool Inflater::SameState(const Mark& mark) const { return impl_->engine.SameState(mark); }
void Inflater::RepeatSince(const Mark& mark, std::uint64_t times) {
  impl_->engine.RepeatSince(mark, times);
}

}  // namespace kestrel::codec
