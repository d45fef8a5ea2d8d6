#include "codec/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/deflate_bits.h"
#include "support/repeated_decode.h"
#include "support/test_files.h"

namespace kestrel::testing {
void PrintTo(const ZlibDecoded& d, std::ostream* os);
}  // namespace kestrel::testing

namespace kestrel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Decoded = testing::ZlibDecoded;

std::string StatusName(InflateStatus s) {
  switch (s) {
    case InflateStatus::kEnd:
      return "end";
    case InflateStatus::kOutputFull:
      return "output full";
    case InflateStatus::kTruncated:
      return "truncated";
    case InflateStatus::kCorrupt:
      return "corrupt";
    case InflateStatus::kReadFailed:
      return "read failed";
  }
  return "?";
}

Decoded Zlib(std::span<const std::uint8_t> in, std::size_t limit) {
  return testing::ZlibInflateRaw(in, limit);
}

Decoded Ours(std::span<const std::uint8_t> in, std::size_t limit) {
  Bytes out(limit);
  const InflateOutcome o = InflateRaw(in, out);
  EXPECT_LE(o.produced, limit);
  EXPECT_LE(o.input_used, in.size());
  out.resize(o.produced);
  return {o.status, std::move(out)};
}

using BitWriter = testing::DeflateBits;

