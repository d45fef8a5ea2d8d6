#include "detect/detect.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/content_analyzer.h"
#include "detect/detect_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTREL_HAVE_SSE2 1
#endif

namespace kestrel::detect {
namespace {

// ---- Texts of the findings. ----
constexpr std::string_view kReasonHiddenExecutable = "실행 파일(PE/DLL - MZ Header) 은닉 발견";
constexpr std::string_view kReasonCompressedExecutable =
    "압축 해제된 데이터 내부에서 실행 파일 발견";
constexpr std::string_view kReasonDisguisedScript =
    "이미지로 위장된 악성 스크립트(JScript/PowerShell) 발견";
constexpr std::string_view kReasonNonStandardImage = "비표준 이미지 포맷 (특이사항 없음)";
constexpr std::string_view kReasonHighDensityPrefix =
    "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: ";
constexpr std::string_view kReasonDllPrefix = "의심스러운 DLL 파일 (Entropy: ";
constexpr std::string_view kReasonEps = "EPS(PostScript) 취약점 벡터 발견";
constexpr std::string_view kReasonScript = "스크립트 실행 코드 패턴 발견";
constexpr std::string_view kReasonLinkPrefix = "악성 링크/커맨드 패턴 발견 (";

// ---- Literals of the rules. ----
constexpr std::array<std::string_view, 6> kImageExtensions = {".jpg", ".jpeg", ".png",
                                                              ".gif", ".bmp",  ".wmf"};
constexpr std::array<std::string_view, 8> kKnownStreamFragments = {
    "section", "bindata",  "prvtext",    "prvimage",
    "docinfo", "bodytext", "fileheader", "summaryinfo"};
constexpr std::array<std::string_view, 5> kImageSignatures = {
    std::string_view("\xFF\xD8\xFF", 3),  // JPEG start-of-image and the next marker's first byte
    std::string_view("\x89PNG", 4),       // PNG file signature, first four bytes
    std::string_view("GIF8", 4),          // GIF87a / GIF89a
    std::string_view("BM", 2),            // BMP file header
    std::string_view("\xD7\xCD\xC6\x9A", 4),  // key of the placeable Windows Metafile header
};
// The link/command pattern "(?i)(javascript:|vbscript:|file://|powershell:|cmd:|/bin/sh)", matched
// as RE2 matches it over UTF-8 text: every ASCII letter in either case, the letter s also as the
// long s U+017F (bytes C5 BF; among the pattern's characters no other has a fold outside ASCII),
// and no match starting inside a multi-byte character (every alternative starts with an ASCII byte,
// which never lies inside one). The alternatives start with different letters, so the leftmost
// match is unique. A search written for these six words runs several times faster than a regular
// expression engine over the same bytes.
constexpr std::array<std::string_view, 6> kLinkWords = {"javascript:", "vbscript:", "file://",
                                                        "powershell:", "cmd:",      "/bin/sh"};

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

std::string_view AsText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool StartsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && AsText(data).substr(0, prefix.size()) == prefix;
}

bool IsImageName(std::string_view lower) {
  return std::any_of(kImageExtensions.begin(), kImageExtensions.end(),
                     [&](std::string_view ext) { return lower.ends_with(ext); });
}

bool HasKnownStreamFragment(std::string_view lower) {
  return std::any_of(kKnownStreamFragments.begin(), kKnownStreamFragments.end(),
                     [&](std::string_view f) { return lower.find(f) != std::string_view::npos; });
}

// The bytes of a path laid end to end, handed out in runs that each lie inside one buffer.
class PathBytes {
 public:
  // One buffer, whole.
  explicit PathBytes(std::span<const std::uint8_t> data) {
    if (!data.empty()) parts_.push_back({data.data(), data.size(), 1, 0});
    size_ = data.size();
  }
  // Pieces that each lie inside their buffer; empty ones are left out.
  PathBytes(std::span<const std::span<const std::uint8_t>> buffers, std::span<const Piece> pieces) {
    for (const Piece& piece : pieces) {
      if (piece.length == 0 || piece.repeat == 0) continue;
      parts_.push_back(
          {buffers[piece.buffer].data() + piece.start, piece.length, piece.repeat, size_});
      size_ += piece.length * piece.repeat;
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // The bytes from `from` on, as far as `limit` or the end of the repetition that holds `from`.
  [[nodiscard]] std::span<const std::uint8_t> Run(std::size_t from, std::size_t limit) const {
    auto part = std::upper_bound(parts_.begin(), parts_.end(), from,
                                 [](std::size_t at, const Part& p) { return at < p.at; });
    --part;  // from < size_, so some part starts at or before it
    const std::size_t offset = (from - part->at) % part->length;
    return {part->data + offset, std::min(part->length - offset, limit - from)};
  }

  // Copies bytes [from, to) into `out`.
  void Copy(std::size_t from, std::size_t to, std::uint8_t* out) const {
    while (from < to) {
      const std::span<const std::uint8_t> run = Run(from, to);
      std::memcpy(out, run.data(), run.size());
      out += run.size();
      from += run.size();
    }
  }

 private:
  struct Part {
    const std::uint8_t* data;
    std::size_t length;
    std::size_t repeat;
    std::size_t at;  // where its first repetition starts in the path
  };
  std::vector<Part> parts_;
  std::size_t size_ = 0;
};

// Whether the first two bytes pass the decoder's own first checks, made before it is set up:
// compression method 8, a window of at most 32 KiB, and the header check bits.
bool ZlibHeaderOk(const PathBytes& data) {
  if (data.size() < 2) return false;
  std::array<std::uint8_t, 2> header;
  data.Copy(0, 2, header.data());
  const unsigned cmf = header[0];
  const unsigned flg = header[1];
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

// Whether a zlib stream's stored Adler-32 goes unchecked: only in a fuzz target that asked.
inline bool SkipAdler32() {
#if KESTREL_FUZZING
  return fuzzing_skip_adler32;
#else
  return false;
#endif
}

// Ends a zlib stream on every way out.
class ZStream {
 public:
  ZStream() = default;
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  ~ZStream() {
    if (open_) inflateEnd(&zs_);
  }
  bool Init() {
    const bool ok = Opened(inflateInit(&zs_));
#if KESTREL_FUZZING
    if (ok && fuzzing_skip_adler32) inflateValidate(&zs_, 0);
#endif
    return ok;
  }
  // Raw Deflate, without header or trailer.
  bool InitRaw() { return Opened(inflateInit2(&zs_, -15)); }
  z_stream* operator->() { return &zs_; }
  z_stream* get() { return &zs_; }

 private:
  // A decoder that cannot get its memory is no failed probe: the analysis cannot go on.
  bool Opened(int ret) {
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    open_ = ret == Z_OK;
    return open_;
  }

  z_stream zs_{};
  bool open_ = false;
};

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
  bool AtBoundary(z_stream* /*zs*/, std::size_t /*taken*/, std::size_t /*total*/) { return true; }
};

// Inflates zlib data, handing the output to `sink(const uint8_t*, size_t)` in order, until the
// stream ends or kInflateCap bytes were produced; the sink returns false to stop early. While
// fewer than `head` bytes were produced, the decoder is asked for no more than the rest of
// them, so that the sink sees the first `head` bytes before anything else is decoded.
template <typename Sink, typename Watch = NoWatch>
InflateEnd InflateCapped(const PathBytes& data, Sink&& sink, std::size_t head = 0,
                         Watch&& watch = {}) {
  constexpr bool kBlocks = std::decay_t<Watch>::kBlocks;
  if (data.size() < kMinInflateInput) return InflateEnd::kFailed;
  // Most data that is not a zlib stream ends here.
  if (!ZlibHeaderOk(data)) return InflateEnd::kFailed;
  ZStream zs;
  if (!zs.Init()) return InflateEnd::kFailed;
  std::array<std::uint8_t, 32 * 1024> out;
  std::size_t fed = 0;
  std::size_t total = 0;
  for (;;) {
    if (zs->avail_in == 0 && fed < data.size()) {
      // avail_in is 32 bits wide: feed very large inputs in pieces.
      const std::span<const std::uint8_t> run =
          data.Run(fed, fed + std::min<std::size_t>(data.size() - fed, UINT_MAX));
      zs->next_in = const_cast<Bytef*>(run.data());
      zs->avail_in = static_cast<uInt>(run.size());
      fed += run.size();
    }
    std::size_t room = std::min(out.size(), kInflateCap - total);
    if (total < head) room = std::min(room, head - total);
    zs->next_out = out.data();
    zs->avail_out = static_cast<uInt>(room);
    int ret = inflate(zs.get(), kBlocks ? Z_BLOCK : Z_NO_FLUSH);
    std::size_t produced = room - zs->avail_out;
    bool go_on = true;
    if (produced > 0) {
      go_on = sink(out.data(), produced);
      total += produced;
    }
    watch.Progress(fed - zs->avail_in, total);
    // At the cap the probe has succeeded, whatever the decoder reports together with the last byte.
    if (total >= kInflateCap) return InflateEnd::kDone;
    switch (ret) {
      case Z_STREAM_END:
        return InflateEnd::kDone;
      case Z_OK:
        break;
      case Z_NEED_DICT: {
        // Only the empty dictionary (id 1, the Adler-32 of nothing) is available.
        static const Bytef kEmpty = 0;
        if (zs->adler != 1 || inflateSetDictionary(zs.get(), &kEmpty, 0) != Z_OK) {
          return InflateEnd::kFailed;
        }
        break;
      }
      case Z_BUF_ERROR:
        // No progress possible: more input helps only if there is more.
        if (zs->avail_in == 0 && fed < data.size()) break;
        return InflateEnd::kFailed;  // input ends before the stream does
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return InflateEnd::kFailed;  // corrupt data, wrong checksum
    }
    if (!go_on) return InflateEnd::kStopped;
    if constexpr (kBlocks) {
      if (ret == Z_OK && (zs->data_type & 128) != 0 && (zs->data_type & 64) == 0 &&
          !watch.AtBoundary(zs.get(), fed - zs->avail_in, total)) {
        return InflateEnd::kStopped;
      }
    }
  }
}

// The inflate probe of InflateCapped, fed its input a piece at a time: after FeedTo(k) it stands
// exactly where the probe of the first k bytes stops, because the decoder takes its input in
// order and produces all it can from what it has been given.
class ResumableProbe {
 public:
  enum class State { kNeedInput, kDone, kFailed };

  // `data` must outlive the probe.
  explicit ResumableProbe(const PathBytes& data) : data_(data) {
    state_ = ZlibHeaderOk(data) && zs_.Init() ? State::kNeedInput : State::kFailed;
  }

  // Hands the decoder the bytes up to `limit` (not below what it was given before) and decodes
  // until it needs more, ends, fails or reaches the cap.
  State FeedTo(std::size_t limit) {
    while (state_ == State::kNeedInput) {
      // A call that filled the output may have left output that needs no more input.
      if (zs_->avail_in == 0 && !full_) {
        if (fed_ >= limit) break;
        const std::span<const std::uint8_t> run =
            data_.Run(fed_, fed_ + std::min<std::size_t>(limit - fed_, UINT_MAX));
        zs_->next_in = const_cast<Bytef*>(run.data());
        zs_->avail_in = static_cast<uInt>(run.size());
        fed_ += run.size();
      }
      const std::size_t room = std::min(out_.size(), kInflateCap - total_);
      zs_->next_out = out_.data();
      zs_->avail_out = static_cast<uInt>(room);
      const int ret = inflate(zs_.get(), Z_NO_FLUSH);
      total_ += room - zs_->avail_out;
      full_ = zs_->avail_out == 0;
      if (total_ >= kInflateCap || ret == Z_STREAM_END) {
        state_ = State::kDone;
      } else if (ret == Z_NEED_DICT) {
        static const Bytef kEmpty = 0;
        if (zs_->adler != 1 || inflateSetDictionary(zs_.get(), &kEmpty, 0) != Z_OK) {
          state_ = State::kFailed;
        }
      } else if (ret == Z_BUF_ERROR) {
        if (zs_->avail_in != 0) state_ = State::kFailed;  // no progress with input left
      } else if (ret == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (ret != Z_OK) {
        state_ = State::kFailed;
      }
    }
    return state_;
  }

 private:
  const PathBytes& data_;
  ZStream zs_;
  State state_ = State::kFailed;
  std::size_t fed_ = 0;
  std::size_t total_ = 0;
  bool full_ = false;  // the last call filled the output
  std::array<std::uint8_t, 32 * 1024> out_;
};

DetectionDetail Finding(std::string_view name, std::string_view level, std::string reason,
                        std::string hex) {
  return DetectionDetail{std::string(name), std::string(level), std::move(reason), std::move(hex)};
}

}  // namespace

void InitPatterns() {
  // The link/command search is built from constants at compile time: nothing is left to set up.
}

void ByteCounter::Add(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    // Each table takes at most one byte in eight: flushing before kFlushBytes keeps every 32-bit
    // counter far from overflow.
    const std::size_t k = std::min(n, kFlushBytes - pending_);
    std::size_t i = 0;
    for (; i + 8 <= k; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Little-endian or not, every byte is counted once; only the table it lands in differs.
      ++tables_[0][w & 0xFF];
      ++tables_[1][(w >> 8) & 0xFF];
      ++tables_[2][(w >> 16) & 0xFF];
      ++tables_[3][(w >> 24) & 0xFF];
      ++tables_[4][(w >> 32) & 0xFF];
      ++tables_[5][(w >> 40) & 0xFF];
      ++tables_[6][(w >> 48) & 0xFF];
      ++tables_[7][w >> 56];
    }
    for (; i < k; ++i) ++tables_[0][p[i]];
    p += k;
    n -= k;
    pending_ += k;
    if (pending_ == kFlushBytes) Flush();
  }
}

void ByteCounter::Flush() {
  for (std::size_t v = 0; v < 256; ++v) {
    std::uint64_t sum = 0;
    for (auto& table : tables_) {
      sum += table[v];
      table[v] = 0;
    }
    totals_[v] += sum;
  }
  pending_ = 0;
}

ByteCounts ByteCounter::Totals() {
  Flush();
  return totals_;
}

double entropyOfCounts(const ByteCounts& counts) {
  std::uint64_t n = 0;
  for (std::uint64_t c : counts) n += c;
  if (n == 0) return 0.0;
  const double total = static_cast<double>(n);
  double sum = 0.0;
  for (std::size_t v = 0; v < 256; ++v) {
    const std::uint64_t c = counts[v];
    if (c == 0) continue;
    double prob = static_cast<double>(c) / total;
    sum -= prob * std::log2(prob);
  }
  return sum;
}

double calculateEntropy(std::span<const std::uint8_t> data) {
  ByteCounter counter;
  counter.Add(data);
  return entropyOfCounts(counter.Totals());
}

std::optional<std::vector<std::uint8_t>> tryDecompress(std::span<const std::uint8_t> data) {
  try {
    std::vector<std::uint8_t> out;
    InflateEnd end = InflateCapped(PathBytes(data), [&](const std::uint8_t* p, std::size_t k) {
      out.insert(out.end(), p, p + k);
      return true;
    });
    if (end != InflateEnd::kDone) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<InflatedHead> probeInflate(std::span<const std::uint8_t> data) {
  try {
    InflatedHead result;
    InflateEnd end = InflateCapped(PathBytes(data), [&](const std::uint8_t* p, std::size_t k) {
      if (result.head.size() < kImageWindow) {
        std::size_t take = std::min(k, kImageWindow - result.head.size());
        result.head.insert(result.head.end(), p, p + take);
      }
      result.total += k;
      return true;
    });
    if (end != InflateEnd::kDone) return std::nullopt;
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

bool HeadMatters(std::span<const std::uint8_t> head) {
  return isPEHeader(head) || hasImageSignature(head);
}

InflateFacts FactsOfHead(std::span<const std::uint8_t> head) {
  InflateFacts facts;
  if (head.empty()) return facts;
  facts.isPE = isPEHeader(head);
  if (facts.isPE) facts.excerpt = hexExcerpt(head);
  facts.hasImageSignature = hasImageSignature(head);
  return facts;
}

// A watch of InflateFactsWatched, handed to InflateCapped with the first bytes so far.
template <typename Watch>
struct WithHead {
  static constexpr bool kBlocks = Watch::kBlocks;
  Watch& watch;
  std::span<const std::uint8_t> head;
  void Progress(std::size_t taken, std::size_t total) { watch.Progress(taken, total); }
  bool AtBoundary(z_stream* zs, std::size_t taken, std::size_t total) {
    return watch.AtBoundary(zs, taken, total, head);
  }
};

// The facts of the probe: the first kImageWindow bytes of the output, if the probe succeeds.
// `watch` sees the decode as InflateCapped shows it, with the first bytes so far at each
// boundary: AtBoundary(stream, input taken, output so far, first bytes).
template <typename Watch>
InflateFacts InflateFactsWatched(const PathBytes& data, Watch& watch) {
  std::array<std::uint8_t, kImageWindow> head;
  std::size_t head_size = 0;
  WithHead<Watch> with_head{watch, {}};
  const InflateEnd end = InflateCapped(
      data,
      [&](const std::uint8_t* p, std::size_t k) {
        if (head_size < head.size()) {
          const std::size_t take = std::min(k, head.size() - head_size);
          std::memcpy(head.data() + head_size, p, take);
          head_size += take;
          with_head.head = std::span<const std::uint8_t>(head.data(), head_size);
          // The whole window is known: without "MZ" or a signature in it, the rest of the
          // stream cannot change the finding.
          if (head_size == head.size() && !HeadMatters(head)) return false;
        }
        return true;
      },
      kImageWindow, with_head);
  if (end != InflateEnd::kDone) return {};
  return FactsOfHead(std::span<const std::uint8_t>(head.data(), head_size));
}

struct NoHeadWatch : NoWatch {
  bool AtBoundary(z_stream* /*zs*/, std::size_t /*taken*/, std::size_t /*total*/,
                  std::span<const std::uint8_t> /*head*/) {
    return true;
  }
};

InflateFacts InflateFactsOf(const PathBytes& data) {
  NoHeadWatch watch;
  return InflateFactsWatched(data, watch);
}

std::size_t DecisionPointOf(const PathBytes& data) {
  if (data.size() < kMinInflateInput) return kNotFound;
  // First in steps of a few KiB, to find the step in which the probe decides; then again up to
  // that step and through it byte by byte. Each pass decodes at most as far as the decision.
  constexpr std::size_t kStep = 4096;
  std::size_t before = 0;
  std::size_t after = 0;
  {
    auto coarse = std::make_unique<ResumableProbe>(data);
    for (;;) {
      after = std::min(data.size(), before + kStep);
      const ResumableProbe::State state = coarse->FeedTo(after);
      if (state == ResumableProbe::State::kDone) break;
      if (state == ResumableProbe::State::kFailed || after == data.size()) return kNotFound;
      before = after;
    }
  }
  auto fine = std::make_unique<ResumableProbe>(data);
  if (fine->FeedTo(before) != ResumableProbe::State::kNeedInput) return kNotFound;
  for (std::size_t k = before + 1; k <= after; ++k) {
    const ResumableProbe::State state = fine->FeedTo(k);
    if (state == ResumableProbe::State::kDone) return std::max(k, kMinInflateInput);
    if (state == ResumableProbe::State::kFailed) return kNotFound;
  }
  return kNotFound;
}

// ---- Probes that meet ----
//
// Paths that share their bytes from some place on (streams that start at different sectors of
// one chain) each carry an inflate probe, and each probe may decode 10 MiB. When two probes stand
// at one block boundary (the same byte and bit of the same bytes to come), what follows depends
// only on the input from there, the output so far and how much of it a match may still reach
// back to: zlib keeps a 32 KiB window whatever the header says. So one decode from there serves
// every probe that arrives: a raw decoder with the longest history as its dictionary.
// - The probes differ in how much they produced (which moves the cap, and the checksum, which
//   adler32_combine gives) and in how much history they have (a probe with less fails at the
//   first match that reaches past it).
// - How far each match reaches is found by decoding three more times with dictionaries whose
//   bytes name their own distance from the end: the output is then, byte by byte, either a
//   literal (the same in all) or the name of the dictionary byte it copies.

constexpr std::size_t kZlibWindow = 32 * 1024;

// A probe that stopped at a block boundary another probe had passed.
struct Arrival {
  std::size_t task = 0;
  std::size_t bit = 0;             // where in its path the next block starts, in bits
  std::size_t total = 0;           // bytes produced before it
  uLong adler = 1;                 // their Adler-32
  std::vector<std::uint8_t> head;  // the first min(total, kImageWindow) of them
  std::size_t history = 0;         // min(total, 32 KiB): how far back a match may reach
};

// Probes that met at one block boundary.
struct Meeting {
  std::vector<Arrival> arrivals;
  std::vector<std::uint8_t> dictionary;  // the longest history among them; the others end it

  // Takes a history in when it agrees with those taken before.
  bool Take(std::vector<std::uint8_t>& history) {
    const auto ends = [](std::span<const std::uint8_t> longer, std::span<const std::uint8_t> end) {
      return std::equal(end.begin(), end.end(),
                        longer.end() - static_cast<std::ptrdiff_t>(end.size()));
    };
    if (history.size() <= dictionary.size()) return ends(dictionary, history);
    if (!ends(history, dictionary)) return false;
    dictionary.swap(history);
    return true;
  }
};

struct MeetingPlace {
  const std::uint8_t* byte;
  unsigned bit;
  friend bool operator==(const MeetingPlace&, const MeetingPlace&) = default;
};
struct MeetingPlaceHash {
  std::size_t operator()(const MeetingPlace& p) const noexcept {
    return std::hash<const std::uint8_t*>()(p.byte) * 8 + p.bit;
  }
};

struct Meetings {
  static constexpr std::size_t kPassed = std::numeric_limits<std::size_t>::max();
  // What the meetings' dictionaries may hold together. A file could make thousands of meetings
  // of two probes each, with cheap decodes after them; beyond this, probes go on alone.
  static constexpr std::size_t kDictionaryBudget = 64 * 1024 * 1024;
  // Every block boundary a probe was marked at: kPassed, or the meeting there.
  std::unordered_map<MeetingPlace, std::size_t, MeetingPlaceHash> places;
  std::vector<Meeting> list;
  std::size_t dictionary_bytes = 0;
};

// One path's probe.
struct ProbeTask {
  PathBytes bytes{std::span<const std::uint8_t>()};
  bool want_decision = false;  // some length of the path is shorter than the longest
  InflateFacts facts;
  std::size_t decision = kNotFound;
};

// Whether `count` bytes of `x` from `a` are the very bytes (the same memory) as those of `y`
// from `b`.
bool SameMemory(const PathBytes& x, std::size_t a, const PathBytes& y, std::size_t b,
                std::size_t count) {
  while (count > 0) {
    const std::span<const std::uint8_t> rx = x.Run(a, a + count);
    const std::span<const std::uint8_t> ry = y.Run(b, b + count);
    if (rx.data() != ry.data()) return false;
    const std::size_t step = std::min(rx.size(), ry.size());
    a += step;
    b += step;
    count -= step;
  }
  return true;
}

// Which block boundaries a probe marks as passed, for the probes after it to meet it there.
// Marking every one would cost memory for every block, however small: a boundary is marked when
// 4 KiB of input or 256 KiB of output lie between it and the last one marked, or when the block
// after it turns out to be that large. A probe that arrives where this one passed then meets it
// again within about twice that much decoding, and a large block is never started unmarked.
class BoundaryMarks {
 public:
  explicit BoundaryMarks(Meetings& meetings) : meetings_(meetings) {}
  // Input taken and output produced so far.
  void Progress(std::size_t taken, std::size_t total) { now_ = {taken, total}; }
  // A block ends here: the boundary it started at is marked if it was large.
  void BlockEnds() {
    if (pending_ && Far(pending_->at, now_)) {
      Mark(pending_->place);
      last_ = pending_->at;
    }
    pending_.reset();
  }
  // A block starts here, at a place no probe was marked at.
  void BlockStarts(const MeetingPlace& place) {
    if (!marked_ || Far(last_, now_)) {
      Mark(place);
      last_ = now_;
      marked_ = true;
    } else {
      pending_ = Pending{place, now_};
    }
  }

 private:
  struct Point {
    std::size_t taken = 0;
    std::size_t total = 0;
  };
  struct Pending {
    MeetingPlace place;
    Point at;
  };
  static bool Far(Point from, Point to) {
    return to.taken - from.taken >= 4096 || to.total - from.total >= 256 * 1024;
  }
  void Mark(const MeetingPlace& place) { meetings_.places.try_emplace(place, Meetings::kPassed); }

  Meetings& meetings_;
  Point now_;
  Point last_;
  bool marked_ = false;
  std::optional<Pending> pending_;
};

// Watches the probe of one path at its block boundaries: when another probe was marked at one,
// this one joins the meeting there and stops.
class MeetingWatch {
 public:
  static constexpr bool kBlocks = true;
  MeetingWatch(const PathBytes& data, std::size_t task, Meetings& meetings)
      : data_(data), task_(task), meetings_(meetings), marks_(meetings) {}

  void Progress(std::size_t taken, std::size_t total) { marks_.Progress(taken, total); }
  bool AtBoundary(z_stream* zs, std::size_t taken, std::size_t total,
                  std::span<const std::uint8_t> head) {
    const auto held = static_cast<std::size_t>(zs->data_type & 63);
    if (held > 8 * taken) return true;
    const std::size_t bit = 8 * taken - held;
    if (bit / 8 >= data_.size()) return true;
    const MeetingPlace place{data_.Run(bit / 8, bit / 8 + 1).data(),
                             static_cast<unsigned>(bit % 8)};
    marks_.BlockEnds();
    const auto it = meetings_.places.find(place);
    if (it == meetings_.places.end()) {
      marks_.BlockStarts(place);
      return true;
    }
    std::vector<std::uint8_t> history(std::min(total, kZlibWindow));
    uInt got = 0;
    if (inflateGetDictionary(zs, history.data(), &got) != Z_OK || got != history.size()) {
      return true;
    }
    const std::size_t held_before =
        it->second == Meetings::kPassed ? 0 : meetings_.list[it->second].dictionary.size();
    if (history.size() > held_before &&
        meetings_.dictionary_bytes + (history.size() - held_before) > Meetings::kDictionaryBudget) {
      return true;
    }
    if (it->second == Meetings::kPassed) {
      it->second = meetings_.list.size();
      meetings_.list.emplace_back();
    }
    Meeting& meeting = meetings_.list[it->second];
    if (!meeting.Take(history)) return true;  // another history: it goes on alone
    meetings_.dictionary_bytes += meeting.dictionary.size() - held_before;
    meeting.arrivals.push_back({task_, bit, total, zs->adler,
                                std::vector<std::uint8_t>(head.begin(), head.end()),
                                std::min(total, kZlibWindow)});
    joined_ = true;
    return false;
  }
  // The last block ends where the probe stopped.
  void Finish() { marks_.BlockEnds(); }
  [[nodiscard]] bool joined() const { return joined_; }

 private:
  const PathBytes& data_;
  std::size_t task_;
  Meetings& meetings_;
  BoundaryMarks marks_;
  bool joined_ = false;
};

// Runs the probe of one path, stopping at every block boundary: its facts, or nothing when it
// joined a meeting.
std::optional<InflateFacts> ProbeUntilMeeting(const PathBytes& data, std::size_t task,
                                              Meetings& meetings) {
  MeetingWatch watch(data, task, meetings);
  InflateFacts facts = InflateFactsWatched(data, watch);
  watch.Finish();
  if (watch.joined()) return std::nullopt;
  return facts;
}

// Sets `zs` up as a raw decoder standing where the probes met: `dictionary` as the output so
// far, the rest of the byte the boundary lies in taken in.
bool StartAtMeeting(ZStream& zs, std::span<const std::uint8_t> dictionary, const PathBytes& data,
                    std::size_t bit) {
  if (!zs.InitRaw()) return false;
  if (!dictionary.empty() && inflateSetDictionary(zs.get(), dictionary.data(),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK) {
    return false;
  }
  if (bit % 8 != 0) {
    std::uint8_t byte = 0;
    data.Copy(bit / 8, bit / 8 + 1, &byte);
    const int used = static_cast<int>(bit % 8);
    if (inflatePrime(zs.get(), 8 - used, byte >> used) != Z_OK) return false;
  }
  return true;
}

// Labels for the dictionary of `size` bytes: each byte names its distance from the end (1 for the
// last), by its low byte (`part` 0), the same inverted (1) or its high byte (2).
std::vector<std::uint8_t> LabelDictionary(std::size_t size, std::size_t part) {
  std::vector<std::uint8_t> labels(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t depth = size - i;
    labels[i] = static_cast<std::uint8_t>(part == 2 ? depth >> 8 : (part == 1 ? ~depth : depth));
  }
  return labels;
}

// For each of `histories` (amounts of history, ascending, each less than the dictionary's), the
// first place in the shared output where a match reaches back past it: kNotFound if none does in
// the first `limit` bytes; nothing if the decoders could not be run. The input is `data` from
// `bit` on.
std::optional<std::vector<std::size_t>> FirstReachesPast(
    std::size_t dictionary_size, const PathBytes& data, std::size_t bit, std::size_t limit,
    const std::vector<std::size_t>& histories) {
  std::vector<std::size_t> first(histories.size(), kNotFound);
  std::array<ZStream, 3> decoders;
  for (std::size_t part = 0; part < decoders.size(); ++part) {
    if (!StartAtMeeting(decoders[part], LabelDictionary(dictionary_size, part), data, bit)) {
      return std::nullopt;
    }
  }
  std::array<std::array<std::uint8_t, 16 * 1024>, 3> out;
  std::size_t fed = (bit + 7) / 8;
  std::size_t at = 0;
  std::size_t deepest = 0;
  std::size_t next = 0;  // the first of `histories` not yet passed
  while (at < limit && next < histories.size()) {
    const std::span<const std::uint8_t> run =
        fed < data.size() ? data.Run(fed, fed + std::min<std::size_t>(data.size() - fed, UINT_MAX))
                          : std::span<const std::uint8_t>();
    std::size_t produced = 0;
    int ret = Z_OK;
    for (std::size_t d = 0; d < decoders.size(); ++d) {
      z_stream* zs = decoders[d].get();
      if (zs->avail_in == 0 && !run.empty()) {
        zs->next_in = const_cast<Bytef*>(run.data());
        zs->avail_in = static_cast<uInt>(run.size());
      }
      const std::size_t room = std::min(out[d].size(), limit - at);
      zs->next_out = out[d].data();
      zs->avail_out = static_cast<uInt>(room);
      const int r = inflate(zs, Z_NO_FLUSH);
      // The three decode the same bits the same way: only the bytes copied from the dictionary
      // differ.
      if (d == 0) {
        produced = room - zs->avail_out;
        ret = r;
      } else if (room - zs->avail_out != produced || r != ret) {
        return std::nullopt;
      }
    }
    if (decoders[0].get()->avail_in == 0 && !run.empty()) fed += run.size();
    for (std::size_t i = 0; i < produced && next < histories.size(); ++i) {
      if (out[0][i] != out[1][i]) {
        deepest = std::max(deepest, std::size_t{out[0][i]} | std::size_t{out[2][i]} << 8);
        while (next < histories.size() && histories[next] < deepest) first[next++] = at + i;
      }
    }
    at += produced;
    if (ret != Z_OK && !(ret == Z_BUF_ERROR && fed < data.size())) break;
  }
  return first;
}

// Serves every probe of one meeting from one decode: their facts, and where each decides.
// Arrivals whose bytes to come turn out not to be the same memory are left in `alone`.
void ServeMeeting(Meeting& meeting, std::vector<ProbeTask>& tasks,
                  std::vector<std::size_t>& alone) {
  std::vector<Arrival>& arrivals = meeting.arrivals;
  // The input comes from the arrival with the most of it; the others must read the same bytes.
  std::size_t carrier = 0;
  for (std::size_t a = 0; a < arrivals.size(); ++a) {
    const auto rest = [&](std::size_t k) {
      return tasks[arrivals[k].task].bytes.size() - arrivals[k].bit / 8;
    };
    if (rest(a) > rest(carrier)) carrier = a;
  }
  const PathBytes& input = tasks[arrivals[carrier].task].bytes;
  const std::size_t start = arrivals[carrier].bit;
  std::vector<Arrival> kept;
  for (Arrival& a : arrivals) {
    const PathBytes& own = tasks[a.task].bytes;
    if (SameMemory(own, a.bit / 8, input, start / 8, own.size() - a.bit / 8)) {
      kept.push_back(std::move(a));
    } else {
      alone.push_back(a.task);
    }
  }
  if (kept.empty()) return;

  // The shared decode. Its input is handed over in runs that stop at the end of each arrival's
  // own input, so that what an arrival would have produced from all of it is known; and a byte
  // at a time when an arrival needs to know the least input that gives it its cap.
  ZStream decoder;
  if (!StartAtMeeting(decoder, meeting.dictionary, input, start)) {
    for (const Arrival& a : kept) alone.push_back(a.task);
    return;
  }
  z_stream* zs = decoder.get();
  std::vector<std::size_t> order(kept.size());  // by output wanted
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return kept[x].total > kept[y].total; });
  const std::size_t most = kInflateCap - kept[order.back()].total;
  // For each arrival, the input handed over (counted from `first`) when its cap was reached.
  std::vector<std::size_t> capped_at(kept.size(), kNotFound);
  std::size_t next = 0;
  std::array<std::uint8_t, 32 * 1024> out;
  std::vector<std::uint8_t> head;
  uLong adler = adler32(0, nullptr, 0);
  std::size_t produced = 0;
  std::size_t fed = 0;
  const std::size_t first = (start + 7) / 8;
  std::vector<std::size_t> stops;  // where arrivals' inputs end, counted from `first`
  bool byte_at_a_time = false;
  for (const Arrival& a : kept) {
    stops.push_back(tasks[a.task].bytes.size() - (a.bit + 7) / 8);
    byte_at_a_time |= tasks[a.task].want_decision;
  }
  std::sort(stops.begin(), stops.end());
  bool ended = false;
  for (;;) {
    int ret = Z_OK;
    do {
      const std::size_t room = std::min(out.size(), most - produced);
      zs->next_out = out.data();
      zs->avail_out = static_cast<uInt>(room);
      ret = inflate(zs, Z_NO_FLUSH);
      const std::size_t got = room - zs->avail_out;
      if (head.size() < kImageWindow) {
        head.insert(
            head.end(), out.begin(),
            out.begin() + static_cast<std::ptrdiff_t>(std::min(got, kImageWindow - head.size())));
      }
      adler = adler32(adler, out.data(), static_cast<uInt>(got));
      produced += got;
      while (next < order.size() && kInflateCap - kept[order[next]].total <= produced) {
        capped_at[order[next++]] = fed;
      }
    } while (zs->avail_out == 0 && produced < most && ret == Z_OK);
    if (produced >= most) break;
    if (ret == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) break;                 // corrupt data
    if (zs->avail_in != 0 || first + fed >= input.size()) break;  // stuck, or the input ends
    std::size_t limit = input.size() - first;
    if (byte_at_a_time) {
      limit = fed + 1;
    } else if (auto stop = std::upper_bound(stops.begin(), stops.end(), fed); stop != stops.end()) {
      limit = std::min(limit, *stop);
    }
    const std::span<const std::uint8_t> run =
        input.Run(first + fed, first + std::min<std::size_t>(limit, fed + UINT_MAX));
    zs->next_in = const_cast<Bytef*>(run.data());
    zs->avail_in = static_cast<uInt>(run.size());
    fed += run.size();
  }
  // Where the trailer starts, for a stream that ended: the rest of the last byte is skipped.
  const std::size_t trailer = first + fed - zs->avail_in;

  // How far back each arrival with less history than the dictionary may reach.
  std::vector<std::size_t> shallow;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].history < meeting.dictionary.size()) shallow.push_back(i);
  }
  std::vector<std::size_t> past(kept.size(), kNotFound);
  if (!shallow.empty()) {
    std::sort(shallow.begin(), shallow.end(),
              [&](std::size_t x, std::size_t y) { return kept[x].history < kept[y].history; });
    std::vector<std::size_t> histories;
    for (std::size_t i : shallow) histories.push_back(kept[i].history);
    // A match reaches back before the meeting only while less than 32 KiB came after it.
    const std::optional<std::vector<std::size_t>> reach = FirstReachesPast(
        meeting.dictionary.size(), input, start, std::min(produced, kZlibWindow), histories);
    for (std::size_t k = 0; k < shallow.size(); ++k) {
      if (reach) {
        past[shallow[k]] = (*reach)[k];
      } else {
        alone.push_back(kept[shallow[k]].task);
        kept[shallow[k]].task = kNotFound;
      }
    }
  }

  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Arrival& a = kept[i];
    if (a.task == kNotFound) continue;
    ProbeTask& task = tasks[a.task];
    const std::size_t wanted = kInflateCap - a.total;
    // Places in the carrier's path, moved to the arrival's own.
    const std::size_t own_first = (a.bit + 7) / 8;
    const std::size_t own_trailer = trailer - first + own_first;
    // Where the arrival decides; fed in runs, only whether that is inside its input is exact.
    std::size_t decision = kNotFound;
    if (capped_at[i] != kNotFound) {
      if (past[i] >= wanted) decision = own_first + capped_at[i];
    } else if (ended && (past[i] == kNotFound || past[i] >= produced) &&
               own_trailer + 4 <= task.bytes.size()) {
      std::array<std::uint8_t, 4> check;
      task.bytes.Copy(own_trailer, own_trailer + 4, check.data());
      const uLong expected = adler32_combine(a.adler, adler, static_cast<z_off_t>(produced));
      const uLong stored =
          uLong{check[0]} << 24 | uLong{check[1]} << 16 | uLong{check[2]} << 8 | uLong{check[3]};
      if (stored == expected || SkipAdler32()) decision = own_trailer + 4;
    }
    if (decision == kNotFound || decision > task.bytes.size()) {
      task.facts = {};
      continue;
    }
    std::vector<std::uint8_t> own = a.head;
    own.insert(own.end(), head.begin(),
               head.begin() +
                   static_cast<std::ptrdiff_t>(std::min(head.size(), kImageWindow - own.size())));
    task.facts = FactsOfHead(own);
    if (task.facts.isPE || task.facts.hasImageSignature) {
      task.decision = std::max(decision, kMinInflateInput);
    }
  }
}

// The probes of many paths, sharing the decode of those that meet.
void ProbeAll(std::vector<ProbeTask>& tasks) {
  // A probe that ran on its own looks for its least deciding input when a length needs it.
  const auto decide_alone = [](ProbeTask& task) {
    task.decision = kNotFound;
    if (task.want_decision && (task.facts.isPE || task.facts.hasImageSignature)) {
      task.decision = DecisionPointOf(task.bytes);
    }
  };
  std::vector<std::size_t> alone;
  try {
    Meetings meetings;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      ProbeTask& task = tasks[t];
      if (std::optional<InflateFacts> facts = ProbeUntilMeeting(task.bytes, t, meetings)) {
        task.facts = std::move(*facts);
        decide_alone(task);
      }
    }
    meetings.places.clear();
    for (Meeting& meeting : meetings.list) ServeMeeting(meeting, tasks, alone);
  } catch (...) {
    // Out of memory while sharing: every probe on its own, as its own probe would.
    alone.clear();
    for (std::size_t t = 0; t < tasks.size(); ++t) alone.push_back(t);
  }
  for (std::size_t t : alone) {
    ProbeTask& task = tasks[t];
    task.facts = InflateFactsOf(task.bytes);
    decide_alone(task);
  }
}

}  // namespace

