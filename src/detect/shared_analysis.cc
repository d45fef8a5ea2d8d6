// The analysis of contents that share their bytes: prefixes, windows and paths of buffers.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detect/detect.h"
#include "detect/detect_internal.h"
#include "detect/path_bytes.h"

namespace kestrel::detect {
namespace {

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
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const Path> paths,
    const DetectOptions& options) {
  std::vector<std::vector<ContentFacts>> out(paths.size());
  if (paths.size() == 1 && paths[0].lengths.size() == 1) {
    // One content of one stretch (a stream that shares nothing) is analysed as it stands, in one
    // pass over its bytes.
    const std::vector<Piece> pieces = ClipPieces(paths[0].pieces, paths[0].lengths[0]);
    if (pieces.empty() || (pieces.size() == 1 && pieces[0].repeat == 1)) {
      const std::span<const std::uint8_t> content =
          pieces.empty() ? std::span<const std::uint8_t>()
                         : buffers[pieces[0].buffer].subspan(pieces[0].start, pieces[0].length);
      out[0].push_back(AnalyzeContent(content, options));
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
      WordKind{findMarkerIn, kMaxMarkerBytes, std::numeric_limits<std::size_t>::max(),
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

  ProbeAll(probes, options);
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
    SweepCounts(buffers[b], events[b],
                [&](const CountEvent& e, const ByteCounts& totals) { marked[b][e.id] = totals; });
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
      const auto i = static_cast<std::size_t>(std::upper_bound(st.at.begin(), st.at.end(), n - 1) -
                                              st.at.begin() - 1);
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
                                         std::span<const Window> windows,
                                         const DetectOptions& options) {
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
  std::vector<std::vector<ContentFacts>> facts = AnalyzePaths(buffers, paths, options);
  std::vector<ContentFacts> out(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    out[i] = std::move(facts[place[i].first][place[i].second]);
  }
  return out;
}

}  // namespace kestrel::detect