// The canonical codewords of a set of code lengths.
std::vector<std::uint32_t> Canonical(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint32_t> count(16), next(17);
  for (auto l : lengths) ++count[l];
  count[0] = 0;
  for (unsigned len = 1; len <= 16; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A dynamic block's header that sends every code length as its own symbol through a complete
// code-length code (0-15 in 5 bits, 16 in 2, 17 and 18 in 3).
struct DynamicCode {
  std::vector<std::uint8_t> lit, dist;
  std::vector<std::uint32_t> lit_codes, dist_codes;
};

const std::vector<std::uint8_t> kCodeLengthLengths = [] {
  std::vector<std::uint8_t> l(19, 5);
  l[16] = 2;
  l[17] = 3;
  l[18] = 3;
  return l;
}();
constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

void CodeLengthSymbol(BitWriter& w, unsigned symbol) {
  static const auto codes = Canonical(kCodeLengthLengths);
  w.Code(codes[symbol], kCodeLengthLengths[symbol]);
}

DynamicCode DynamicHeader(BitWriter& w, bool final_block, std::vector<std::uint8_t> lit,
                          std::vector<std::uint8_t> dist) {
  w.Put(final_block ? 1 : 0, 1).Put(2, 2);
  w.Put(static_cast<std::uint32_t>(lit.size() - 257), 5);
  w.Put(static_cast<std::uint32_t>(dist.size() - 1), 5).Put(19 - 4, 4);
  for (unsigned i = 0; i < 19; ++i) w.Put(kCodeLengthLengths[kOrder[i]], 3);
  for (auto l : lit) CodeLengthSymbol(w, l);
  for (auto l : dist) CodeLengthSymbol(w, l);
  return {lit, dist, Canonical(lit), Canonical(dist)};
}

void Symbol(BitWriter& w, const DynamicCode& c, unsigned symbol) {
  w.Code(c.lit_codes[symbol], c.lit[symbol]);
}

// Literal/length code lengths: `pairs` of (symbol, length), 257 symbols at least.
std::vector<std::uint8_t> Lengths(std::initializer_list<std::pair<unsigned, std::uint8_t>> pairs,
                                  std::size_t size) {
  std::vector<std::uint8_t> l(size, 0);
  for (auto [s, len] : pairs) l[s] = len;
  return l;
}

// The fixed code's codeword for a literal/length symbol.
void Fixed(BitWriter& w, unsigned symbol) {
  if (symbol < 144) {
    w.Code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.Code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.Code(symbol - 256, 7);
  } else {
    w.Code(0xC0 + symbol - 280, 8);
  }
}

struct Case {
  std::string name;
  Bytes input;
  InflateStatus expected;
  std::string output;  // checked for the end and for a truncated stream
};

std::vector<Case> CraftedCases() {
  std::vector<Case> cases;
  auto add = [&](std::string name, const BitWriter& w, InflateStatus s, std::string out = "") {
    cases.push_back({std::move(name), w.bytes(), s, std::move(out)});
  };
  {
    BitWriter w;
    w.Put(1, 1).Put(0, 2).Align().Put(3, 16).Put(0xFFFC, 16).Byte('a').Byte('b').Byte('c');
    add("stored block", w, InflateStatus::kEnd, "abc");
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(0, 2).Align().Put(3, 16).Put(3, 16).Byte('a').Byte('b').Byte('c');
    add("stored lengths that disagree", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(0, 2).Align().Put(3, 16).Put(0xFFFC, 16).Byte('a');
    add("stored block cut off", w, InflateStatus::kTruncated, "a");
  }
  {
    BitWriter w;
    w.Put(0, 1).Put(1, 2);
    Fixed(w, 'x');
    Fixed(w, 256);
    w.Put(1, 1).Put(0, 2).Align().Put(0, 16).Put(0xFFFF, 16);
    add("fixed block, then an empty stored block", w, InflateStatus::kEnd, "x");
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(3, 2);
    add("block type 3", w, InflateStatus::kCorrupt);
  }
  for (unsigned symbol : {286u, 287u}) {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);
    Fixed(w, 'a');
    Fixed(w, symbol);
    add("fixed literal/length symbol " + std::to_string(symbol), w, InflateStatus::kCorrupt);
  }
  for (unsigned distance_symbol : {30u, 31u}) {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);
    Fixed(w, 'a');
    Fixed(w, 257);
    w.Code(distance_symbol, 5);
    add("fixed distance symbol " + std::to_string(distance_symbol), w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);
    Fixed(w, 'a');
    Fixed(w, 257);
    w.Code(1, 5);  // distance 2, one byte back is all there is
    Fixed(w, 256);
    add("distance further back than the output", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);
    Fixed(w, 'a');
    Fixed(w, 'b');
    Fixed(w, 284);
    w.Put(31, 5);  // length 258 through the longest extra bits
    w.Code(1, 5);  // distance 2
    Fixed(w, 256);
    std::string out = "ab";
    for (int i = 0; i < 258; ++i) out += out[out.size() - 2];
    add("length 258 from symbol 284", w, InflateStatus::kEnd, out);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4);
    add("287 literal/length codes", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(0, 4);
    add("31 distance codes", w, InflateStatus::kCorrupt);
  }
  {
    // Four code-length code lengths, all 0: zlib then reads every bit as a length of 0, and only
    // after all 258 of them finds no end-of-block code.
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4).Put(0, 12);
    BitWriter cut = w;
    for (int i = 0; i < 258; ++i) w.Put(1, 1);
    for (int i = 0; i < 200; ++i) cut.Put(1, 1);
    add("code-length code without codewords", w, InflateStatus::kCorrupt);
    add("code-length code without codewords, cut off", cut, InflateStatus::kTruncated);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4).Put(2, 3).Put(0, 9);  // only 16: 2 bits
    add("incomplete code-length code", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i) w.Put(kCodeLengthLengths[kOrder[i]], 3);
    CodeLengthSymbol(w, 16);
    w.Put(0, 2);
    add("repeat with no length before it", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i) w.Put(kCodeLengthLengths[kOrder[i]], 3);
    CodeLengthSymbol(w, 18);
    w.Put(127, 7);  // 138 zeros
    CodeLengthSymbol(w, 18);
    w.Put(127, 7);  // 138 more: 276 of 258
    add("repeat past the last length", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    DynamicHeader(w, true, Lengths({{'a', 1}, {'b', 1}}, 257), {1});
    add("no end-of-block code", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    auto c = DynamicHeader(w, true, Lengths({{'a', 2}, {256, 2}}, 257), {1});
    Symbol(w, c, 'a');
    Symbol(w, c, 256);
    add("incomplete literal/length code", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    DynamicHeader(w, true, Lengths({{'a', 1}, {'b', 1}, {256, 1}}, 257), {1});
    add("over-subscribed literal/length code", w, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    DynamicHeader(w, true, Lengths({{256, 1}}, 257), {1});
    BitWriter used_free_slot = w;
    w.Code(0, 1);
    used_free_slot.Code(1, 1);
    add("a single one-bit codeword", w, InflateStatus::kEnd);
    add("the free slot of a single one-bit codeword", used_free_slot, InflateStatus::kCorrupt);
  }
  {
    BitWriter w;
    DynamicHeader(w, true, Lengths({{256, 1}}, 257), {2});
    add("a single two-bit distance codeword", w, InflateStatus::kCorrupt);
  }
  {
    const auto lit = Lengths({{'a', 2}, {256, 2}, {257, 1}}, 258);
    BitWriter unused;
    auto c = DynamicHeader(unused, true, lit, {0});
    Symbol(unused, c, 'a');
    Symbol(unused, c, 256);
    add("no distance codeword, none used", unused, InflateStatus::kEnd, "a");
    BitWriter used;
    DynamicHeader(used, true, lit, {0});
    Symbol(used, c, 'a');
    Symbol(used, c, 257);
    BitWriter cut = used;
    used.Put(0, 1);
    add("no distance codeword, one used", used, InflateStatus::kCorrupt);
    // Whether a distance follows is not known until its first bit is there.
    if (cut.bit_count() % 8 == 0) {
      add("no distance codeword, cut off before it", cut, InflateStatus::kTruncated, "a");
    }
    BitWriter free_slot;
    DynamicHeader(free_slot, true, lit, {1, 0});
    Symbol(free_slot, c, 'a');
    Symbol(free_slot, c, 257);
    free_slot.Code(1, 1);
    add("the free slot of a single distance codeword", free_slot, InflateStatus::kCorrupt);
  }
  {
    // Codewords of every length from 1 to 15: the longest ones are past the root table.
    std::vector<std::uint8_t> lit(257, 0);
    lit[256] = 1;
    for (unsigned k = 0; k < 14; ++k) lit['A' + k] = static_cast<std::uint8_t>(k + 2);
    lit['A' + 14] = 15;
    BitWriter w;
    auto c = DynamicHeader(w, true, lit, {1});
    for (char ch : std::string("OMNA")) Symbol(w, c, static_cast<unsigned char>(ch));
    Symbol(w, c, 256);
    add("fifteen-bit codewords", w, InflateStatus::kEnd, "OMNA");
  }
  return cases;
}

TEST(InflateRaw, CraftedStreamsAsZlibReadsThem) {
  for (const Case& c : CraftedCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t limit = 1024;
    const Decoded ours = Ours(c.input, limit);
    EXPECT_EQ(ours, Zlib(c.input, limit));
    EXPECT_EQ(StatusName(ours.status), StatusName(c.expected));
    if (c.expected == InflateStatus::kEnd || c.expected == InflateStatus::kTruncated) {
      EXPECT_EQ(std::string(ours.bytes.begin(), ours.bytes.end()), c.output);
    }
    // Every cut of the stream, and every size of output up to its own.
    for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
      const std::span<const std::uint8_t> part(c.input.data(), cut);
      EXPECT_EQ(Ours(part, limit), Zlib(part, limit)) << "cut at " << cut;
    }
    for (std::size_t room = 0; room <= ours.bytes.size(); ++room) {
      EXPECT_EQ(Ours(c.input, room), Zlib(c.input, room)) << "room " << room;
    }
  }
}

Bytes Content(std::mt19937_64& rng, std::size_t n) {
  Bytes d(n);
  switch (rng() % 4) {
    case 0:  // random bytes: stored blocks and incompressible Huffman blocks
      for (auto& b : d) b = static_cast<std::uint8_t>(rng());
      break;
    case 1:  // a small alphabet: short codewords, many matches
      for (auto& b : d) b = static_cast<std::uint8_t>('a' + rng() % 4);
      break;
    case 2: {  // words repeated at every distance, skewed symbol frequencies (long codewords)
      for (std::size_t i = 0; i < n; ++i) {
        const auto r = rng() % 1000;
        d[i] = r < 990 ? static_cast<std::uint8_t>('a' + r % 7) : static_cast<std::uint8_t>(r);
        if (i > 40000 && rng() % 64 == 0) {
          const std::size_t back = 1 + rng() % 32768;
          for (std::size_t k = 0; k < 40 && i < n; ++k, ++i) d[i] = d[i - back];
          --i;
        }
      }
      break;
    }
    default:  // long runs
      for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<std::uint8_t>(rng());
        for (std::size_t k = rng() % 600; k > 0 && i < n; --k) d[i++] = b;
      }
  }
  return d;
}

TEST(InflateRaw, AgreesWithZlibOnGeneratedAndDamagedStreams) {
  std::mt19937_64 rng(20261215);
  constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int round = 0; round < 150; ++round) {
    const std::size_t n = rng() % 4 == 0 ? rng() % 300 : rng() % 90000;
    const Bytes data = Content(rng, n);
    const int level = static_cast<int>(rng() % 10);
    const int strategy = kStrategies[rng() % 5];
    const Bytes stream = testing::RawDeflate(data, level, strategy);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " bytes, level " +
                 std::to_string(level) + ", strategy " + std::to_string(strategy));

    const Decoded whole = Ours(stream, n + 100);
    ASSERT_EQ(StatusName(whole.status), "end");
    ASSERT_TRUE(whole.bytes == data);

    for (int k = 0; k < 8; ++k) {
      const std::size_t room = n == 0 ? 0 : rng() % (n + 1);
      ASSERT_EQ(Ours(stream, room), Zlib(stream, room)) << "room " << room;
      // The bytes that produced a full output are enough to produce it again.
      Bytes out(room);
      const InflateOutcome o = InflateRaw(stream, out);
      const std::span<const std::uint8_t> used(stream.data(), o.input_used);
      ASSERT_EQ(Ours(used, room).bytes, Zlib(stream, room).bytes) << "room " << room;
    }
    for (int k = 0; k < 8; ++k) {
      const std::size_t cut = stream.empty() ? 0 : rng() % stream.size();
      const std::span<const std::uint8_t> part(stream.data(), cut);
      ASSERT_EQ(Ours(part, n + 100), Zlib(part, n + 100)) << "cut at " << cut;
    }
    for (int k = 0; k < 12 && !stream.empty(); ++k) {
      Bytes damaged = stream;
      for (int changes = 1 + static_cast<int>(rng() % 3); changes > 0; --changes) {
        const std::size_t at = rng() % std::min<std::size_t>(damaged.size(), k < 6 ? 64 : SIZE_MAX);
        if (rng() % 2 == 0) {
          damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (rng() % 8)));
        } else {
          damaged[at] = static_cast<std::uint8_t>(rng());
        }
      }
      ASSERT_EQ(Ours(damaged, n + 100), Zlib(damaged, n + 100)) << "damage " << k;
    }
  }
}