InflateFacts inflateFacts(std::span<const std::uint8_t> data) {
  try {
    return InflateFactsOf(PathBytes(data));
  } catch (...) {
    return {};
  }
}

std::size_t inflateDecisionPoint(std::span<const std::uint8_t> data) {
  try {
    return DecisionPointOf(PathBytes(data));
  } catch (...) {
    return kNotFound;
  }
}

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

std::string hexExcerpt(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t k = std::min(data.size(), kHexExcerptBytes);
  std::string out(2 * k, '\0');
  for (std::size_t i = 0; i < k; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

std::string lowerName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      ++i;
    } else if (name.substr(i, 2) == "\xC4\xB0") {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      out.push_back('i');
      i += 2;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out.push_back('k');
      i += 3;
    } else {
      // Lead bytes are never continuation bytes, so the two sequences above are only ever seen
      // where a UTF-8 decoder would start a character. Everything else keeps its bytes: other
      // letters stay outside ASCII when lower-cased, so no ASCII test can tell the difference.
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

std::string formatEntropy(double entropy) {
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), entropy, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf.data(), end);
}

ContentFacts AnalyzeContent(std::span<const std::uint8_t> data) {
  return ContentAnalyzer().Finish(data);
}

namespace {

// The most bytes a script marker ("Javascript", "powershell") covers.
constexpr std::size_t kMaxMarkerBytes = 10;

// The most bytes a link/command match covers: the longest word, one more for an s written as the
// two bytes of a long s.
constexpr std::size_t kMaxLinkBytes = [] {
  std::size_t most = 0;
  for (std::string_view word : kLinkWords) most = std::max(most, word.size() + 1);
  return most;
}();
static_assert(kMaxMarkerBytes <= kMaxWordBytes && kMaxLinkBytes <= kMaxWordBytes,
              "kMaxWordBytes covers every script marker and link match");

// The first script marker that starts in [from, to) and lies inside data, with its length: the
// same shape of search as findLinkIn.
std::optional<LinkMatch> FindMarker(std::span<const std::uint8_t> data, std::size_t from,
                                    std::size_t to) {
  const std::size_t at = findScriptMarker(data, from, to);
  if (at == kNotFound) return std::nullopt;
  return LinkMatch{at, AsText(data).substr(at).starts_with("JScript") ? std::size_t{7} : 10};
}

// The first match of one kind of word in a path, by where it starts. No word lies inside another
// of its kind, so it is also the first to end: a content holds a match exactly when it holds
// this one.
struct FirstWord {
  std::size_t at = kNotFound;
  std::string text;
  void Take(std::size_t where, std::span<const std::uint8_t> bytes) {
    if (where < at) {
      at = where;
      text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  [[nodiscard]] bool Inside(std::size_t n) const {
    return at != kNotFound && at + text.size() <= n;
  }
};

// The first `limit` bytes of a path: a repeated piece cut inside its repetitions becomes its whole
// repetitions and then a part of one more. Empty pieces are left out.
std::vector<Piece> ClipPieces(std::span<const Piece> pieces, std::size_t limit) {
  std::vector<Piece> out;
  std::size_t at = 0;
  for (const Piece& piece : pieces) {
    if (at >= limit) break;
    if (piece.length == 0 || piece.repeat == 0) continue;
    const std::size_t whole = std::min(piece.repeat, (limit - at) / piece.length);
    if (whole > 0) {
      out.push_back({piece.buffer, piece.start, piece.length, whole});
      at += whole * piece.length;
    }
    if (whole < piece.repeat && at < limit) {
      out.push_back({piece.buffer, piece.start, limit - at, 1});
      at = limit;
    }
  }
  return out;
}

// Where pieces meet in a path: between one piece and the next, and between the first two
// repetitions of a repeated piece (the others look the same from either side).
std::vector<std::size_t> Junctions(std::span<const Piece> pieces) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(at);
    if (pieces[i].repeat >= 2) out.push_back(at + pieces[i].length);
    at += pieces[i].length * pieces[i].repeat;
  }
  return out;
}

// A window [start, end) of a buffer that a path reads from position `at` on.
struct SearchQuery {
  std::size_t start;
  std::size_t end;
  std::size_t path;
  std::size_t at;
};

// A place in a buffer where the byte counts are wanted.
struct CountEvent {
  std::size_t at;
  std::size_t id;
};

// Counts a buffer from its first event to its last and calls on_event(event, counts of the
// buffer before event.at) for each event in order of place.
template <typename OnEvent>
void SweepCounts(std::span<const std::uint8_t> buffer, std::vector<CountEvent>& events,
                 OnEvent&& on_event) {
  std::stable_sort(events.begin(), events.end(),
                   [](const CountEvent& a, const CountEvent& b) { return a.at < b.at; });
  // Counting starts at the first event: every count taken is used as a difference from one
  // taken at or after it.
  ByteCounter counter;
  std::size_t counted = events.empty() ? 0 : events.front().at;
  ByteCounts totals{};
  for (const CountEvent& event : events) {
    if (event.at > counted) {
      counter.Add(buffer.subspan(counted, event.at - counted));
      counted = event.at;
      totals = counter.Totals();
    }
    on_event(event, totals);
  }
}

}  // namespace

