#include "detect/content_analyzer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "detect/detect_internal.h"
#include "detect/stream_probe.h"

namespace kestrel::detect {
namespace {

// Block size of the pass over a stream: small enough that a block counted for the entropy is
// still in the first-level cache when the searches read it again. Blocks always start at
// multiples of it, however the stream was cut into chunks.
constexpr std::size_t kScanBlock = 16 * 1024;

// A script marker or link word that starts in one block and ends in the next covers at most this
// many bytes of the first.
constexpr std::size_t kJoin = kMaxWordBytes - 1;

}  // namespace

struct ContentAnalyzer::State {
  std::uint64_t seen = 0;
  std::array<std::uint8_t, kImageWindow> head;  // the first min(seen, 512) bytes
  bool pe = false;                              // the first two bytes are "MZ"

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
ContentAnalyzer::ContentAnalyzer(const DetectOptions& options) : state_(new State) {
  state_->probe.CheckAdler32(options.check_adler32);
}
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