// A source that hands out its bytes a few at a time and can fail after some.
class DribbleSource final : public InflateSource {
 public:
  DribbleSource(std::span<const std::uint8_t> data, std::size_t piece, std::size_t fail_at)
      : data_(data), piece_(piece), fail_at_(fail_at) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (given_ >= fail_at_) return std::nullopt;
    const std::size_t n = std::min({buffer.size(), piece_, data_.size() - given_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(given_), n, buffer.begin());
    given_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t given_ = 0;
};

TEST(InflateRaw, InputInSmallPiecesAndFailedReads) {
  std::mt19937_64 rng(3);
  const Bytes data = Content(rng, 200000);
  const Bytes stream = testing::RawDeflate(data, 6);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{5000}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    DribbleSource source(stream, piece, SIZE_MAX);
    Bytes out(data.size());
    const InflateOutcome o = InflateRaw(source, stream.size(), out);
    EXPECT_EQ(StatusName(o.status), "end");
    EXPECT_EQ(o.produced, data.size());
    EXPECT_TRUE(out == data);
  }
  // A failed read counts only where the decoder needs the bytes it would have given.
  DribbleSource failing(stream, 64, stream.size() / 2);
  Bytes out(data.size());
  EXPECT_EQ(StatusName(InflateRaw(failing, stream.size(), out).status), "read failed");
  DribbleSource late(stream, 64, stream.size() / 2);
  Bytes small(100);
  EXPECT_EQ(StatusName(InflateRaw(late, stream.size(), small).status), "output full");
}

// ---- Inflater: the same decoder, fed and read a piece at a time ----

// zlib's inflate of a whole input, raw or in a zlib frame: the bytes and how it stopped ("end",
// "corrupt", or "truncated" when it wanted more input).
struct Streamed {
  std::string status;
  Bytes bytes;
  friend bool operator==(const Streamed&, const Streamed&) = default;
};