std::vector<std::vector<ContentFacts>> AnalyzePaths(
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const Path> paths) {
  std::vector<std::vector<ContentFacts>> out(paths.size());
  if (paths.size() == 1 && paths[0].lengths.size() == 1) {
    // One content of one stretch (a stream that shares nothing) is analysed as it stands, in one
    // pass over its bytes.
    const std::vector<Piece> pieces = ClipPieces(paths[0].pieces, paths[0].lengths[0]);
    if (pieces.empty() || (pieces.size() == 1 && pieces[0].repeat == 1)) {
      const std::span<const std::uint8_t> content =
          pieces.empty() ? std::span<const std::uint8_t>()
                         : buffers[pieces[0].buffer].subspan(pieces[0].start, pieces[0].length);
      out[0].push_back(AnalyzeContent(content));
      return out;
    }
  }
  // What holds for every length of a path, worked out once for the longest:
  // - the inflate probe decides at one point of the input and gives the same first bytes from
  //   there on; shorter lengths end inside the stream and give nothing;
  // - image signatures are sought in the first 512 bytes only;
  // - the first script marker, and the first link word inside 1 MiB (see FirstWord). Inside a
  //   piece it is the first that starts at or after the piece's start in its buffer; the others
  //   cross a place where pieces meet, and are sought in the few bytes around it.
  struct State {
    std::vector<Piece> pieces;    // cut to the longest length
    std::vector<std::size_t> at;  // where each piece starts in the path
    std::size_t longest = 0;
    std::vector<std::uint8_t> prefix;  // the first min(longest, 512) bytes
    bool pe = false;
    bool postscript = false;
    bool signature_in_window = false;
    InflateFacts inflated;
    std::size_t inflate_from = kNotFound;
    FirstWord marker;
    FirstWord link;  // inside the first 1 MiB
  };
  std::vector<State> states(paths.size());
  // The inflate probes, run together after the first pass so that paths whose probes meet share
  // one decode.
  std::vector<ProbeTask> probes;
  std::vector<std::size_t> probe_of(paths.size(), kNotFound);
  // The two kinds of word: how they are sought, the most bytes a match covers, how far into a
  // path they count, and where a path keeps its first.
  struct WordKind {
    std::optional<LinkMatch> (*search)(std::span<const std::uint8_t>, std::size_t, std::size_t);
    std::size_t max_bytes;
    std::size_t window;
    FirstWord State::*first;
    std::vector<std::vector<SearchQuery>> queries;  // by buffer
  };
  std::array<WordKind, 2> kinds = {
      WordKind{FindMarker, kMaxMarkerBytes, std::numeric_limits<std::size_t>::max(),
               &State::marker, std::vector<std::vector<SearchQuery>>(buffers.size())},
      WordKind{findLinkIn, kMaxLinkBytes, kPatternWindow, &State::link,
               std::vector<std::vector<SearchQuery>>(buffers.size())}};

  for (std::size_t p = 0; p < paths.size(); ++p) {
    State& st = states[p];
    const Path& path = paths[p];
    out[p].resize(path.lengths.size());
    std::size_t want = 0;
    for (std::size_t n : path.lengths) want = std::max(want, n);
    st.pieces = ClipPieces(path.pieces, want);
    for (const Piece& piece : st.pieces) {
      st.at.push_back(st.longest);
      st.longest += piece.length * piece.repeat;
    }
    const PathBytes bytes(buffers, st.pieces);
    st.prefix.resize(std::min(st.longest, kImageWindow));
    bytes.Copy(0, st.prefix.size(), st.prefix.data());
    st.pe = isPEHeader(st.prefix);
    st.postscript = StartsWith(st.prefix, "%!");
    if (st.pe) continue;  // the first rule decides for every length from 2 bytes on

    {
      ProbeTask& task = probes.emplace_back();
      task.bytes = bytes;
      for (std::size_t n : path.lengths) task.want_decision |= std::min(n, st.longest) < st.longest;
      probe_of[p] = probes.size() - 1;
    }
    st.signature_in_window = hasImageSignature(st.prefix);

    std::array<std::uint8_t, 2 * std::max(kMaxMarkerBytes, kMaxLinkBytes)> around;
    for (WordKind& kind : kinds) {
      const std::size_t limit = std::min(st.longest, kind.window);
      const std::vector<Piece> pieces = ClipPieces(st.pieces, limit);
      std::size_t at = 0;
      for (const Piece& piece : pieces) {
        kind.queries[piece.buffer].push_back({piece.start, piece.start + piece.length, p, at});
        at += piece.length * piece.repeat;
      }
      for (std::size_t j : Junctions(pieces)) {
        const std::size_t from = j - std::min(j, kind.max_bytes - 1);
        const std::size_t to = std::min(limit, j + kind.max_bytes - 1);
        bytes.Copy(from, to, around.data());
        const std::span<const std::uint8_t> near(around.data(), to - from);
        if (auto m = kind.search(near, 0, j - from)) {
          (st.*kind.first).Take(from + m->offset, near.subspan(m->offset, m->length));
        }
      }
    }
  }

  ProbeAll(probes);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (probe_of[p] == kNotFound) continue;
    State& st = states[p];
    ProbeTask& task = probes[probe_of[p]];
    st.inflated = std::move(task.facts);
    if (st.inflated.isPE || st.inflated.hasImageSignature) {
      // With one length, the longest, the probe of the whole path decides.
      st.inflate_from = task.want_decision ? task.decision : st.longest;
    }
  }

  // The searches inside pieces, buffer by buffer, from the starts in order: the first match at
  // or after one start serves every later start up to it.
  for (WordKind& kind : kinds) {
    for (std::size_t b = 0; b < buffers.size(); ++b) {
      std::vector<SearchQuery>& queries = kind.queries[b];
      std::stable_sort(
          queries.begin(), queries.end(),
          [](const SearchQuery& x, const SearchQuery& y) { return x.start < y.start; });
      std::size_t reach = 0;
      for (const SearchQuery& q : queries) reach = std::max(reach, q.end);
      const std::span<const std::uint8_t> area = buffers[b].first(reach);
      std::optional<LinkMatch> match;
      bool searched = false;
      for (const SearchQuery& q : queries) {
        if (!searched || (match && match->offset < q.start)) {
          match = kind.search(area, q.start, area.size());
          searched = true;
        }
        if (match && match->offset + match->length <= q.end) {
          (states[q.path].*kind.first)
              .Take(q.at + (match->offset - q.start), area.subspan(match->offset, match->length));
        }
      }
    }
  }

  // Byte counts. First, for paths of several pieces or repetitions, the counts at the places in
  // each buffer where such pieces start and end (each place once), so that the counts of one
  // repetition of a piece are a difference; then, for every length, the counts of the piece it
  // ends in up to its end, with the pieces before it and the repetitions of its own piece added.
  std::vector<std::vector<std::size_t>> marks(buffers.size());  // sorted, without repeats
  std::vector<std::vector<ByteCounts>> marked(buffers.size());
  for (const State& st : states) {
    if (st.pe || st.pieces.empty()) continue;
    if (st.pieces.size() == 1 && st.pieces[0].repeat == 1) continue;
    for (const Piece& piece : st.pieces) {
      marks[piece.buffer].push_back(piece.start);
      marks[piece.buffer].push_back(piece.start + piece.length);
    }
  }
  std::vector<std::vector<CountEvent>> events(buffers.size());
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    std::vector<std::size_t>& at = marks[b];
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (std::size_t slot = 0; slot < at.size(); ++slot) events[b].push_back({at[slot], slot});
    marked[b].resize(at.size());
    SweepCounts(buffers[b], events[b], [&](const CountEvent& e, const ByteCounts& totals) {
      marked[b][e.id] = totals;
    });
    events[b].clear();
  }
  // Adds `times` repetitions of a piece of a path of several pieces.
  auto add_piece = [&](ByteCounts& to, const Piece& piece, std::uint64_t times) {
    const std::vector<std::size_t>& at = marks[piece.buffer];
    const auto slot = [&](std::size_t offset) {
      return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), offset) - at.begin());
    };
    const ByteCounts& from = marked[piece.buffer][slot(piece.start)];
    const ByteCounts& to_end = marked[piece.buffer][slot(piece.start + piece.length)];
    for (std::size_t v = 0; v < to.size(); ++v) to[v] += (to_end[v] - from[v]) * times;
  };

  // Every length: where it ends (the piece, how many whole repetitions before, the bytes of the
  // last one). Starts are kept once per place in a buffer.
  struct LengthEnd {
    std::size_t path;
    std::size_t index;
    std::size_t piece;
    std::size_t repeats;
  };
  std::vector<LengthEnd> ends;
  std::vector<std::vector<std::size_t>> starts(buffers.size());  // sorted, without repeats
  constexpr std::size_t kStartEvent = std::size_t{1}
                                      << (std::numeric_limits<std::size_t>::digits - 1);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const State& st = states[p];
    for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
      const std::size_t n = std::min(paths[p].lengths[k], st.longest);
      if (n == 0 || (st.pe && n >= 2)) continue;
      const auto i = static_cast<std::size_t>(
          std::upper_bound(st.at.begin(), st.at.end(), n - 1) - st.at.begin() - 1);
      const Piece& piece = st.pieces[i];
      const std::size_t repeats = (n - st.at[i] - 1) / piece.length;
      const std::size_t last = n - st.at[i] - repeats * piece.length;  // 1 to piece.length
      events[piece.buffer].push_back({piece.start + last, ends.size()});
      starts[piece.buffer].push_back(piece.start);
      ends.push_back({p, k, i, repeats});
    }
  }
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    std::vector<std::size_t>& at = starts[b];
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (std::size_t slot = 0; slot < at.size(); ++slot) {
      events[b].push_back({at[slot], kStartEvent | slot});
    }
    std::vector<ByteCounts> at_start(at.size());
    SweepCounts(buffers[b], events[b], [&](const CountEvent& e, const ByteCounts& totals) {
      if ((e.id & kStartEvent) != 0) {
        at_start[e.id & ~kStartEvent] = totals;
        return;
      }
      const LengthEnd& end = ends[e.id];
      const State& st = states[end.path];
      const Piece& piece = st.pieces[end.piece];
      const auto slot = static_cast<std::size_t>(
          std::lower_bound(at.begin(), at.end(), piece.start) - at.begin());
      ByteCounts counts = totals;
      for (std::size_t v = 0; v < counts.size(); ++v) counts[v] -= at_start[slot][v];
      for (std::size_t j = 0; j < end.piece; ++j)
        add_piece(counts, st.pieces[j], st.pieces[j].repeat);
      if (end.repeats > 0) add_piece(counts, piece, end.repeats);
      out[end.path][end.index].entropy = entropyOfCounts(counts);
    });
  }

  // Everything else of each length.
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const State& st = states[p];
    for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
      const std::size_t n = std::min(paths[p].lengths[k], st.longest);
      ContentFacts& facts = out[p][k];
      const std::span<const std::uint8_t> head(st.prefix.data(), std::min(n, st.prefix.size()));
      facts.rawExcerpt = hexExcerpt(head);
      facts.isPE = st.pe && n >= 2;
      if (facts.isPE) continue;
      if (st.inflate_from != kNotFound && n >= st.inflate_from) {
        facts.inflatedIsPE = st.inflated.isPE;
        facts.inflatedExcerpt = st.inflated.excerpt;
        facts.inflatedHasImageSignature = st.inflated.hasImageSignature;
      }
      facts.rawHasImageSignature =
          n >= kImageWindow ? st.signature_in_window : hasImageSignature(head);
      facts.startsWithPostScript = st.postscript && n >= 2;
      facts.hasScriptMarker = st.marker.Inside(n);
      if (st.link.Inside(std::min(n, kPatternWindow))) facts.linkMatch = st.link.text;
    }
  }
  return out;
}

