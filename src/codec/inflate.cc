#include "codec/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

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

enum class Step { kContinue, kBlockDone, kEnd, kOutputFull, kTruncated, kCorrupt };

class Decoder {
 public:
  Decoder(InflateSource& source, std::size_t input_buffer, std::span<std::uint8_t> out)
      : source_(source),
        buffer_size_(std::max(kMinInputBuffer, input_buffer)),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size_)),
        in_(buffer_.get()),
        in_end_(buffer_.get()),
        out_begin_(out.data()),
        out_(out.data()),
        out_end_(out.data() + out.size()) {}

  InflateOutcome Run() {
    for (;;) {
      if (!Need(3)) return Finish(Step::kTruncated);
      const bool final_block = (bits_ & 1) != 0;
      const unsigned type = static_cast<unsigned>(bits_ >> 1) & 3;
      Drop(3);
      Step step = Step::kCorrupt;
      switch (type) {
        case 0:
          step = Stored();
          break;
        case 1:
          step = Codes(Fixed().literal_length, Fixed().distance);
          break;
        case 2:
          step = Dynamic();
          break;
        default:
          break;  // block type 3 does not exist
      }
      if (step != Step::kBlockDone) return Finish(step);
      if (final_block) return Finish(Step::kEnd);
    }
  }

 private:
  InflateOutcome Finish(Step step) {
    InflateOutcome o;
    o.produced = static_cast<std::size_t>(out_ - out_begin_);
    o.input_used = buffer_start_ + static_cast<std::uint64_t>(in_ - buffer_.get()) - nbits_ / 8;
    switch (step) {
      case Step::kEnd:
        o.status = InflateStatus::kEnd;
        break;
      case Step::kCorrupt:
        o.status = InflateStatus::kCorrupt;
        break;
      case Step::kTruncated:
        // With the output full, the stream simply goes on as far as anyone can tell.
        o.status = out_ == out_end_ ? InflateStatus::kOutputFull
                   : read_failed_   ? InflateStatus::kReadFailed
                                    : InflateStatus::kTruncated;
        break;
      default:
        o.status = InflateStatus::kOutputFull;
        break;
    }
    return o;
  }

  // ---- input ----

  // Moves the unread bytes to the front of the buffer and reads more behind them. False when
  // nothing more can be had.
  bool Refill() {
    if (input_ended_) return false;
    const std::size_t keep = static_cast<std::size_t>(in_end_ - in_);
    buffer_start_ += static_cast<std::uint64_t>(in_ - buffer_.get());
    std::memmove(buffer_.get(), in_, keep);
    in_ = buffer_.get();
    in_end_ = in_ + keep;
    auto got = source_.Read(std::span(buffer_.get(), buffer_size_).subspan(keep));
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
  bool Need(unsigned n) {
    while (nbits_ < n) {
      if (!PullByte()) return false;
    }
    return true;
  }
  // As many bits as the buffer holds, up to 57 or more; fewer only at the end of the input.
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

  // ---- blocks ----

  Step Stored() {
    Drop(nbits_ & 7);  // to the byte boundary
    if (!Need(32)) return Step::kTruncated;
    const std::uint32_t length = Bits(16);
    const std::uint32_t complement = Bits(32) >> 16;
    Drop(32);
    if (length != (~complement & 0xFFFF)) return Step::kCorrupt;
    std::size_t left = length;
    // Whole bytes already in the bit buffer come first.
    while (left > 0 && nbits_ >= 8) {
      if (out_ == out_end_) return Step::kOutputFull;
      *out_++ = static_cast<std::uint8_t>(bits_);
      Drop(8);
      --left;
    }
    if (left == 0) return Step::kBlockDone;
    bits_ = 0;  // the buffer is empty; what lay above it is copied below
    while (left > 0) {
      if (in_ == in_end_ && !Refill()) return Step::kTruncated;
      if (out_ == out_end_) return Step::kOutputFull;
      const std::size_t n = std::min({left, static_cast<std::size_t>(in_end_ - in_),
                                      static_cast<std::size_t>(out_end_ - out_)});
      std::memcpy(out_, in_, n);
      in_ += n;
      out_ += n;
      left -= n;
    }
    return Step::kBlockDone;
  }

  Step Dynamic() {
    if (!Need(14)) return Step::kTruncated;
    const unsigned literal_count = Bits(5) + 257;
    const unsigned distance_count = (Bits(10) >> 5) + 1;
    const unsigned code_length_count = (Bits(14) >> 10) + 4;
    Drop(14);
    if (literal_count > 286 || distance_count > 30) return Step::kCorrupt;

    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
      if (!Need(3)) return Step::kTruncated;
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
      Drop(3);
    }
    if (!code_length_code_.Build(code_lengths, CodeType::kCodeLengths)) return Step::kCorrupt;

    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = literal_count + distance_count;
    unsigned have = 0;
    while (have < total) {
      while (nbits_ < 7 && PullByte()) {
      }
      const std::uint32_t e = code_length_code_.root[bits_ & CodeLengthCode::kMask];
      const unsigned len = EntryLength(e);
      if (len > nbits_) return Step::kTruncated;
      const unsigned symbol = EntryValue(e);
      if (symbol < 16) {
        Drop(len);
        lengths[have++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
      if (!Need(len + extra)) return Step::kTruncated;
      Drop(len);
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (have == 0) return Step::kCorrupt;
        value = lengths[have - 1];
        repeat = 3 + Bits(2);
      } else if (symbol == 17) {
        repeat = 3 + Bits(3);
      } else {
        repeat = 11 + Bits(7);
      }
      Drop(extra);
      if (have + repeat > total) return Step::kCorrupt;
      std::fill_n(lengths.begin() + have, repeat, value);
      have += repeat;
    }
    if (lengths[256] == 0) return Step::kCorrupt;  // no end-of-block code
    const std::span<const std::uint8_t> all(lengths.data(), total);
    if (!literal_length_.Build(all.first(literal_count), CodeType::kLiteralLength)) {
      return Step::kCorrupt;
    }
    if (!distance_.Build(all.subspan(literal_count), CodeType::kDistance)) return Step::kCorrupt;
    return Codes(literal_length_, distance_);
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
        const Step step = FastSymbols(lit, dist);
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
  Step FastSymbols(const LiteralLengthCode& lit, const DistanceCode& dist) {
    std::uint64_t bits = bits_;
    unsigned nbits = nbits_;
    const std::uint8_t* in = in_;
    std::uint8_t* out = out_;
    const std::uint8_t* const in_last = in_end_ - kFastInput;
    std::uint8_t* const out_last = out_end_ - kFastOutput;
    std::uint8_t* const out_begin = out_begin_;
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
        step = Step::kCorrupt;
        break;
      }
      out = FastCopy(out, length, distance);
    }
    bits_ = bits;
    nbits_ = nbits;
    in_ = in;
    out_ = out;
    return step;
  }

  // One symbol near the end of the input or of the output: every read checks that its bits are
  // there, and every write that it has room.
  Step CarefulSymbol(const LiteralLengthCode& lit, const DistanceCode& dist) {
    PullAll();
    const std::uint32_t e = lit.Lookup(bits_);
    if (EntryLength(e) > nbits_) return Step::kTruncated;
    Drop(EntryLength(e));
    switch (EntryKind(e)) {
      case kLiteral:
        if (out_ == out_end_) return Step::kOutputFull;
        *out_++ = static_cast<std::uint8_t>(EntryValue(e));
        return Step::kContinue;
      case kEndOfBlock:
        return Step::kBlockDone;
      case kBase:
        break;
      default:
        return Step::kCorrupt;
    }
    if (!Need(EntryExtra(e))) return Step::kTruncated;
    const unsigned length = EntryValue(e) + Bits(EntryExtra(e));
    Drop(EntryExtra(e));
    PullAll();
    const std::uint32_t d = dist.Lookup(bits_);
    if (EntryLength(d) > nbits_) return Step::kTruncated;
    Drop(EntryLength(d));
    if (EntryKind(d) != kBase) return Step::kCorrupt;
    if (!Need(EntryExtra(d))) return Step::kTruncated;
    const unsigned distance = EntryValue(d) + Bits(EntryExtra(d));
    Drop(EntryExtra(d));
    // zlib looks at how far back a match reaches only when it has room to copy it.
    if (out_ == out_end_) return Step::kOutputFull;
    if (distance > static_cast<std::size_t>(out_ - out_begin_)) return Step::kCorrupt;
    const std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(out_end_ - out_));
    const std::uint8_t* src = out_ - distance;
    for (std::size_t i = 0; i < n; ++i) out_[i] = src[i];
    out_ += n;
    return n < length ? Step::kOutputFull : Step::kContinue;
  }

  InflateSource& source_;
  std::size_t buffer_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // not zeroed: only bytes read into it are used
  const std::uint8_t* in_;
  const std::uint8_t* in_end_;
  std::uint64_t buffer_start_ = 0;  // offset in the stream of buffer_[0]
  bool input_ended_ = false;
  bool read_failed_ = false;
  std::uint64_t bits_ = 0;
  unsigned nbits_ = 0;

  std::uint8_t* const out_begin_;
  std::uint8_t* out_;
  std::uint8_t* const out_end_;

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
  const std::size_t buffer =
      static_cast<std::size_t>(std::min<std::uint64_t>(kInputBuffer, input_size));
  Decoder decoder(source, buffer, out);
  return decoder.Run();
}

InflateOutcome InflateRaw(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  SpanSource source(input);
  return InflateRaw(source, input.size(), out);
}

}  // namespace kestrel::codec