Streamed ZlibStreamed(std::span<const std::uint8_t> in, bool wrapped) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, wrapped ? 15 : -15), Z_OK);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  Streamed r;
  std::array<std::uint8_t, 4096> out;
  for (;;) {
    zs.next_out = out.data();
    zs.avail_out = out.size();
    int ret = inflate(&zs, Z_NO_FLUSH);
    r.bytes.insert(r.bytes.end(), out.data(), out.data() + (out.size() - zs.avail_out));
    if (ret == Z_NEED_DICT) {
      static const Bytef kEmpty = 0;
      ret = zs.adler == 1 ? inflateSetDictionary(&zs, &kEmpty, 0) : Z_DATA_ERROR;
      if (ret == Z_OK) continue;
    }
    if (ret == Z_STREAM_END) {
      r.status = "end";
      break;
    }
    if (ret == Z_OK && zs.avail_out == 0) continue;
    r.status = ret == Z_OK || ret == Z_BUF_ERROR ? "truncated" : "corrupt";
    break;
  }
  inflateEnd(&zs);
  return r;
}

// Our Inflater over the same input, fed in pieces of at most `piece` bytes and read in rooms of
// at most `room` bytes (each varied at random below those).
Streamed OursStreamed(std::span<const std::uint8_t> in, bool wrapped, std::size_t piece,
                      std::size_t room, std::mt19937_64& rng) {
  Inflater inflater(wrapped ? Inflater::Format::kZlib : Inflater::Format::kRaw);
  Streamed r;
  std::size_t fed = 0;
  for (;;) {
    const Inflater::Status status = inflater.Decode(1 + rng() % room);
    const auto out = inflater.Output();
    r.bytes.insert(r.bytes.end(), out.begin(), out.end());
    switch (status) {
      case Inflater::Status::kOutputFull:
        continue;
      case Inflater::Status::kNeedInput:
        if (fed == in.size()) {
          r.status = "truncated";
          return r;
        }
        {
          const std::size_t n = std::min(in.size() - fed, 1 + rng() % piece);
          inflater.Feed(in.subspan(fed, n));
          fed += n;
        }
        continue;
      case Inflater::Status::kNeedDictionary:
        if (inflater.DictionaryId() == 1 && inflater.SetDictionary({})) continue;
        r.status = "corrupt";
        return r;
      case Inflater::Status::kEnd:
        r.status = "end";
        EXPECT_EQ(inflater.Produced(), r.bytes.size());
        return r;
      case Inflater::Status::kCorrupt:
        r.status = "corrupt";
        return r;
      case Inflater::Status::kBlockBoundary:
        ADD_FAILURE() << "a block boundary without stop_at_blocks";
        r.status = "?";
        return r;
    }
  }
}

Bytes Wrap(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> data) {
  Bytes z(raw.size() + 2);
  z[0] = 0x78;
  z[1] = 0x9C;
  std::copy(raw.begin(), raw.end(), z.begin() + 2);
  const uLong a = adler32(1, data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<std::uint8_t>(a >> shift));
  return z;
}

TEST(Inflater, AgreesWithZlibHoweverItIsFedAndRead) {
  std::mt19937_64 rng(1217);
  for (int round = 0; round < 120; ++round) {
    const std::size_t n = rng() % 3 == 0 ? rng() % 400 : rng() % 120000;
    const Bytes data = Content(rng, n);
    const Bytes raw = testing::RawDeflate(data, static_cast<int>(rng() % 10),
                                          static_cast<int>(rng() % 5));
    const bool wrapped = round % 2 == 1;
    Bytes stream = wrapped ? Wrap(raw, data) : raw;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " bytes" +
                 (wrapped ? ", zlib frame" : ", raw"));
    // Whole, cut anywhere, and damaged anywhere (a wrong Adler-32 included).
    std::vector<Bytes> inputs = {stream};
    for (int k = 0; k < 4; ++k) inputs.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(rng() % stream.size()));
    for (int k = 0; k < 6; ++k) {
      Bytes damaged = stream;
      const std::size_t at = k == 0 ? damaged.size() - 1 : rng() % damaged.size();
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (rng() % 8)));
      inputs.push_back(std::move(damaged));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const Streamed want = ZlibStreamed(inputs[i], wrapped);
      for (const auto& [piece, room] : {std::pair<std::size_t, std::size_t>{1, 7},
                                       {40, 100000}, {70000, 300}, {1 << 20, 1 << 20}}) {
        ASSERT_EQ(OursStreamed(inputs[i], wrapped, piece, room, rng), want)
            << "input " << i << ", pieces up to " << piece << ", rooms up to " << room;
      }
    }
  }
}

// zlib with Z_BLOCK stops at the start of each block but the first after the last; its place is
// the input taken less the bits it holds.
std::vector<std::uint64_t> ZlibBoundaries(std::span<const std::uint8_t> in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::vector<std::uint64_t> at;
  std::array<std::uint8_t, 1000> out;
  for (;;) {
    zs.next_out = out.data();
    zs.avail_out = out.size();
    const int ret = inflate(&zs, Z_BLOCK);
    if (ret != Z_OK) break;
    if ((zs.data_type & 128) != 0 && (zs.data_type & 64) == 0) {
      at.push_back(8 * zs.total_in - static_cast<std::uint64_t>(zs.data_type & 63));
    }
  }
  inflateEnd(&zs);
  return at;
}