std::vector<ContentFacts> AnalyzeWindows(std::span<const std::uint8_t> data,
                                         std::span<const Window> windows) {
  // One path for each start, as long as the longest window from there.
  std::vector<std::size_t> order(windows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return windows[a].start < windows[b].start;
  });
  std::vector<Path> paths;
  std::vector<std::pair<std::size_t, std::size_t>> place(windows.size());  // path, length index
  for (std::size_t k = 0; k < order.size();) {
    const std::size_t start = windows[order[k]].start;
    Path& path = paths.emplace_back();
    std::size_t longest = 0;
    for (; k < order.size() && windows[order[k]].start == start; ++k) {
      place[order[k]] = {paths.size() - 1, path.lengths.size()};
      path.lengths.push_back(windows[order[k]].length);
      longest = std::max(longest, windows[order[k]].length);
    }
    path.pieces.push_back({0, start, longest, 1});
  }
  const std::array<std::span<const std::uint8_t>, 1> buffers = {data};
  std::vector<std::vector<ContentFacts>> facts = AnalyzePaths(buffers, paths);
  std::vector<ContentFacts> out(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    out[i] = std::move(facts[place[i].first][place[i].second]);
  }
  return out;
}


std::vector<ContentFacts> AnalyzePrefixes(std::span<const std::uint8_t> data,
                                          std::span<const std::size_t> lengths) {
  std::vector<Window> windows;
  windows.reserve(lengths.size());
  for (std::size_t n : lengths) windows.push_back({0, std::min(n, data.size())});
  return AnalyzeWindows(data, windows);
}

