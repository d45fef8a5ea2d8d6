#include "scan/hwpx_scanner.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "detect/detect.h"

namespace kestrel::scan {
namespace {

constexpr std::string_view kBinDataFragment = "BinData";
constexpr std::array<std::string_view, 3> kSelectedSuffixes = {".exe", ".dll", ".eps"};

// When a buffer filled up below the cap (only if an entry delivers more than its bound said),
// it grows by at least this much.
constexpr std::size_t kMinGrowth = 64 * 1024;

// Everything that decides how a read of an entry ends, apart from the file itself: entries that
// agree on all of it read the same bytes with the same outcome.
struct ReadKey {
  std::uint64_t local_header_offset;
  std::uint16_t method;
  std::uint16_t flags;
  std::uint32_t crc32;
  std::uint64_t compressed_size;
  std::uint64_t uncompressed_size;
  bool directory;

  explicit ReadKey(const ZipEntry& e)
      : local_header_offset(e.local_header_offset),
        method(e.method),
        flags(e.flags),
        crc32(e.crc32),
        compressed_size(e.compressed_size),
        uncompressed_size(e.uncompressed_size),
        directory(e.is_directory()) {}

  friend auto operator<=>(const ReadKey&, const ReadKey&) = default;
};

// An allocator whose elements start uninitialised: the entry buffer is filled by the reader, so
// zeroing it first would be a wasted pass over up to 10 MiB.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using EntryBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// What a read of one opened entry gave.
struct EntryRead {
  std::optional<EntryBuffer> content;  // nothing: the entry is skipped
  // The cap ended the read; then the compressed bytes that went into the content.
  bool capped = false;
  std::uint64_t input_used = 0;
  ZipFailure failure = ZipFailure::kNone;  // why the read failed, when it did
};

// Throws std::bad_alloc when the content cannot be held (or `limit` refuses it).
EntryRead ReadOpenedEntry(ZipEntryReader&& opened, std::size_t limit) {
  EntryRead result;
  EntryBuffer content;
  ZipReadStatus status = ZipReadStatus::kMore;
  const auto grow = [&](std::size_t room) {
    if (room > limit) throw std::bad_alloc();
    content.resize(room);
  };
  {
    ZipEntryReader reader = std::move(opened);
    // One byte beyond what the entry can deliver, so that the read that finds its end (or its
    // overrun of the declared size) still has room; never more than the cap.
    std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(kZipEntryReadCap - 1, reader.MaxDeliverable()) + 1);
    grow(room);
    std::size_t total = 0;
    for (;;) {
      ZipReadStep step = reader.Read(std::span(content).subspan(total));
      total += step.count;
      if (total == kZipEntryReadCap) {
        // The cap ends the read as a normal end, whatever the same step found about the end of
        // the data, its length, its CRC-32 or the decoder.
        status = ZipReadStatus::kEnd;
        result.capped = true;
        result.input_used = reader.input_used();
        break;
      }
      if (step.status != ZipReadStatus::kMore) {
        status = step.status;
        break;
      }
      room = std::min(kZipEntryReadCap, room + std::max(room, kMinGrowth));
      grow(room);
    }
    content.resize(total);
    result.failure = reader.failure();
  }
  // The reader was destroyed on leaving the block: the entry is closed before its outcome is
  // looked at.
  if (status != ZipReadStatus::kFailed) result.content = std::move(content);
  return result;
}

// Where the facts of analysed contents are kept. A large content is analysed on a second thread
// while the scanner reads the next entry; when the next large one arrives before that analysis is
// done, the scanner analyses it itself meanwhile, so that both cores work. Either way at most two
// entry buffers are held. Everything else is analysed at once. The facts are the same either way.
class Analyses {
 public:
  struct Slot {
    std::optional<detect::ContentFacts> facts;
    std::future<detect::ContentFacts> pending;
  };

  Analyses(bool background, const detect::DetectOptions& options)
      : background_(background), options_(options) {}
  Analyses(const Analyses&) = delete;
  Analyses& operator=(const Analyses&) = delete;