TEST(Inflater, StopsAtTheBlockBoundariesWhereZlibDoesAndGoesOnFromThereWithAHistory) {
  std::mt19937_64 rng(29);
  // Many blocks: the data compressed in pieces with a flush after each (an empty stored block
  // after each piece), and with small blocks of its own.
  const Bytes data = Content(rng, 300000);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 15, 1, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes stream(deflateBound(&zs, static_cast<uLong>(data.size())) + 10000);
  zs.next_out = stream.data();
  zs.avail_out = static_cast<uInt>(stream.size());
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % 20000);
    zs.next_in = const_cast<Bytef*>(data.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    at += n;
    ASSERT_NE(deflate(&zs, at == data.size() ? Z_FINISH : (rng() % 2 ? Z_SYNC_FLUSH : Z_NO_FLUSH)),
              Z_STREAM_ERROR);
  }
  stream.resize(zs.total_out);
  deflateEnd(&zs);

  const std::vector<std::uint64_t> want = ZlibBoundaries(stream);
  ASSERT_GT(want.size(), 10u);
  Inflater inflater(Inflater::Format::kZlib);
  inflater.Feed(stream);
  std::vector<std::uint64_t> got;
  Bytes out;
  std::size_t checked = 0;
  for (;;) {
    const Inflater::Status status = inflater.Decode(1 + rng() % 5000, true);
    out.insert(out.end(), inflater.Output().begin(), inflater.Output().end());
    if (status == Inflater::Status::kEnd) break;
    ASSERT_TRUE(status == Inflater::Status::kOutputFull ||
                status == Inflater::Status::kBlockBoundary);
    if (status != Inflater::Status::kBlockBoundary) continue;
    ASSERT_TRUE(inflater.BetweenBlocks());
    const std::uint64_t bit = inflater.BitsConsumed();
    got.push_back(bit);
    if (got.size() % 4 != 1) continue;
    // A raw decoder that starts here with the history as its dictionary and the rest of the
    // byte primed gives the rest of the output, and a checksum that combines with the first's.
    Inflater rest(Inflater::Format::kRaw);
    ASSERT_TRUE(rest.SetDictionary(inflater.History()));
    if (bit % 8 != 0) {
      rest.Prime(8 - static_cast<unsigned>(bit % 8), stream[bit / 8] >> (bit % 8));
    }
    const std::size_t from = (bit + 7) / 8;
    rest.Feed(std::span(stream).subspan(from));
    Bytes tail;
    Inflater::Status s;
    do {
      s = rest.Decode(1 << 20);
      tail.insert(tail.end(), rest.Output().begin(), rest.Output().end());
    } while (s == Inflater::Status::kOutputFull);
    ASSERT_EQ(s, Inflater::Status::kEnd);
    ASSERT_EQ(out.size() + tail.size(), data.size());
    ASSERT_TRUE(std::equal(tail.begin(), tail.end(), data.begin() + static_cast<std::ptrdiff_t>(out.size())));
    // The stream's own Adler-32 follows the byte in which the raw decoder stopped; its place
    // counts the primed bits too.
    const auto trailer = static_cast<std::size_t>((bit + rest.BitsConsumed() + 7) / 8);
    ASSERT_EQ(trailer + 4, stream.size());
    ++checked;
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(checked, 2u);
  EXPECT_TRUE(out == data);
}

TEST(Inflater, PresetDictionaries) {
  const Bytes dictionary = testing::ToBytes("a dictionary of words that the data repeats: kestrel");
  const Bytes data = testing::ToBytes("kestrel repeats words of a dictionary; kestrel, kestrel");
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size())),
            Z_OK);
  Bytes raw(200);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = raw.data();
  zs.avail_out = static_cast<uInt>(raw.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  raw.resize(zs.total_out);
  deflateEnd(&zs);

  Inflater with(Inflater::Format::kRaw);
  ASSERT_TRUE(with.SetDictionary(dictionary));
  with.Feed(raw);
  ASSERT_EQ(with.Decode(1000), Inflater::Status::kEnd);
  EXPECT_TRUE(std::equal(with.Output().begin(), with.Output().end(), data.begin(), data.end()));

  // Without it the first match reaches back past the start.
  Inflater without(Inflater::Format::kRaw);
  without.Feed(raw);
  EXPECT_EQ(without.Decode(1000), Inflater::Status::kCorrupt);
  EXPECT_TRUE(without.DistanceTooFarBack());

  // A zlib header that names a dictionary: only its own Adler-32 is taken.
  Bytes named = {0x78, 0xBB};
  const uLong id = adler32(1, dictionary.data(), static_cast<uInt>(dictionary.size()));
  for (int shift = 24; shift >= 0; shift -= 8) named.push_back(static_cast<std::uint8_t>(id >> shift));
  named.insert(named.end(), raw.begin(), raw.end());
  const uLong a = adler32(1, data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) named.push_back(static_cast<std::uint8_t>(a >> shift));
  Inflater framed(Inflater::Format::kZlib);
  framed.Feed(named);
  ASSERT_EQ(framed.Decode(1000), Inflater::Status::kNeedDictionary);
  EXPECT_EQ(framed.DictionaryId(), id);
  EXPECT_FALSE(framed.SetDictionary({}));
  ASSERT_TRUE(framed.SetDictionary(dictionary));
  EXPECT_EQ(framed.Decode(1000), Inflater::Status::kEnd);
  EXPECT_TRUE(std::equal(framed.Output().begin(), framed.Output().end(), data.begin(), data.end()));
}

// ---- Inflater with its output discarded: only sizes, checksum and history ----