std::optional<DetectionDetail> JudgeContent(std::string_view name, const ContentFacts& f) {
  if (f.isPE) {
    return Finding(name, kCritical, std::string(kReasonHiddenExecutable), f.rawExcerpt);
  }
  if (f.inflatedIsPE) {
    return Finding(name, kCritical, std::string(kReasonCompressedExecutable), f.inflatedExcerpt);
  }
  const std::string lower = lowerName(name);
  const bool image = IsImageName(lower);
  if (image && !f.rawHasImageSignature && !f.inflatedHasImageSignature) {
    if (f.hasScriptMarker) {
      return Finding(name, kCritical, std::string(kReasonDisguisedScript), f.rawExcerpt);
    }
    return Finding(name, kInfo, std::string(kReasonNonStandardImage), f.rawExcerpt);
  }
  if (f.entropy > kHighDensityEntropy) {
    if (!image && !HasKnownStreamFragment(lower)) {
      return Finding(name, kWarning,
                     std::string(kReasonHighDensityPrefix) + formatEntropy(f.entropy) + ")",
                     f.rawExcerpt);
    }
  } else if (f.entropy > kDllEntropy && lower.find(".dll") != std::string::npos) {
    return Finding(name, kWarning, std::string(kReasonDllPrefix) + formatEntropy(f.entropy) + ")",
                   f.rawExcerpt);
  }
  if (f.startsWithPostScript || lower.ends_with(".eps")) {
    return Finding(name, kCritical, std::string(kReasonEps), f.rawExcerpt);
  }
  if (f.hasScriptMarker) {
    return Finding(name, kCritical, std::string(kReasonScript), f.rawExcerpt);
  }
  if (f.linkMatch) {
    return Finding(name, kCritical, std::string(kReasonLinkPrefix) + *f.linkMatch + ")",
                   f.rawExcerpt);
  }
  return std::nullopt;
}

std::optional<DetectionDetail> CheckStreamContent(std::string_view name,
                                                  std::span<const std::uint8_t> data) {
  return JudgeContent(name, AnalyzeContent(data));
}

}  // namespace kestrel::detect
