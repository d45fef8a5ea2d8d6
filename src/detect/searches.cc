#include "detect/searches.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTREL_HAVE_SSE2 1
#endif

namespace kestrel::detect {
namespace {

constexpr std::array<std::string_view, 5> kImageSignatures = {
    std::string_view("\xFF\xD8\xFF", 3),  // JPEG start-of-image and the next marker's first byte
    std::string_view("\x89PNG", 4),       // PNG file signature, first four bytes
    std::string_view("GIF8", 4),          // GIF87a / GIF89a
    std::string_view("BM", 2),            // BMP file header
    std::string_view("\xD7\xCD\xC6\x9A", 4),  // key of the placeable Windows Metafile header
};

// The script markers' bytes as machine words, in memory order, for comparing eight bytes at once.
template <typename Word>
constexpr Word WordOf(std::string_view text) {
  std::array<char, sizeof(Word)> bytes{};
  for (std::size_t i = 0; i < bytes.size() && i < text.size(); ++i) bytes[i] = text[i];
  return std::bit_cast<Word>(bytes);
}
constexpr std::uint64_t kMarkerMask7 = WordOf<std::uint64_t>("\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
constexpr std::uint64_t kMarkerJScript = WordOf<std::uint64_t>("JScript");
constexpr std::uint64_t kMarkerJavascri = WordOf<std::uint64_t>("Javascri");
constexpr std::uint64_t kMarkerPowershe = WordOf<std::uint64_t>("powershe");
constexpr std::uint16_t kMarkerPt = WordOf<std::uint16_t>("pt");
constexpr std::uint16_t kMarkerLl = WordOf<std::uint16_t>("ll");

// Length of the match of `word` at the start of `rest`, or 0.
std::size_t MatchWordAt(std::string_view word, std::span<const std::uint8_t> rest) {
  std::size_t pos = 0;
  for (char c : word) {
    if (pos >= rest.size()) return 0;
    const std::uint8_t b = rest[pos];
    if (c >= 'a' && c <= 'z') {
      if ((b | 0x20) == static_cast<std::uint8_t>(c)) {
        ++pos;
      } else if (c == 's' && b == 0xC5 && pos + 1 < rest.size() && rest[pos + 1] == 0xBF) {
        pos += 2;  // U+017F LATIN SMALL LETTER LONG S
      } else {
        return 0;
      }
    } else if (b == static_cast<std::uint8_t>(c)) {
      ++pos;
    } else {
      return 0;
    }
  }
  return pos;
}

// A link word laid out for comparing sixteen bytes at once: a data byte b matches the word's byte
// c when (b | fold) == c, fold being the case bit 0x20 over letters (so that both cases match) and
// 0 elsewhere; only the bytes under `keep` (0xFF) or `keep_bits` count.
//
// The comparison sees a long s only as a mismatch at the word's s. Each word has at most one s, so
// before it the data lies byte for byte under the word, and a long s stands exactly where the s
// does: a word that matches with one has byte C5 at `long_s_at`, and only then is the word
// compared character by character.
struct LinkWord {
  alignas(16) std::array<std::uint8_t, 16> lower{};
  alignas(16) std::array<std::uint8_t, 16> fold{};
  std::array<std::uint8_t, 16> keep{};
  std::uint32_t keep_bits = 0;  // bit i for byte i of the word
  std::uint32_t length = 0;
  // Position of the word's s; 0 when it has none, where the word's own first byte (never C5)
  // stands.
  std::uint32_t long_s_at = 0;
  std::string_view word;
};

constexpr bool LinkWordsFitTheComparison() {
  for (std::string_view word : kLinkWords) {
    if (word.size() > 16 || word[0] == 's' || std::count(word.begin(), word.end(), 's') > 1) {
      return false;
    }
  }
  return true;
}
static_assert(LinkWordsFitTheComparison(),
              "each link word fits sixteen bytes, does not start with s and has at most one s");

// kLinkWords in that order after an empty entry for bytes that start no word: it keeps no byte and
// has length 0, so that it gives "no match" without a branch.
constexpr std::array<LinkWord, kLinkWords.size() + 1> kLinkWordTable = [] {
  std::array<LinkWord, kLinkWords.size() + 1> table{};
  for (std::size_t k = 0; k < kLinkWords.size(); ++k) {
    const std::string_view word = kLinkWords[k];
    LinkWord& w = table[k + 1];
    for (std::size_t i = 0; i < word.size(); ++i) {
      w.lower[i] = static_cast<std::uint8_t>(word[i]);
      w.fold[i] = word[i] >= 'a' && word[i] <= 'z' ? 0x20 : 0;
      w.keep[i] = 0xFF;
      w.keep_bits |= 1u << i;
      if (word[i] == 's') w.long_s_at = static_cast<std::uint32_t>(i);
    }
    w.length = static_cast<std::uint32_t>(word.size());
    w.word = word;
  }
  return table;
}();

// For each byte value, the entry in kLinkWordTable of the link word it starts (either case of a
// letter), or 0. The words' first bytes all differ.
constexpr std::array<std::uint8_t, 256> kLinkWordByFirstByte = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t k = 0; k < kLinkWords.size(); ++k) {
    const auto c = static_cast<std::uint8_t>(kLinkWords[k][0]);
    table[c] = static_cast<std::uint8_t>(k + 1);
    if (c >= 'a' && c <= 'z') table[c - 0x20] = static_cast<std::uint8_t>(k + 1);
  }
  return table;
}();

// The rest of MatchLinkAt16 and MatchLinkAtVector: when the sixteen-byte comparison failed, a long
// s may still make the word match.
std::size_t MatchLongSAt(const LinkWord& w, std::span<const std::uint8_t> rest) {
  if (rest[w.long_s_at] != 0xC5) return 0;
  return MatchWordAt(w.word, rest);
}

// Length of the link/command match starting at rest[0], or 0, when rest holds at least sixteen
// bytes. No branch depends on the data unless the match is found or a long s may be in it.
std::size_t MatchLinkAt16(std::span<const std::uint8_t> rest) {
  const LinkWord& w = kLinkWordTable[kLinkWordByFirstByte[rest[0]]];
  std::array<std::uint64_t, 2> v;
  std::memcpy(v.data(), rest.data(), 16);
  const auto fold = std::bit_cast<std::array<std::uint64_t, 2>>(w.fold);
  const auto lower = std::bit_cast<std::array<std::uint64_t, 2>>(w.lower);
  const auto keep = std::bit_cast<std::array<std::uint64_t, 2>>(w.keep);
  const std::uint64_t diff =
      (((v[0] | fold[0]) ^ lower[0]) & keep[0]) | (((v[1] | fold[1]) ^ lower[1]) & keep[1]);
  if (diff == 0) return w.length;
  return MatchLongSAt(w, rest);
}

// Length of the link/command match starting at rest[0], or 0.
std::size_t MatchLinkAt(std::span<const std::uint8_t> rest) {
  if (rest.size() >= 16) return MatchLinkAt16(rest);
  if (rest.empty()) return 0;
  return MatchWordAt(kLinkWordTable[kLinkWordByFirstByte[rest[0]]].word, rest);
}

#ifdef KESTREL_HAVE_SSE2
// MatchLinkAt16 with one vector comparison.
std::size_t MatchLinkAtVector(std::span<const std::uint8_t> rest) {
  const LinkWord& w = kLinkWordTable[kLinkWordByFirstByte[rest[0]]];
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data()));
  const __m128i fold = _mm_load_si128(reinterpret_cast<const __m128i*>(w.fold.data()));
  const __m128i lower = _mm_load_si128(reinterpret_cast<const __m128i*>(w.lower.data()));
  const auto same =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold), lower)));
  if ((same & w.keep_bits) == w.keep_bits) return w.length;
  return MatchLongSAt(w, rest);
}
#endif

}  // namespace