// Output that repeats: random bytes, then stretches of a pattern of some period (1 for runs)
// each long enough to cover the window many times, sometimes with a few other bytes between.
Bytes Repeating(std::mt19937_64& rng, std::size_t stretches) {
  static constexpr std::array<std::size_t, 11> kPeriods = {1,   1,   2,    3,    5,    64,
                                                           258, 259, 1000, 4096, 30000};
  Bytes d(rng() % 3000);
  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  for (std::size_t s = 0; s < stretches; ++s) {
    const std::size_t period = kPeriods[rng() % kPeriods.size()];
    Bytes pattern(period);
    for (auto& b : pattern) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    const std::size_t length = 40000 + rng() % 300000;
    for (std::size_t i = 0; i < length; ++i) d.push_back(pattern[i % period]);
    for (std::size_t k = rng() % 3 == 0 ? 1 + rng() % 5 : 0; k > 0; --k) {
      d.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  return d;
}

// A match of 258 bytes at `distance` in the fixed code.
void FixedMatch258(BitWriter& w, unsigned distance) {
  static constexpr std::array<unsigned, 30> kBase = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  unsigned code = 29;
  while (kBase[code] > distance) --code;
  w.Code(0xC5, 8).Code(code, 5).Put(distance - kBase[code], code < 4 ? 0 : code / 2 - 1);
}

// What a decode of at most `cap` bytes tells without its bytes: how it stopped ("cap" when it
// produced `cap`), how much it produced, the Adler-32 of that (kZlib) and the last 32 KiB.
struct Counted {
  std::string status;
  std::uint64_t produced = 0;
  std::uint32_t adler = 0;
  Bytes history;
  friend bool operator==(const Counted&, const Counted&) = default;
};

Counted Expected(const Streamed& zlib, bool wrapped, std::size_t cap) {
  Counted c;
  c.status = zlib.bytes.size() >= cap ? "cap" : zlib.status;
  c.produced = std::min(cap, zlib.bytes.size());
  const auto end = zlib.bytes.begin() + static_cast<std::ptrdiff_t>(c.produced);
  if (wrapped) c.adler = static_cast<std::uint32_t>(adler32(1, zlib.bytes.data(), static_cast<uInt>(c.produced)));
  c.history.assign(end - static_cast<std::ptrdiff_t>(std::min<std::size_t>(c.produced, 32768)), end);
  return c;
}

// Our Inflater fed in pieces and read in rooms (as OursStreamed), discarding its output once
// `keep` bytes were produced; those first bytes must be zlib's.
Counted OursCounted(std::span<const std::uint8_t> in, bool wrapped, std::size_t keep,
                    std::size_t cap, std::size_t piece, std::size_t room, std::mt19937_64& rng,
                    const Bytes& want) {
  Inflater inflater(wrapped ? Inflater::Format::kZlib : Inflater::Format::kRaw);
  Counted r;
  Bytes head;
  std::size_t fed = 0;
  const auto finish = [&](std::string status) {
    r.status = status;
    r.produced = inflater.Produced();
    if (wrapped) r.adler = inflater.Adler();
    const auto h = inflater.History();
    r.history.assign(h.begin(), h.end());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), want.begin(),
                           want.begin() + static_cast<std::ptrdiff_t>(std::min(head.size(), want.size()))));
    return r;
  };
  if (keep == 0) inflater.DiscardOutput();
  for (;;) {
    const std::size_t left = cap - inflater.Produced();
    if (left == 0) return finish("cap");
    const Inflater::Status status = inflater.Decode(std::min<std::size_t>(left, 1 + rng() % room));
    const auto out = inflater.Output();
    if (head.size() < keep) {
      head.insert(head.end(), out.begin(),
                  out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), keep - head.size())));
      if (head.size() == keep) inflater.DiscardOutput();
    }
    if (inflater.Produced() == cap) return finish("cap");
    switch (status) {
      case Inflater::Status::kOutputFull:
        continue;
      case Inflater::Status::kNeedInput:
        if (fed == in.size()) return finish("truncated");
        {
          const std::size_t n = std::min(in.size() - fed, 1 + rng() % piece);
          inflater.Feed(in.subspan(fed, n));
          fed += n;
        }
        continue;
      case Inflater::Status::kNeedDictionary:
        if (inflater.DictionaryId() == 1 && inflater.SetDictionary({})) continue;
        return finish("corrupt");
      case Inflater::Status::kEnd:
        return finish("end");
      case Inflater::Status::kCorrupt:
        return finish("corrupt");
      case Inflater::Status::kBlockBoundary:
        return finish("?");
    }
  }
}

void PrintTo(const Counted& c, std::ostream* os) {
  *os << c.status << " after " << c.produced << " bytes, Adler-32 " << c.adler << ", history of "
      << c.history.size();
}

// The streams of the tests below: zlib's own over repeating output, and hand-made ones whose
// matches copy from further back than the period (any multiple of it continues a run).
// `matches` sets the length of the hand-made ones.
std::vector<std::pair<std::string, Bytes>> RepeatingStreams(std::mt19937_64& rng, int count,
                                                            int matches) {
  std::vector<std::pair<std::string, Bytes>> streams;
  for (int k = 0; k < count; ++k) {
    const Bytes data = Repeating(rng, 1 + rng() % 5);
    streams.emplace_back("zlib level " + std::to_string(k % 10),
                         Wrap(testing::RawDeflate(data, k % 10), data));
  }
  for (const auto& [period, distances] :
       std::vector<std::pair<unsigned, std::vector<unsigned>>>{
           {1, {1, 2, 7, 300, 32768}}, {3, {3, 6, 300, 32766}}, {3, {3, 4}}, {700, {700, 1400, 2}}}) {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);  // the final block, fixed code
    Bytes data;
    for (unsigned i = 0; i < period; ++i) {
      const auto b = static_cast<std::uint8_t>(i * 37 % 143);
      w.Literal(b);
      data.push_back(b);
    }
    for (int m = 0; m < matches; ++m) {
      const unsigned d = distances[static_cast<std::size_t>(m) % distances.size()];
      if (d > data.size()) {
        FixedMatch258(w, 1);
        for (int i = 0; i < 258; ++i) data.push_back(data.back());
      } else {
        FixedMatch258(w, d);
        for (int i = 0; i < 258; ++i) data.push_back(data[data.size() - d]);
      }
      if (m % (matches / 3) == matches / 3 - 1) {  // a literal ends the run
        w.Literal(5);
        data.push_back(5);
      }
    }
    w.Code(0, 7);  // end of block
    streams.emplace_back("fixed code, period " + std::to_string(period), Wrap(w.bytes(), data));
  }
  return streams;
}

