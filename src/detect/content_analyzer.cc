#include "detect/content_analyzer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "detect/detect_internal.h"

namespace kestrel::detect {
namespace {

// Block size of the pass over a stream: small enough that a block counted for the entropy is
// still in the first-level cache when the searches read it again. Blocks always start at
// multiples of it, however the stream was cut into chunks.
constexpr std::size_t kScanBlock = 16 * 1024;

// A script marker or link word that starts in one block and ends in the next covers at most this
// many bytes of the first.
constexpr std::size_t kJoin = kMaxWordBytes - 1;

bool HeadMatters(std::span<const std::uint8_t> head) {
  return isPEHeader(head) || hasImageSignature(head);
}

// The inflate probe of AnalyzeContent, fed its input as it arrives. The decoder takes its input in
// order and produces all it can from what it has been given, so pausing where a chunk ends and
// going on with the next changes nothing: after the last chunk it stands where the probe of the
// whole stream ends.
class StreamProbe {
 public:
  StreamProbe() = default;
  StreamProbe(const StreamProbe&) = delete;
  StreamProbe& operator=(const StreamProbe&) = delete;
  ~StreamProbe() {
    if (open_) inflateEnd(&zs_);
  }

  // Takes the stream's bytes [at, at + chunk.size()); `first` holds its first bytes, at least
  // two of them once `at + chunk.size()` reaches two.
  void Feed(std::span<const std::uint8_t> chunk, std::uint64_t at, const std::uint8_t* first) {
    if (state_ == State::kWaiting) {
      if (at + chunk.size() < 2) return;
      if (!HeaderOk(first[0], first[1])) {
        state_ = State::kOver;
        return;
      }
      const int ret = inflateInit(&zs_);
      if (ret == Z_MEM_ERROR) throw std::bad_alloc();
      if (ret != Z_OK) {
        state_ = State::kOver;
        return;
      }
      open_ = true;
#if KESTREL_FUZZING
      if (fuzzing_skip_adler32) inflateValidate(&zs_, 0);
#endif
      state_ = State::kRunning;
      // A stream's first byte may have come alone, in an earlier chunk.
      Run(std::span<const std::uint8_t>(first, static_cast<std::size_t>(at)));
    }
    Run(chunk);
  }

  // The facts of the probe of the whole stream of `size` bytes.
  [[nodiscard]] InflateFacts Finish(std::uint64_t size) const {
    InflateFacts facts;
    if (size < kMinInflateInput || state_ != State::kDone || head_size_ == 0) return facts;
    const std::span<const std::uint8_t> head(head_.data(), head_size_);
    facts.isPE = isPEHeader(head);
    if (facts.isPE) facts.excerpt = hexExcerpt(head);
    facts.hasImageSignature = hasImageSignature(head);
    return facts;
  }

 private:
  enum class State {
    kWaiting,  // fewer than two bytes seen
    kRunning,  // the decoder has taken everything so far and wants more
    kDone,     // the stream ended or reached the cap: the probe succeeds
    kOver,     // failed, or the first 512 inflated bytes cannot change the finding
  };

  // The decoder's own first checks of the zlib header: method 8, a window of at most 32 KiB, and
  // the check bits. Most data that is not a zlib stream ends here.
  static bool HeaderOk(unsigned cmf, unsigned flg) {
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
  }

