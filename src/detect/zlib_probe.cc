#include "detect/zlib_probe.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec/inflate.h"
#include "codec/zlib_frame.h"
#include "detect/constants.h"
#include "detect/inflate_capped.h"
#include "detect/repeated_input.h"
#include "detect/searches.h"
#include "detect/texts.h"

namespace kestrel::detect {
namespace {

// The inflate probe of InflateCapped, fed its input a piece at a time: after FeedTo(k) it stands
// exactly where the probe of the first k bytes stops, because the decoder takes its input in
// order and produces all it can from what it has been given.
class ResumableProbe {
 public:
  enum class State { kNeedInput, kDone, kFailed };

  // `data` must outlive the probe. Its input is handed over in runs of at most `run` bytes.
  ResumableProbe(const PathBytes& data, bool check_adler32, std::size_t run = kNotFound)
      : data_(data), inflater_(ZlibDecoder(check_adler32)), run_(run) {
    state_ = ZlibHeaderOk(data) ? State::kNeedInput : State::kFailed;
    inflater_.DiscardOutput();  // only how much is produced matters here
  }

  // Hands the decoder the bytes up to `limit` (not below what it was given before) and decodes
  // until it needs more, ends, fails or reaches the cap.
  State FeedTo(std::size_t limit) {
    while (state_ == State::kNeedInput) {
      if (waiting_) {
        if (fed_ >= limit) break;
        const std::uint64_t before = inflater_.Produced();
        fed_ += repeated_.AtSeam(inflater_, data_, fed_, limit, kInflateCap - total_);
        total_ += static_cast<std::size_t>(inflater_.Produced() - before);
        if (fed_ >= limit) break;
        const std::span<const std::uint8_t> run =
            data_.Run(fed_, fed_ + std::min(limit - fed_, run_));
        last_run_ = fed_;
        inflater_.Feed(run);
        fed_ += run.size();
        waiting_ = false;
      }
      const codec::Inflater::Status status = inflater_.Decode(kInflateCap - total_);
      total_ += inflater_.Output().size();
      if (total_ >= kInflateCap || status == codec::Inflater::Status::kEnd) {
        state_ = State::kDone;
      } else if (status == codec::Inflater::Status::kNeedDictionary) {
        if (!TakeEmptyDictionary(inflater_)) state_ = State::kFailed;
      } else if (status == codec::Inflater::Status::kNeedInput) {
        waiting_ = true;
      } else if (status == codec::Inflater::Status::kCorrupt) {
        state_ = State::kFailed;
      }
    }
    return state_;
  }

  // The input handed over so far, and where the last run of it started.
  [[nodiscard]] std::size_t fed() const { return fed_; }
  [[nodiscard]] std::size_t last_run() const { return last_run_; }