TEST(InflaterDiscarding, AgreesWithZlibOnRepeatingStreamsCutAndDamaged) {
  std::mt19937_64 rng(1703);
  for (const auto& [name, stream] : RepeatingStreams(rng, 24, 3000)) {
    SCOPED_TRACE(name + ", " + std::to_string(stream.size()) + " bytes");
    std::vector<Bytes> inputs = {stream};
    for (int k = 0; k < 3; ++k) {
      inputs.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(2 + rng() % (stream.size() - 2)));
    }
    for (int k = 0; k < 8; ++k) {
      Bytes damaged = stream;
      const std::size_t at = k == 0 ? damaged.size() - 1 : 2 + rng() % (damaged.size() - 2);
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (rng() % 8)));
      inputs.push_back(std::move(damaged));
    }
    for (const bool wrapped : {true, false}) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Bytes input = wrapped ? inputs[i] : Bytes(inputs[i].begin() + 2, inputs[i].end());
        const Streamed zlib = ZlibStreamed(input, wrapped);
        for (const auto& [keep, piece, room] :
             {std::tuple<std::size_t, std::size_t, std::size_t>{0, 1 << 20, 1 << 20},
              {512, 40, 100000}, {512, 70000, 300}, {100000, 1 << 20, 7}}) {
          const std::size_t cap = rng() % 2 == 0 ? SIZE_MAX : rng() % (zlib.bytes.size() + 1);
          ASSERT_EQ(OursCounted(input, wrapped, keep, cap, piece, room, rng, zlib.bytes),
                    Expected(zlib, wrapped, cap))
              << (wrapped ? "zlib frame" : "raw") << ", input " << i << ", keep " << keep
              << ", cap " << cap << ", pieces up to " << piece << ", rooms up to " << room;
        }
      }
    }
  }
}

// Every cut of a few short streams, and every cap around the places where the window is first
// filled with the period and where it slides.
TEST(InflaterDiscarding, EveryCutAndEveryCap) {
  std::mt19937_64 rng(2417);
  std::vector<std::pair<std::string, Bytes>> streams = RepeatingStreams(rng, 0, 400);
  for (const std::size_t period : {std::size_t{1}, std::size_t{3}, std::size_t{259}}) {
    Bytes data = {'M', 'Z'};
    for (std::size_t i = 0; i < 150000; ++i) data.push_back(static_cast<std::uint8_t>(i % period * 7));
    streams.emplace_back("period " + std::to_string(period), Wrap(testing::RawDeflate(data, 9), data));
  }
  for (const auto& [name, stream] : streams) {
    SCOPED_TRACE(name);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      const std::span<const std::uint8_t> input(stream.data(), cut);
      const Streamed zlib = ZlibStreamed(input, true);
      ASSERT_EQ(OursCounted(input, true, 512, SIZE_MAX, 1 << 20, 1 << 20, rng, zlib.bytes),
                Expected(zlib, true, SIZE_MAX))
          << "cut " << cut;
    }
    const Streamed zlib = ZlibStreamed(stream, true);
    std::vector<std::size_t> caps;
    for (const std::size_t at : std::array<std::size_t, 6>{32768, 32768 + 258, 65536, 98304, 131072, 163840}) {
      for (std::size_t d = 0; d < 300; d += 1 + d / 16) caps.push_back(at - 150 + d);
    }
    for (std::size_t k = 0; k < 200; ++k) caps.push_back(rng() % (zlib.bytes.size() + 1));
    for (const std::size_t cap : caps) {
      ASSERT_EQ(OursCounted(stream, true, 512, cap, 1 << 20, 1 << 20, rng, zlib.bytes),
                Expected(zlib, true, cap))
          << "cap " << cap;
    }
  }
}

// ---- Input that repeats ----

using testing::DecodeRepeated;
using testing::RepeatedDecode;

// Bits of the fixed code that fill whole bytes exactly: `count` literals of bytes below 144 (8
// bits each) and 8 of bytes from 144 on (9 bits each), with an optional match of 258 bytes at
// `distance` (at least 769, at most 1,024: 8 + 5 + 8 bits, made whole by 3 more 9-bit literals).
Bytes FixedSymbols(std::mt19937_64& rng, std::size_t count, std::size_t distance) {
  BitWriter w;
  for (std::size_t i = 0; i < count; ++i) w.Literal(static_cast<std::uint8_t>(rng() % 144));
  const unsigned nine = distance == 0 ? 8 : 3;
  for (unsigned i = 0; i < nine; ++i) w.Code(0x190 + static_cast<unsigned>(rng() % 112), 9);
  if (distance != 0) w.Code(0xC5, 8).Code(19, 5).Put(static_cast<std::uint32_t>(distance - 769), 8);
  EXPECT_EQ(w.bit_count() % 8, 0u);
  return w.bytes();
}