  void Run(std::span<const std::uint8_t> input) {
    while (state_ == State::kRunning) {
      if (zs_.avail_in == 0 && !input.empty()) {
        // avail_in is 32 bits wide: very large inputs go in pieces.
        const std::size_t piece = std::min<std::size_t>(input.size(), UINT_MAX);
        zs_.next_in = const_cast<Bytef*>(input.data());
        zs_.avail_in = static_cast<uInt>(piece);
        input = input.subspan(piece);
      }
      // While fewer than 512 bytes were produced, no more than the rest of them is asked for,
      // so that they are known before anything else is decoded.
      std::size_t room = std::min(out_.size(), kInflateCap - total_);
      if (total_ < kImageWindow) room = std::min(room, kImageWindow - total_);
      zs_.next_out = out_.data();
      zs_.avail_out = static_cast<uInt>(room);
      const int ret = inflate(&zs_, Z_NO_FLUSH);
      const std::size_t produced = room - zs_.avail_out;
      bool go_on = true;
      if (produced > 0 && head_size_ < head_.size()) {
        const std::size_t take = std::min(produced, head_.size() - head_size_);
        std::memcpy(head_.data() + head_size_, out_.data(), take);
        head_size_ += take;
        // The whole window is known: without "MZ" or a signature in it, the rest of the stream
        // cannot change the finding.
        go_on = head_size_ < head_.size() || HeadMatters(head_);
      }
      total_ += produced;
      // At the cap the probe has succeeded, whatever the decoder reports with the last byte.
      if (total_ >= kInflateCap) {
        state_ = State::kDone;
        return;
      }
      switch (ret) {
        case Z_STREAM_END:
          state_ = State::kDone;
          return;
        case Z_OK:
          break;
        case Z_NEED_DICT: {
          // Only the empty dictionary (id 1, the Adler-32 of nothing) is available.
          static const Bytef kEmpty = 0;
          if (zs_.adler != 1 || inflateSetDictionary(&zs_, &kEmpty, 0) != Z_OK) {
            state_ = State::kOver;
            return;
          }
          break;
        }
        case Z_BUF_ERROR:
          // No progress: with its input all taken, the decoder waits for the next chunk; the
          // probe fails if none comes.
          if (zs_.avail_in == 0 && input.empty()) return;
          if (zs_.avail_in == 0) break;
          state_ = State::kOver;
          return;
        case Z_MEM_ERROR:
          throw std::bad_alloc();
        default:
          state_ = State::kOver;  // corrupt data, wrong checksum
          return;
      }
      if (!go_on) state_ = State::kOver;
    }
  }

  z_stream zs_{};
  bool open_ = false;
  State state_ = State::kWaiting;
  std::size_t total_ = 0;
  std::array<std::uint8_t, kImageWindow> head_;
  std::size_t head_size_ = 0;
  std::array<std::uint8_t, 32 * 1024> out_;
};

}  // namespace

struct ContentAnalyzer::State {
  std::uint64_t seen = 0;
  std::array<std::uint8_t, kImageWindow> head;  // the first min(seen, 512) bytes
  bool pe = false;                               // the first two bytes are "MZ"

  // Bytes of the block being gathered, when chunks do not hand over whole blocks.
  std::array<std::uint8_t, kScanBlock> stage;
  std::size_t staged = 0;
  std::uint64_t next_block = 0;  // where the next block starts in the stream

  // The last bytes of the blocks so far (at most kJoin), where a word may start that ends in the
  // next block.
  std::array<std::uint8_t, kJoin> tail;
  std::size_t tail_size = 0;

  ByteCounter counter;
  bool marker = false;
  std::optional<std::string> link;
  StreamProbe probe;