bool hasImageSignature(std::span<const std::uint8_t> data) {
  if (data.size() < kMinImageData) return false;
  std::string_view window = AsText(data.first(std::min(data.size(), kImageWindow)));
  return std::any_of(kImageSignatures.begin(), kImageSignatures.end(), [&](std::string_view sig) {
    return window.find(sig) != std::string_view::npos;
  });
}

bool isPEHeader(std::span<const std::uint8_t> data) { return StartsWith(data, "MZ"); }

std::size_t findScriptMarker(std::span<const std::uint8_t> data, std::size_t from, std::size_t to) {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  to = std::min(to, n);
  auto matchAt = [&](std::size_t i) {
    if (i + 10 <= n) {
      // Eight bytes compared at once: "JScript" and whatever byte follows it, or the first eight
      // of "Javascript" and "powershell" followed by their last two.
      std::uint64_t w;
      std::memcpy(&w, d + i, 8);
      std::uint16_t tail;
      std::memcpy(&tail, d + i + 8, 2);
      return (w & kMarkerMask7) == kMarkerJScript || (w == kMarkerJavascri && tail == kMarkerPt) ||
             (w == kMarkerPowershe && tail == kMarkerLl);
    }
    std::string_view rest(reinterpret_cast<const char*>(d + i), n - i);
    return rest.starts_with("JScript") || rest.starts_with("Javascript") ||
           rest.starts_with("powershell");
  };
  std::size_t i = from;
#ifdef KESTREL_HAVE_SSE2
  // Every marker starts with "JS", "Ja" or "po": find those pairs, 32 positions at a time, then
  // compare the rest. Pairs keep the candidates rare in text as well as in binary data, where
  // single letters would stop the loop with branches no predictor can learn.
  const __m128i want_j = _mm_set1_epi8('J');
  const __m128i want_p = _mm_set1_epi8('p');
  const __m128i want_s = _mm_set1_epi8('S');
  const __m128i want_a = _mm_set1_epi8('a');
  const __m128i want_o = _mm_set1_epi8('o');
  auto pairs = [&](const std::uint8_t* q) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i j_pair =
        _mm_and_si128(_mm_cmpeq_epi8(first, want_j),
                      _mm_or_si128(_mm_cmpeq_epi8(second, want_s), _mm_cmpeq_epi8(second, want_a)));
    const __m128i p_pair =
        _mm_and_si128(_mm_cmpeq_epi8(first, want_p), _mm_cmpeq_epi8(second, want_o));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(j_pair, p_pair)));
  };
  // The second byte of a pair is read one place further on, so that byte must exist.
  for (; i + 32 <= to && i + 33 <= n; i += 32) {
    std::uint32_t mask = pairs(d + i) | (pairs(d + i + 16) << 16);
    while (mask != 0) {
      const std::size_t at = i + static_cast<unsigned>(std::countr_zero(mask));
      if (matchAt(at)) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < to; ++i) {
    if ((d[i] == 'J' || d[i] == 'p') && matchAt(i)) return i;
  }
  return kNotFound;
}