  Slot* Add(EntryBuffer content) {
    Slot& slot = slots_.emplace_back();
    if (background_ && content.size() >= kBackgroundMin) {
      if (in_flight_ != nullptr) {
        if (in_flight_->pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          slot.facts = detect::AnalyzeContent(content, options_);
          return &slot;
        }
        Get(in_flight_);
      }
      auto shared = std::make_shared<const EntryBuffer>(std::move(content));
      try {
        slot.pending = std::async(std::launch::async, [shared, options = options_] {
          return detect::AnalyzeContent(*shared, options);
        });
        in_flight_ = &slot;
        return &slot;
      } catch (const std::system_error&) {
        // No thread to be had: analyse here.
      }
      slot.facts = detect::AnalyzeContent(*shared, options_);
      return &slot;
    }
    slot.facts = detect::AnalyzeContent(content, options_);
    return &slot;
  }

  // Facts worked out elsewhere.
  Slot* AddFacts(detect::ContentFacts facts) {
    Slot& slot = slots_.emplace_back();
    slot.facts = std::move(facts);
    return &slot;
  }

  [[nodiscard]] const detect::DetectOptions& options() const { return options_; }

  const detect::ContentFacts& Get(Slot* slot) {
    if (!slot->facts) {
      slot->facts = slot->pending.get();
      if (in_flight_ == slot) in_flight_ = nullptr;
    }
    return *slot->facts;
  }

 private:
  // Below this size a thread's start costs more than it saves.
  static constexpr std::size_t kBackgroundMin = 1024 * 1024;
  bool background_;
  detect::DetectOptions options_;
  std::deque<Slot> slots_;  // addresses stay put as slots are added
  Slot* in_flight_ = nullptr;
};
using Slot = Analyses::Slot;

// The analysis of an entry's content (none when the entry is skipped), and how its read ended.
struct EntryFacts {
  Slot* facts = nullptr;
  bool capped = false;
  std::uint64_t input_used = 0;
  std::string_view why;  // no facts: why the entry could not be read
};

constexpr std::string_view kWhyLocalHeader = "bad local header";
constexpr std::string_view kWhyUnreadable = "unreadable data";

EntryFacts AnalyzeEntry(const ZipArchive& archive, const ZipEntry& entry, Analyses& analyses,
                        std::size_t limit) {
  auto opened = archive.OpenEntry(entry);
  if (!opened) return {nullptr, false, 0, kWhyLocalHeader};
  EntryRead read = ReadOpenedEntry(std::move(opened).value(), limit);
  if (!read.content) {
    const std::string_view why = ZipFailureText(read.failure);
    return {nullptr, false, 0, why.empty() ? kWhyUnreadable : why};
  }
  // The content goes to the analysis, which releases it when done; only its facts are kept.
  return {analyses.Add(std::move(*read.content)), read.capped, read.input_used, {}};
}

// A stream that some entry read through to the cap: the decoder delivers the same first
// kZipEntryReadCap bytes to every entry that starts at the same local header with the same method
// and holds at least `input_used` compressed bytes inside the file. Such an entry reaches the cap
// as well when it declares at least the cap; declaring less, it overruns its declared size and
// fails. Its CRC-32, flags and exact sizes play no part before the cap: the length and CRC-32
// checks run only at the end of the data.
struct CappedStream {
  std::uint64_t input_used;
  Slot* facts;
};
using StreamKey = std::pair<std::uint64_t, std::uint16_t>;  // local header offset, method

constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::size_t kNoCluster = static_cast<std::size_t>(-1);

// Deflate entries whose compressed data overlaps: entries on one local header that end their data
// at different places, and entries whose data starts inside another's (local headers nested in
// each other's data). Decoded one by one they would cost a decode each of up to the cap; a
// cluster is decoded once instead (AnalyseCluster), when its entries do not all read the same way.
struct Cluster {
  std::vector<std::size_t> members;     // indices into the entry list, in order
  std::vector<ZipEntryReader> readers;  // each member opened, in the same order
  bool analysed = false;
};

// What a cluster found for one of its entries.
struct ClusterVerdict {
  Slot* facts = nullptr;  // nothing: the entry is skipped
  bool alone = false;     // the cluster cannot tell: the entry is read on its own
};

// The clusters of overlapping compressed data among the selected Deflate entries that can be
// opened. Only clusters whose entries read in more than one way are kept.
std::vector<Cluster> FindClusters(const ZipArchive& archive) {
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t index;
    std::optional<ZipEntryReader> reader;
  };
  const std::vector<ZipEntry>& entries = archive.entries();
  std::vector<Span> spans;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (!IsSelectedHwpxEntry(e.name) || e.is_directory() || e.method != kMethodDeflate) continue;
    auto opened = archive.OpenEntry(e);
    if (!opened) continue;
    const std::uint64_t start = opened->data_offset();
    spans.push_back({start, start + opened->input_available(), i, std::move(opened).value()});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  std::vector<Cluster> clusters;
  std::set<ReadKey> keys;
  std::uint64_t reach = 0;
  std::size_t first = 0;
  auto close = [&](std::size_t end) {
    if (keys.size() >= 2) {
      // Members in entry order.
      std::sort(spans.begin() + static_cast<std::ptrdiff_t>(first),
                spans.begin() + static_cast<std::ptrdiff_t>(end),
                [](const Span& a, const Span& b) { return a.index < b.index; });
      Cluster& cluster = clusters.emplace_back();
      for (std::size_t k = first; k < end; ++k) {
        cluster.members.push_back(spans[k].index);
        cluster.readers.push_back(std::move(*spans[k].reader));
      }
    }
    keys.clear();
    first = end;
  };
  for (std::size_t k = 0; k < spans.size(); ++k) {
    if (k > 0 && spans[k].start != spans[k - 1].start && spans[k].start >= reach) close(k);
    keys.insert(ReadKey(entries[spans[k].index]));
    reach = std::max(reach, spans[k].end);
  }
  close(spans.size());
  return clusters;
}