 private:
  const PathBytes& data_;
  codec::Inflater inflater_;
  std::size_t run_;
  RepeatedInput repeated_;
  State state_ = State::kFailed;
  std::size_t fed_ = 0;
  std::size_t last_run_ = 0;
  std::size_t total_ = 0;
  bool waiting_ = true;  // every byte fed is taken
};

// A watch of InflateFactsWatched, handed to InflateCapped with the first bytes so far.
template <typename Watch>
struct WithHead {
  static constexpr bool kBlocks = Watch::kBlocks;
  Watch& watch;
  std::span<const std::uint8_t> head;
  void Progress(std::size_t taken, std::size_t total) { watch.Progress(taken, total); }
  bool AtBoundary(const codec::Inflater& inflater, std::size_t total) {
    return watch.AtBoundary(inflater, total, head);
  }
};

// The facts of the probe: the first kImageWindow bytes of the output, if the probe succeeds.
// `watch` sees the decode as InflateCapped shows it, with the first bytes so far at each
// boundary: AtBoundary(decoder, output so far, first bytes).
template <typename Watch>
InflateFacts InflateFactsWatched(const PathBytes& data, bool check_adler32, Watch& watch) {
  std::array<std::uint8_t, kImageWindow> head;
  std::size_t head_size = 0;
  WithHead<Watch> with_head{watch, {}};
  const InflateEnd end = InflateCapped(
      data, check_adler32,
      [&](const std::uint8_t* p, std::size_t k) {
        if (p != nullptr && head_size < head.size()) {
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
  bool AtBoundary(const codec::Inflater& /*inflater*/, std::size_t /*total*/,
                  std::span<const std::uint8_t> /*head*/) {
    return true;
  }
};

}  // namespace

InflateFacts InflateFactsOf(const PathBytes& data, bool check_adler32) {
  NoHeadWatch watch;
  return InflateFactsWatched(data, check_adler32, watch);
}

std::size_t DecisionPointOf(const PathBytes& data, bool check_adler32) {
  if (data.size() < kMinInflateInput) return kNotFound;
  // First in runs of at most a few KiB, to find the run in which the probe decides; then again
  // up to that run and through it byte by byte. Each pass decodes at most as far as the decision.
  constexpr std::size_t kStep = 4096;
  std::size_t before = 0;
  std::size_t after = 0;
  {
    auto coarse = std::make_unique<ResumableProbe>(data, check_adler32, kStep);
    if (coarse->FeedTo(data.size()) != ResumableProbe::State::kDone) return kNotFound;
    before = coarse->last_run();
    after = coarse->fed();
  }
  auto fine = std::make_unique<ResumableProbe>(data, check_adler32);
  if (fine->FeedTo(before) != ResumableProbe::State::kNeedInput) return kNotFound;
  for (std::size_t k = before + 1; k <= after; ++k) {
    const ResumableProbe::State state = fine->FeedTo(k);
    if (state == ResumableProbe::State::kDone) return std::max(k, kMinInflateInput);
    if (state == ResumableProbe::State::kFailed) return kNotFound;
  }
  return kNotFound;
}

namespace {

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
  std::uint32_t adler = 1;         // their Adler-32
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
  bool AtBoundary(const codec::Inflater& inflater, std::size_t total,
                  std::span<const std::uint8_t> head) {
    const auto bit = static_cast<std::size_t>(inflater.BitsConsumed());
    if (bit / 8 >= data_.size()) return true;
    const MeetingPlace place{data_.Run(bit / 8, bit / 8 + 1).data(),
                             static_cast<unsigned>(bit % 8)};
    marks_.BlockEnds();
    const auto it = meetings_.places.find(place);
    if (it == meetings_.places.end()) {
      marks_.BlockStarts(place);
      return true;
    }
    const std::span<const std::uint8_t> window = inflater.History();
    if (window.size() != std::min(total, kZlibWindow)) return true;
    std::vector<std::uint8_t> history(window.begin(), window.end());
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
    meeting.arrivals.push_back({task_, bit, total, inflater.Adler(),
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
std::optional<InflateFacts> ProbeUntilMeeting(const PathBytes& data, bool check_adler32,
                                              std::size_t task, Meetings& meetings) {
  MeetingWatch watch(data, task, meetings);
  InflateFacts facts = InflateFactsWatched(data, check_adler32, watch);
  watch.Finish();
  if (watch.joined()) return std::nullopt;
  return facts;
}

// A raw decoder standing where the probes met: `dictionary` as the output so far, the rest of
// the byte the boundary lies in taken in; its input goes on at byte (bit + 7) / 8.
std::optional<codec::Inflater> StartAtMeeting(std::span<const std::uint8_t> dictionary,
                                              const PathBytes& data, std::size_t bit) {
  codec::Inflater inflater(codec::Inflater::Format::kRaw);
  if (!dictionary.empty() && !inflater.SetDictionary(dictionary)) return std::nullopt;
  if (bit % 8 != 0) {
    std::uint8_t byte = 0;
    data.Copy(bit / 8, bit / 8 + 1, &byte);
    const auto used = static_cast<unsigned>(bit % 8);
    inflater.Prime(8 - used, static_cast<std::uint32_t>(byte >> used));
  }
  return inflater;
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
  std::vector<codec::Inflater> decoders;
  for (std::size_t part = 0; part < 3; ++part) {
    std::optional<codec::Inflater> decoder =
        StartAtMeeting(LabelDictionary(dictionary_size, part), data, bit);
    if (!decoder) return std::nullopt;
    decoders.push_back(std::move(*decoder));
  }
  std::size_t fed = (bit + 7) / 8;
  std::size_t at = 0;
  std::size_t deepest = 0;
  std::size_t next = 0;  // the first of `histories` not yet passed
  bool wanting = true;   // the decoders have taken all they were fed
  while (at < limit && next < histories.size()) {
    if (wanting) {
      if (fed >= data.size()) break;
      const std::span<const std::uint8_t> run = data.Run(fed, data.size());
      for (codec::Inflater& decoder : decoders) decoder.Feed(run);
      fed += run.size();
    }
    codec::Inflater::Status status = codec::Inflater::Status::kCorrupt;
    for (std::size_t d = 0; d < decoders.size(); ++d) {
      const codec::Inflater::Status s =
          decoders[d].Decode(std::min<std::size_t>(16 * 1024, limit - at));
      // The three decode the same bits the same way: only the bytes copied from the dictionary
      // differ.
      if (d == 0) {
        status = s;
      } else if (decoders[d].Output().size() != decoders[0].Output().size() || s != status) {
        return std::nullopt;
      }
    }
    const std::span<const std::uint8_t> low = decoders[0].Output();
    const std::span<const std::uint8_t> inverted = decoders[1].Output();
    const std::span<const std::uint8_t> high = decoders[2].Output();
    for (std::size_t i = 0; i < low.size() && next < histories.size(); ++i) {
      if (low[i] != inverted[i]) {
        deepest = std::max(deepest, std::size_t{low[i]} | std::size_t{high[i]} << 8);
        while (next < histories.size() && histories[next] < deepest) first[next++] = at + i;
      }
    }
    at += low.size();
    if (status == codec::Inflater::Status::kNeedInput) {
      wanting = true;
    } else if (status == codec::Inflater::Status::kOutputFull) {
      wanting = false;
    } else {
      break;
    }
  }
  return first;
}

// Serves every probe of one meeting from one decode: their facts, and where each decides.
// Arrivals whose bytes to come turn out not to be the same memory are left in `alone`.
void ServeMeeting(Meeting& meeting, std::vector<ProbeTask>& tasks, std::vector<std::size_t>& alone,
                  bool check_adler32) {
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
  std::optional<codec::Inflater> decoder = StartAtMeeting(meeting.dictionary, input, start);
  if (!decoder) {
    for (const Arrival& a : kept) alone.push_back(a.task);
    return;
  }
  std::vector<std::size_t> order(kept.size());  // by output wanted
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return kept[x].total > kept[y].total; });
  const std::size_t most = kInflateCap - kept[order.back()].total;
  // For each arrival, the input handed over (counted from `first`) when its cap was reached.
  std::vector<std::size_t> capped_at(kept.size(), kNotFound);
  std::size_t next = 0;
  std::vector<std::uint8_t> head;
  std::uint32_t adler = codec::kAdler32Start;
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
    codec::Inflater::Status status;
    do {
      status = decoder->Decode(most - produced);
      const std::span<const std::uint8_t> out = decoder->Output();
      if (head.size() < kImageWindow) {
        head.insert(head.end(), out.begin(),
                    out.begin() + static_cast<std::ptrdiff_t>(
                                      std::min(out.size(), kImageWindow - head.size())));
      }
      adler = codec::Adler32(adler, out);
      produced += out.size();
      while (next < order.size() && kInflateCap - kept[order[next]].total <= produced) {
        capped_at[order[next++]] = fed;
      }
    } while (status == codec::Inflater::Status::kOutputFull && produced < most);
    if (produced >= most) break;
    if (status == codec::Inflater::Status::kEnd) {
      ended = true;
      break;
    }
    if (status != codec::Inflater::Status::kNeedInput) break;  // corrupt data
    if (first + fed >= input.size()) break;                    // the input ends
    std::size_t limit = input.size() - first;
    if (byte_at_a_time) {
      limit = fed + 1;
    } else if (auto stop = std::upper_bound(stops.begin(), stops.end(), fed); stop != stops.end()) {
      limit = std::min(limit, *stop);
    }
    const std::span<const std::uint8_t> run = input.Run(first + fed, first + limit);
    decoder->Feed(run);
    fed += run.size();
  }
  // Where the trailer starts, for a stream that ended: the rest of the last byte is skipped.
  const auto trailer = static_cast<std::size_t>((start + decoder->BitsConsumed() + 7) / 8);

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
      const std::uint32_t expected = codec::Adler32Combine(a.adler, adler, produced);
      const std::uint32_t stored = std::uint32_t{check[0]} << 24 | std::uint32_t{check[1]} << 16 |
                                   std::uint32_t{check[2]} << 8 | check[3];
      if (stored == expected || !check_adler32) decision = own_trailer + 4;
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

}  // namespace

void ProbeAll(std::vector<ProbeTask>& tasks, const DetectOptions& options) {
  const bool check = options.check_adler32;
  // A probe that ran on its own looks for its least deciding input when a length needs it.
  const auto decide_alone = [check](ProbeTask& task) {
    task.decision = kNotFound;
    if (task.want_decision && (task.facts.isPE || task.facts.hasImageSignature)) {
      task.decision = DecisionPointOf(task.bytes, check);
    }
  };
  std::vector<std::size_t> alone;
  try {
    Meetings meetings;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      ProbeTask& task = tasks[t];
      if (std::optional<InflateFacts> facts = ProbeUntilMeeting(task.bytes, check, t, meetings)) {
        task.facts = std::move(*facts);
        decide_alone(task);
      }
    }
    meetings.places.clear();
    for (Meeting& meeting : meetings.list) ServeMeeting(meeting, tasks, alone, check);
  } catch (...) {
    // Out of memory while sharing: every probe on its own, as its own probe would.
    alone.clear();
    for (std::size_t t = 0; t < tasks.size(); ++t) alone.push_back(t);
  }
  for (std::size_t t : alone) {
    ProbeTask& task = tasks[t];
    task.facts = InflateFactsOf(task.bytes, check);
    decide_alone(task);
  }
}

}  // namespace kestrel::detect