bool containsScriptMarker(std::span<const std::uint8_t> data) {
  return findScriptMarker(data, 0, data.size()) != kNotFound;
}

std::optional<LinkMatch> findLinkIn(std::span<const std::uint8_t> window, std::size_t from,
                                    std::size_t to) {
  const std::uint8_t* d = window.data();
  const std::size_t n = window.size();
  to = std::min(to, n);
  if (from >= to) return std::nullopt;
  std::size_t i = from;  // below `to` and so below n
#ifdef KESTREL_HAVE_SSE2
  // Candidates: the first two characters of a word with bit 5 set on both (so that either case
  // counts, and byte 0F with '/'), 64 positions at a time. Each candidate is then compared in full
  // by one vector comparison, which takes no branch on the data unless the word matches or may hold
  // a long s: text made of the words' beginnings holds a candidate every few bytes.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto pairs = [&](const std::uint8_t* q) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i f = _mm_or_si128(first, case_bit);
    const __m128i s2 = _mm_or_si128(second, case_bit);
    __m128i hit = _mm_and_si128(eq(f, 'j'), eq(s2, 'a'));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_or_si128(eq(f, 'v'), eq(f, '/')), eq(s2, 'b')));
    hit = _mm_or_si128(hit, _mm_and_si128(eq(f, 'f'), eq(s2, 'i')));
    hit = _mm_or_si128(hit, _mm_and_si128(eq(f, 'p'), eq(s2, 'o')));
    hit = _mm_or_si128(hit, _mm_and_si128(eq(f, 'c'), eq(s2, 'm')));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)));
  };
  // Every candidate of a block is compared with sixteen bytes from it on, so they must exist.
  for (; to - i >= 64 && n - i >= 64 + 16; i += 64) {
    std::uint64_t mask = pairs(d + i) | (pairs(d + i + 16) << 16) | (pairs(d + i + 32) << 32) |
                         (pairs(d + i + 48) << 48);
    while (mask != 0) {
      const std::size_t at = i + static_cast<unsigned>(std::countr_zero(mask));
      if (std::size_t len = MatchLinkAtVector(window.subspan(at)); len != 0) {
        return LinkMatch{at, len};
      }
      mask &= mask - 1;
    }
  }
#endif
  for (; i < to; ++i) {
    if (kLinkWordByFirstByte[d[i]] == 0) continue;
    // A match must lie wholly inside the window.
    if (std::size_t len = MatchLinkAt(window.subspan(i)); len != 0) return LinkMatch{i, len};
  }
  return std::nullopt;
}

std::optional<std::string> findLinkPattern(std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> window = data.first(std::min(data.size(), kPatternWindow));
  auto m = findLinkIn(window, 0, window.size());
  if (!m) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(window.data() + m->offset), m->length);
}

std::optional<LinkMatch> findMarkerIn(std::span<const std::uint8_t> data, std::size_t from,
                                      std::size_t to) {
  const std::size_t at = findScriptMarker(data, from, to);
  if (at == kNotFound) return std::nullopt;
  return LinkMatch{at, AsText(data).substr(at).starts_with("JScript") ? std::size_t{7} : 10};
}

}  // namespace kestrel::detect