// Decodes a cluster's data once and works out, for each entry, how its read ends and what it
// delivers; then analyses all those contents in one pass.
//
// The entries' data starts are taken in order. The data from one start is decoded as far as the
// next start; when the decoder stands there between two blocks (after one that is not the last,
// with every bit before it taken), the rest of its stream reads exactly as a stream that starts
// there, so entries that read on past it are served by the decode of the next start, and their
// content is what came before followed by that. One exception: a distance that reaches back before
// the next start is corrupt data for a stream that starts there, but not for one that came through
// the boundary with more output behind it; such an entry is read on its own. Contents are windows
// of one run of bytes: everything decoded from the first start of a chain of such boundaries.
// Returns nothing when the data cannot be read; the entries are then read on their own.
std::optional<std::vector<ClusterVerdict>> AnalyseCluster(const ZipArchive& archive,
                                                          Cluster& cluster,
                                                          const RandomAccessFile& file,
                                                          Analyses& analyses,
                                                          std::size_t allocation_limit) {
  constexpr std::uint64_t kMaxRun = 64 * 1024 * 1024;  // the longest run held for one chain
  constexpr std::uint64_t kWindow = 32 * 1024;         // the history a Deflate stream can reach
  const std::vector<ZipEntry>& entries = archive.entries();
  const std::size_t n = cluster.members.size();
  std::vector<ZipEntryReader>& readers = cluster.readers;
  std::vector<std::uint64_t> starts;   // distinct data starts, ascending
  std::vector<std::uint64_t> ends(n);  // where each entry's compressed data ends in the file
  for (std::size_t m = 0; m < n; ++m) {
    ends[m] = readers[m].data_offset() + readers[m].input_available();
    starts.push_back(readers[m].data_offset());
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<std::vector<std::size_t>> by_start(starts.size());
  std::vector<std::size_t> origin(n);  // index into `starts`
  for (std::size_t m = 0; m < n; ++m) {
    origin[m] = static_cast<std::size_t>(
        std::lower_bound(starts.begin(), starts.end(), readers[m].data_offset()) - starts.begin());
    by_start[origin[m]].push_back(m);
  }

  std::vector<ClusterVerdict> verdicts(n);
  // The run of the current chain, where each start's output begins in it, and the windows of the
  // entries resolved so far.
  EntryBuffer run;
  std::vector<std::uint64_t> run_at(starts.size(), 0);
  std::vector<detect::Window> windows;
  std::vector<std::size_t> window_owner;
  std::size_t chain_first = 0;
  // Entries not yet resolved, by where their data ends.
  std::multimap<std::uint64_t, std::size_t> pending;

  auto analyse_chain = [&] {
    std::vector<detect::ContentFacts> facts =
        detect::AnalyzeWindows(run, windows, analyses.options());
    for (std::size_t w = 0; w < windows.size(); ++w) {
      verdicts[window_owner[w]].facts = analyses.AddFacts(std::move(facts[w]));
    }
    windows.clear();
    window_owner.clear();
    run.clear();
  };

  for (std::size_t t = 0; t < starts.size(); ++t) {
    for (std::size_t m : by_start[t]) pending.emplace(ends[m], m);
    run_at[t] = run.size();
    const bool has_next = t + 1 < starts.size();
    const std::uint64_t boundary = has_next && !pending.empty() &&
                                           pending.rbegin()->first > starts[t + 1] &&
                                           run.size() < kMaxRun
                                       ? starts[t + 1] - starts[t]
                                       : 0;
    // The ends up to the boundary are resolved here; the others only when the stream does not
    // go on through the boundary (the longest of them stands for all in the first attempt, so
    // that entries passing through many boundaries are not listed at each).
    std::vector<std::uint64_t> limits;
    auto list_limits = [&](bool all) {
      limits.clear();
      for (const auto& [end, m] : pending) {
        if (!all && end > starts[t] + boundary) break;
        if (limits.empty() || limits.back() != end - starts[t]) limits.push_back(end - starts[t]);
      }
      if (!all && pending.rbegin()->first > starts[t] + boundary) {
        limits.push_back(pending.rbegin()->first - starts[t]);
      }
    };
    std::optional<SharedDeflate> decoded;
    try {
      list_limits(boundary == 0);
      auto got = DecodeShared(file, starts[t], limits, kZipEntryReadCap, boundary);
      if (got && boundary != 0 && !got->linked) {
        list_limits(true);
        got = DecodeShared(file, starts[t], limits, kZipEntryReadCap);
      }
      if (!got) return std::nullopt;
      decoded = std::move(got).value();
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    const SharedDeflate& level = *decoded;
    const std::uint64_t level_at = run.size();
    // Entries that came through a boundary and met a distance reaching back before this start:
    // for them it reaches into what they decoded before, at most 32 KiB of it. Entries with the
    // same amount of that history decode alike, and once a decode with some history meets no
    // such distance, every entry with more history decodes exactly as it does. So the stream is
    // decoded again with each amount of history in turn, from the least, until one goes through;
    // each that does not stops within its first 32 KiB of output. All these decodes agree up to
    // where each stops, so the longest output serves every entry.
    std::map<std::size_t, SharedDeflate::Outcome> with_history;
    std::vector<std::uint8_t> longest;  // the longest output of a decode with history
    if (level.corrupt_by_distance && !level.linked) {
      std::vector<std::pair<std::uint64_t, std::size_t>> reaching;  // history, entry
      for (std::size_t k = 0; k < level.outcomes.size(); ++k) {
        if (level.outcomes[k].end != SharedDeflate::End::kCorrupt) continue;
        for (auto it = pending.find(starts[t] + limits[k]);
             it != pending.end() && it->first == starts[t] + limits[k]; ++it) {
          const std::size_t o = origin[it->second];
          if (o < t) reaching.emplace_back(std::min(level_at - run_at[o], kWindow), it->second);
        }
      }
      std::sort(reaching.begin(), reaching.end());
      // How far the entries from each place of `reaching` on read: a round decodes that far.
      std::vector<std::uint64_t> reach_from(reaching.size() + 1, 0);
      for (std::size_t k = reaching.size(); k-- > 0;) {
        reach_from[k] = std::max(reach_from[k + 1], ends[reaching[k].second] - starts[t]);
      }
      auto decode_with =
          [&](std::uint64_t history,
              std::vector<std::uint64_t>& at_limits) -> std::optional<SharedDeflate> {
        std::sort(at_limits.begin(), at_limits.end());
        at_limits.erase(std::unique(at_limits.begin(), at_limits.end()), at_limits.end());
        try {
          auto decoded_again =
              DecodeShared(file, starts[t], at_limits, kZipEntryReadCap, 0,
                           std::span<const std::uint8_t>(run.data() + level_at - history, history));
          if (!decoded_again) return std::nullopt;
          return std::move(decoded_again).value();
        } catch (const std::bad_alloc&) {
          return std::nullopt;
        }
      };
      // One round per amount of history: it notes where the entries with that amount stop, and
      // decodes as far as any entry still waiting reads. A round that goes through serves every
      // entry still waiting, and is decoded once more to note where each of them stops. The
      // amounts are distinct numbers of bytes below 32 KiB, so there are at most 32 Ki rounds,
      // and each costs its own entries and a decode that stops within 32 KiB of output, but the
      // last.
      std::size_t next = 0;
      while (next < reaching.size()) {
        const std::uint64_t history = reaching[next].first;
        std::size_t served = next;
        while (served < reaching.size() && reaching[served].first == history) ++served;
        std::vector<std::uint64_t> again = {reach_from[next]};
        for (std::size_t k = next; k < served; ++k) {
          again.push_back(ends[reaching[k].second] - starts[t]);
        }
        std::optional<SharedDeflate> got = decode_with(history, again);
        if (!got) return std::nullopt;
        if (!got->corrupt_by_distance && served < reaching.size()) {
          served = reaching.size();
          again.clear();
          for (std::size_t k = next; k < served; ++k) {
            again.push_back(ends[reaching[k].second] - starts[t]);
          }
          got = decode_with(history, again);
          if (!got) return std::nullopt;
        }
        for (; next < served; ++next) {
          const std::size_t m = reaching[next].second;
          const auto at = static_cast<std::size_t>(
              std::lower_bound(again.begin(), again.end(), ends[m] - starts[t]) - again.begin());
          with_history.emplace(m, got->outcomes[at]);
        }
        if (got->output.size() > longest.size()) longest = std::move(got->output);
      }
    }
    const std::vector<std::uint8_t>& output =
        longest.size() > level.output.size() ? longest : level.output;
    if (run.size() + output.size() > allocation_limit) throw std::bad_alloc();
    run.insert(run.end(), output.begin(), output.end());

    // The CRC-32 of every window that ends where this start's stream ends, by the start it
    // begins at: the CRC-32 of the run from there on, combined piece by piece.
    std::vector<std::uint32_t> crc_from;
    auto crc_to_end = [&](std::size_t o, std::size_t produced) {
      if (crc_from.empty()) {
        crc_from.assign(t + 1, 0);
        std::uint64_t length = produced;
        crc_from[t] = static_cast<std::uint32_t>(
            crc32_z(0, run.data() + level_at, static_cast<z_size_t>(produced)));
        for (std::size_t s = t; s-- > chain_first;) {
          const std::uint64_t piece = run_at[s + 1] - run_at[s];
          const auto head = static_cast<std::uint32_t>(
              crc32_z(0, run.data() + run_at[s], static_cast<z_size_t>(piece)));
          crc_from[s] = static_cast<std::uint32_t>(
              crc32_combine(head, crc_from[s + 1], static_cast<z_off_t>(length)));
          length += piece;
        }
      }
      return crc_from[o];
    };

    for (std::size_t k = 0; k < level.outcomes.size(); ++k) {
      const std::uint64_t limit = limits[k];
      for (auto it = pending.find(starts[t] + limit);
           it != pending.end() && it->first == starts[t] + limit; it = pending.erase(it)) {
        const std::size_t m = it->second;
        if (verdicts[m].alone) continue;
        const auto history_outcome = with_history.find(m);
        const SharedDeflate::Outcome outcome =
            history_outcome != with_history.end() ? history_outcome->second : level.outcomes[k];
        const ZipEntry& entry = entries[cluster.members[m]];
        const std::size_t o = origin[m];
        const std::uint64_t before = level_at - run_at[o];
        const std::uint64_t total = before + outcome.produced;
        std::optional<std::uint64_t> length;
        if (total >= kZipEntryReadCap) {
          // Delivering the cap overruns a declared size below it; reaching it ends the read.
          if (entry.uncompressed_size >= kZipEntryReadCap) length = kZipEntryReadCap;
        } else if (total <= entry.uncompressed_size) {  // more would be an overrun
          switch (outcome.end) {
            case SharedDeflate::End::kTruncated:
              length = total;
              break;
            case SharedDeflate::End::kEnd:
              if (readers[m].EndOfStreamAfter(total, crc_to_end(o, outcome.produced)) !=
                  ZipReadStatus::kFailed) {
                length = total;
              }
              break;
            default:
              break;  // corrupt data
          }
        }
        if (length) {
          windows.push_back(
              {static_cast<std::size_t>(run_at[o]), static_cast<std::size_t>(*length)});
          window_owner.push_back(m);
        }
      }
    }
    if (!level.linked) {
      // Whatever is still pending ends with this stream (only entries of later starts remain).
      analyse_chain();
      chain_first = t + 1;
    }
  }
  if (!windows.empty()) analyse_chain();
  readers.clear();  // every entry is closed once its read is judged
  return verdicts;
}

// ScanHWPX's walk over an open archive; `current` follows the entry being read or judged.
ScanResult ScanEntries(const RandomAccessFile& file, const ZipArchive* archive,
                       const ZipScanOptions& options, std::size_t& current) {
  const std::size_t limit = options.allocation_limit;

  Analyses analyses(options.threads >= 2, options.detect);
  std::map<ReadKey, std::pair<Slot*, std::string_view>> seen;
  std::string_view why;  // why the entry under way could not be read
  std::map<StreamKey, CappedStream> capped;
  // The analysis of an entry that no entry before it read the same way.
  auto analyze_new = [&](const ZipEntry& entry) -> Slot* {
    const StreamKey stream(entry.local_header_offset, entry.method);
    if (!entry.is_directory()) {
      if (auto it = capped.find(stream); it != capped.end()) {
        auto opened = archive->OpenEntry(entry);
        if (!opened) {
          why = kWhyLocalHeader;
          return nullptr;
        }
        if (opened->input_available() >= it->second.input_used) {
          // Declaring less than the cap, it overruns its declared size.
          if (entry.uncompressed_size < kZipEntryReadCap) {
            why = ZipFailureText(ZipFailure::kSize);
            return nullptr;
          }
          return it->second.facts;
        }
      }
    }
    EntryFacts read = AnalyzeEntry(*archive, entry, analyses, limit);
    why = read.why;
    if (read.capped && read.facts != nullptr && !entry.is_directory()) {
      auto [it, added] = capped.try_emplace(stream, CappedStream{read.input_used, read.facts});
      if (!added && read.input_used < it->second.input_used)
        it->second.input_used = read.input_used;
    }
    return read.facts;
  };
  // Clusters of overlapping Deflate data, kept when their entries read it in different ways.
  const std::vector<ZipEntry>& entries = archive->entries();
  std::vector<Cluster> clusters;
  std::vector<std::size_t> cluster_of(entries.size(), kNoCluster);
  std::vector<Slot*> cluster_facts(entries.size(), nullptr);
  if (options.reuse_identical_entries) {
    clusters = FindClusters(*archive);
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      for (std::size_t i : clusters[c].members) cluster_of[i] = c;
    }
  }

  // The entries are read in order; they are judged, in the same order, once every analysis is in.
  std::vector<std::pair<const ZipEntry*, Slot*>> analysed;
  ScanResult result;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    current = i;
    const ZipEntry& entry = entries[i];
    if (!IsSelectedHwpxEntry(entry.name)) continue;
    Slot* facts = nullptr;
    why = kWhyUnreadable;
    if (cluster_of[i] != kNoCluster && !clusters[cluster_of[i]].analysed) {
      Cluster& cluster = clusters[cluster_of[i]];
      cluster.analysed = true;
      std::optional<std::vector<ClusterVerdict>> verdicts;
      try {
        verdicts = AnalyseCluster(*archive, cluster, file, analyses, limit);
      } catch (const std::bad_alloc&) {
        // Its entries read one by one need far less.
        verdicts.reset();
      }
      for (std::size_t m = 0; m < cluster.members.size(); ++m) {
        const std::size_t member = cluster.members[m];
        if (!verdicts || (*verdicts)[m].alone) {
          cluster_of[member] = kNoCluster;
        } else {
          cluster_facts[member] = (*verdicts)[m].facts;
        }
      }
    }
    if (cluster_of[i] != kNoCluster) {
      facts = cluster_facts[i];
    } else if (options.reuse_identical_entries) {
      ReadKey key(entry);
      auto it = seen.find(key);
      if (it == seen.end()) {
        Slot* fresh = analyze_new(entry);
        it = seen.emplace(key, std::pair(fresh, why)).first;
      }
      facts = it->second.first;
      why = it->second.second;
    } else {
      const EntryFacts read = AnalyzeEntry(*archive, entry, analyses, limit);
      facts = read.facts;
      why = read.why;
    }
    if (facts != nullptr) {
      analysed.emplace_back(&entry, facts);
    } else {
      result.unread.Add(entry.name, why);
    }
  }
  for (const auto& [entry, facts] : analysed) {
    current = static_cast<std::size_t>(entry - entries.data());
    if (auto finding = detect::JudgeContent(entry->name, analyses.Get(facts))) {
      result.findings.push_back(std::move(*finding));
    }
  }
  return result;
}

}  // namespace