// The decoder passes over copies of input that bring it back to a state it stood in, and ends
// where decoding every copy ends: the same status, output count, checksum, input taken and
// window, for each way of feeding the copies, discarding or writing the output. The loops found
// are those the fixtures are built to have.
TEST(Inflater, CountsCopiesOfInputThatLeadBackToAStateAsDecodingThem) {
  std::mt19937_64 rng(3313);
  const Bytes header = {0x78, 0x01};
  BitWriter fixed_start;
  fixed_start.Put(0x78, 8).Put(0x01, 8).Put(0, 1).Put(1, 2);
  for (int i = 0; i < 1200; ++i) fixed_start.Literal(static_cast<std::uint8_t>(i % 97));
  // Five 9-bit literals after the block's 3 header bits: the copies start on a byte boundary.
  for (int i = 0; i < 5; ++i) fixed_start.Code(0x190 + static_cast<unsigned>(i), 9);
  // A stored block of `n` random bytes, not the last.
  auto stored = [&](std::size_t n) {
    Bytes b = {0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(rng()));
    return b;
  };
  const Bytes last_stored = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  struct Row {
    std::string label;
    Inflater::Format format;
    Bytes prefix, turn;
    std::size_t turns;
    Bytes suffix;
    bool loops;  // a seam finds the state of a mark
  };
  constexpr auto kRaw = Inflater::Format::kRaw;
  constexpr auto kZlib = Inflater::Format::kZlib;
  const Bytes& start = fixed_start.bytes();
  // clang-format off
  std::vector<Row> rows = {
      {"self-looping sector", kZlib, {}, testing::LoopingZlibSector(), 300, {}, true},
      {"stored blocks shorter than the window", kRaw, {}, stored(1000), 200, last_stored, true},
      {"stored blocks longer than the window", kRaw, {}, stored(40000), 6, last_stored, true},
      {"literals of whole bytes", kZlib, start, FixedSymbols(rng, 700, 0), 150, {}, true},
      {"literals and a match into the copy before", kZlib, start, FixedSymbols(rng, 500, 1000), 150,
       {}, true},
  };
  // clang-format on
  {
    // A stored block longer than all the copies together, whose bytes they are: what is left of
    // it differs at every seam.
    Bytes long_block = stored(0);
    long_block[1] = long_block[2] = 0xFF;
    long_block[3] = long_block[4] = 0x00;
    rows.push_back({"one long stored block", kRaw, long_block, Bytes(100, 7), 600, {}, false});
  }
  // A zlib stream around the stored blocks, its Adler-32 that of all the copies.
  {
    const Bytes turn = stored(3000);
    Bytes all;
    for (int t = 0; t < 50; ++t) all.insert(all.end(), turn.begin() + 5, turn.end());
    const auto adler =
        static_cast<std::uint32_t>(adler32(1, all.data(), static_cast<uInt>(all.size())));
    Bytes suffix = last_stored;
    for (int k = 3; k >= 0; --k) suffix.push_back(static_cast<std::uint8_t>(adler >> (8 * k)));
    rows.push_back({"zlib stream of stored blocks", kZlib, header, turn, 50, suffix, true});
    Bytes wrong = suffix;
    wrong.back() ^= 1;
    rows.push_back({"the same with a wrong Adler-32", kZlib, header, turn, 50, wrong, true});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const bool discard : {true, false}) {
      for (const std::size_t room : {std::size_t{1} << 20, std::size_t{777}}) {
        const RepeatedDecode plain = DecodeRepeated(row.format, row.prefix, row.turn, row.turns,
                                                    row.suffix, false, discard, room);
        const RepeatedDecode counted = DecodeRepeated(row.format, row.prefix, row.turn, row.turns,
                                                      row.suffix, true, discard, room);
        EXPECT_EQ(counted, plain) << "discard " << discard << ", room " << room;
        EXPECT_EQ(counted.skipped > 0, row.loops) << counted.skipped;
        // Fewer copies than the whole: as many as the counted decode ends with.
        for (const std::size_t turns : {std::size_t{1}, std::size_t{2}, row.turns / 2 + 1}) {
          EXPECT_EQ(DecodeRepeated(row.format, row.prefix, row.turn, turns, row.suffix, true,
                                   discard, room),
                    DecodeRepeated(row.format, row.prefix, row.turn, turns, row.suffix, false,
                                   discard, room))
              << turns << " copies";
        }
        // Stopped by a cap on the output inside the copies, a byte past it or at its end.
        for (const std::uint64_t cap :
             {plain.produced / 3 + 1, plain.produced / 3 + 2, plain.produced}) {
          EXPECT_EQ(DecodeRepeated(row.format, row.prefix, row.turn, row.turns, row.suffix, true,
                                   discard, room, cap),
                    DecodeRepeated(row.format, row.prefix, row.turn, row.turns, row.suffix, false,
                                   discard, room, cap))
              << "cap " << cap;
        }
      }
    }
    // The plain decode is zlib's.
    Bytes whole = row.prefix;
    for (std::size_t t = 0; t < row.turns; ++t)
      whole.insert(whole.end(), row.turn.begin(), row.turn.end());
    whole.insert(whole.end(), row.suffix.begin(), row.suffix.end());
    const Streamed zlib = ZlibStreamed(whole, row.format == Inflater::Format::kZlib);
    const RepeatedDecode plain = DecodeRepeated(row.format, row.prefix, row.turn, row.turns,
                                                row.suffix, false, false, 1 << 20);
    EXPECT_EQ(plain.produced, zlib.bytes.size());
  }
}

}  // namespace
}  // namespace kestrel::codec

namespace kestrel::testing {
// How gtest shows a decode that differs.
void PrintTo(const ZlibDecoded& d, std::ostream* os) {
  *os << codec::StatusName(d.status) << " with " << d.bytes.size() << " bytes";
}
}  // namespace kestrel::testing