  void Add(std::span<const std::uint8_t> chunk, bool last);
  void Block(std::span<const std::uint8_t> block);
  void TakeLink(std::span<const std::uint8_t> area, const std::optional<LinkMatch>& m) {
    if (m) link.emplace(reinterpret_cast<const char*>(area.data() + m->offset), m->length);
  }
};

// Counts a block, then searches it while it is still in the cache: first for words that start in
// the blocks before and run into this one, then for those that start in it. A search that has
// found its answer stops; a match of the link/command pattern lies wholly inside the first 1 MiB.
void ContentAnalyzer::State::Block(std::span<const std::uint8_t> block) {
  const std::uint64_t at = next_block;
  next_block += block.size();
  counter.Add(block);
  const auto window_left = [](std::uint64_t from) {
    return static_cast<std::size_t>(from >= kPatternWindow ? 0 : kPatternWindow - from);
  };
  if (tail_size > 0 && (!marker || !link)) {
    std::array<std::uint8_t, 2 * kJoin> join;
    std::memcpy(join.data(), tail.data(), tail_size);
    const std::size_t more = std::min(block.size(), kJoin);
    std::memcpy(join.data() + tail_size, block.data(), more);
    const std::span<const std::uint8_t> near(join.data(), tail_size + more);
    if (!marker) marker = findScriptMarker(near, 0, tail_size) != kNotFound;
    if (!link) {
      const std::span<const std::uint8_t> inside =
          near.first(std::min(near.size(), window_left(at - tail_size)));
      TakeLink(inside, findLinkIn(inside, 0, tail_size));
    }
  }
  if (!marker) marker = findScriptMarker(block, 0, block.size()) != kNotFound;
  if (!link && at < kPatternWindow) {
    const std::span<const std::uint8_t> inside =
        block.first(std::min(block.size(), window_left(at)));
    TakeLink(inside, findLinkIn(inside, 0, inside.size()));
  }
  // The new tail: the last kJoin bytes of everything so far.
  if (block.size() >= kJoin) {
    std::memcpy(tail.data(), block.data() + block.size() - kJoin, kJoin);
    tail_size = kJoin;
  } else {
    const std::size_t keep = std::min(tail_size, kJoin - block.size());
    std::memmove(tail.data(), tail.data() + tail_size - keep, keep);
    std::memcpy(tail.data() + keep, block.data(), block.size());
    tail_size = keep + block.size();
  }
}

// Default-initialised, not value-initialised: the buffers are written before they are read, and
// zeroing some 60 KiB for every stream would cost more than a small stream's whole analysis.
ContentAnalyzer::ContentAnalyzer() : state_(new State) {}
ContentAnalyzer::~ContentAnalyzer() = default;
ContentAnalyzer::ContentAnalyzer(ContentAnalyzer&&) noexcept = default;
ContentAnalyzer& ContentAnalyzer::operator=(ContentAnalyzer&&) noexcept = default;

void ContentAnalyzer::Add(std::span<const std::uint8_t> chunk) { state_->Add(chunk, false); }

ContentFacts ContentAnalyzer::Finish(std::span<const std::uint8_t> last) {
  state_->Add(last, true);
  return Finish();
}

// Takes the next bytes; with `last`, the bytes of a block that they leave unfinished are analysed
// where they lie, as the stream's last block.
void ContentAnalyzer::State::Add(std::span<const std::uint8_t> chunk, bool last) {
  State& s = *this;
  if (chunk.empty()) return;
  const std::uint64_t at = s.seen;
  if (at < s.head.size()) {
    const std::size_t take = std::min(chunk.size(), s.head.size() - static_cast<std::size_t>(at));
    std::memcpy(s.head.data() + at, chunk.data(), take);
  }
  s.seen += chunk.size();
  // After "MZ" the first rule decides whatever follows: only the excerpt is still wanted.
  if (s.pe) return;
  if (s.seen >= 2 && s.head[0] == 'M' && s.head[1] == 'Z') {
    s.pe = true;
    return;
  }
  s.probe.Feed(chunk, at, s.head.data());

  // Whole blocks are analysed where they lie; the pieces of one that chunks cut are gathered.
  if (s.staged > 0) {
    const std::size_t take = std::min(chunk.size(), kScanBlock - s.staged);
    std::memcpy(s.stage.data() + s.staged, chunk.data(), take);
    s.staged += take;
    chunk = chunk.subspan(take);
    if (s.staged < kScanBlock) return;
    s.Block(s.stage);
    s.staged = 0;
  }
  for (; chunk.size() >= kScanBlock; chunk = chunk.subspan(kScanBlock)) {
    s.Block(chunk.first(kScanBlock));
  }
  if (last && !chunk.empty()) {
    s.Block(chunk);
    return;
  }
  std::memcpy(s.stage.data(), chunk.data(), chunk.size());
  s.staged = chunk.size();
}

ContentFacts ContentAnalyzer::Finish() {
  State& s = *state_;
  ContentFacts f;
  const std::span<const std::uint8_t> head(
      s.head.data(), static_cast<std::size_t>(std::min<std::uint64_t>(s.seen, s.head.size())));
  f.rawExcerpt = hexExcerpt(head);
  f.isPE = s.pe;
  if (f.isPE) return f;
  if (s.staged > 0) s.Block(std::span<const std::uint8_t>(s.stage.data(), s.staged));
  s.staged = 0;
  InflateFacts inflated = s.probe.Finish(s.seen);
  f.inflatedIsPE = inflated.isPE;
  f.inflatedExcerpt = std::move(inflated.excerpt);
  f.inflatedHasImageSignature = inflated.hasImageSignature;
  f.rawHasImageSignature = hasImageSignature(head);
  f.startsWithPostScript = head.size() >= 2 && head[0] == '%' && head[1] == '!';
  f.entropy = entropyOfCounts(s.counter.Totals());
  f.hasScriptMarker = s.marker;
  f.linkMatch = std::move(s.link);
  return f;
}

}  // namespace kestrel::detect