bool IsSelectedHwpxEntry(std::string_view name) noexcept {
  if (name.find(kBinDataFragment) != std::string_view::npos) return true;
  return std::any_of(kSelectedSuffixes.begin(), kSelectedSuffixes.end(),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

std::optional<std::vector<std::uint8_t>> ReadHwpxEntry(const ZipArchive& archive,
                                                       const ZipEntry& entry) {
  auto opened = archive.OpenEntry(entry);
  if (!opened) return std::nullopt;
  auto content =
      ReadOpenedEntry(std::move(opened).value(), std::numeric_limits<std::size_t>::max()).content;
  if (!content) return std::nullopt;
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

ScanResult ScanHWPX(const RandomAccessFile& file, const ZipScanOptions& options) {
  auto archive = ZipArchive::Open(file);
  if (!archive) return {{}, std::move(archive).error()};
  const std::vector<ZipEntry>& entries = archive->entries();
  std::size_t current = 0;  // the entry being read or judged
  try {
    return ScanEntries(file, &*archive, options, current);
  } catch (const std::bad_alloc&) {
    // An entry that could not be analysed is neither skipped nor safe: the file is not analysed.
    return {{},
            Error("zip: memory exhausted while analysing entry " + std::to_string(current + 1) +
                      " of " + std::to_string(entries.size()) + " in the central directory",
                  ErrorCode::kOutOfMemory)};
  }
}

ScanResult ScanHWPX(const RandomAccessFile& file) { return ScanHWPX(file, ZipScanOptions{}); }

ScanResult ScanHWPX(const std::string& path) {
  auto file = File::Open(path);
  if (!file) return {{}, std::move(file).error()};
  ScanResult result = ScanHWPX(*file);
  file->Close();
  return result;
}

}  // namespace kestrel::scan
