#include "scan/hwpx_scanner.h"

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include <zlib.h>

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
};

EntryRead ReadOpenedEntry(ZipEntryReader&& opened) {
  EntryRead result;
  EntryBuffer content;
  ZipReadStatus status = ZipReadStatus::kMore;
  try {
    ZipEntryReader reader = std::move(opened);
    // One byte beyond what the entry can deliver, so that the read that finds its end (or its
    // overrun of the declared size) still has room; never more than the cap.
    std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(kZipEntryReadCap - 1, reader.MaxDeliverable()) + 1);
    content.resize(room);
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
      content.resize(room);
    }
    content.resize(total);
  } catch (const std::bad_alloc&) {
    return {};  // an entry that cannot be held is skipped like an unreadable one
  }
  // The reader was destroyed on leaving the try block: the entry is closed before its outcome is
  // looked at.
  if (status != ZipReadStatus::kFailed) result.content = std::move(content);
  return result;
}

// Where the facts of analysed contents are kept. A large content is analysed on a second thread
// while the scanner reads the next entry, one at a time (so at most two entry buffers are held);
// everything else is analysed at once. The facts are the same either way.
class Analyses {
 public:
  struct Slot {
    std::optional<detect::ContentFacts> facts;
    std::future<detect::ContentFacts> pending;
  };

  explicit Analyses(bool background) : background_(background) {}
  Analyses(const Analyses&) = delete;
  Analyses& operator=(const Analyses&) = delete;

  Slot* Add(EntryBuffer content) {
    Slot& slot = slots_.emplace_back();
    if (background_ && content.size() >= kBackgroundMin) {
      if (in_flight_ != nullptr) Get(in_flight_);
      auto shared = std::make_shared<const EntryBuffer>(std::move(content));
      try {
        slot.pending =
            std::async(std::launch::async, [shared] { return detect::AnalyzeContent(*shared); });
        in_flight_ = &slot;
        return &slot;
      } catch (const std::system_error&) {
        // No thread to be had: analyse here.
      }
      slot.facts = detect::AnalyzeContent(*shared);
      return &slot;
    }
    slot.facts = detect::AnalyzeContent(content);
    return &slot;
  }

  // Facts worked out elsewhere.
  Slot* AddFacts(detect::ContentFacts facts) {
    Slot& slot = slots_.emplace_back();
    slot.facts = std::move(facts);
    return &slot;
  }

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
  std::deque<Slot> slots_;  // addresses stay put as slots are added
  Slot* in_flight_ = nullptr;
};
using Slot = Analyses::Slot;

// The analysis of an entry's content (none when the entry is skipped), and how its read ended.
struct EntryFacts {
  Slot* facts = nullptr;
  bool capped = false;
  std::uint64_t input_used = 0;
};

EntryFacts AnalyzeEntry(const ZipArchive& archive, const ZipEntry& entry, Analyses& analyses) {
  auto opened = archive.OpenEntry(entry);
  if (!opened) return {};
  EntryRead read = ReadOpenedEntry(std::move(opened).value());
  if (!read.content) return {};
  // The content goes to the analysis, which releases it when done; only its facts are kept.
  return {analyses.Add(std::move(*read.content)), read.capped, read.input_used};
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
constexpr std::size_t kNoFamily = static_cast<std::size_t>(-1);

// Entries that share one local header and Deflate their data read the same compressed bytes,
// each up to its own compressed size, and check the end against their own sizes, CRC-32 and
// flags: what each delivers is a prefix of what the longest delivers. When they do not all read
// the same way, the data is decoded once for all of them and their contents are analysed together
// (AnalyseFamily).
struct Family {
  std::vector<std::size_t> members;  // indices into the entry list, in order
  bool analysed = false;
};

// Decodes the family's data once, works out how each member's read ends and what it delivers, and
// analyses all those contents in one pass. Returns, by member, its facts or nothing (skipped).
// Returns no vector at all when the shared data cannot be read; the members are then read one by
// one.
std::optional<std::vector<Slot*>> AnalyseFamily(const ZipArchive& archive, const Family& family,
                                                const RandomAccessFile& file, Analyses& analyses) {
  const std::vector<ZipEntry>& entries = archive.entries();
  std::vector<std::optional<ZipEntryReader>> readers;
  std::vector<std::uint64_t> limits;
  std::uint64_t data_offset = 0;
  for (std::size_t index : family.members) {
    auto opened = archive.OpenEntry(entries[index]);
    if (!opened) {
      readers.emplace_back();
      continue;
    }
    data_offset = opened->data_offset();
    limits.push_back(opened->input_available());
    readers.emplace_back(std::move(opened).value());
  }
  std::vector<Slot*> result(family.members.size(), nullptr);
  if (limits.empty()) return result;
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  std::optional<SharedDeflate> decoded;
  try {
    auto got = DecodeShared(file, data_offset, limits, kZipEntryReadCap);
    if (!got) return std::nullopt;
    decoded = std::move(got).value();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const SharedDeflate& shared = *decoded;
  std::uint32_t crc = 0;
  bool crc_known = false;

  // How long a content each member delivers, or nothing when its read fails.
  std::vector<std::optional<std::size_t>> lengths(family.members.size());
  for (std::size_t m = 0; m < family.members.size(); ++m) {
    if (!readers[m]) continue;
    ZipEntryReader& reader = *readers[m];
    const ZipEntry& entry = entries[family.members[m]];
    const auto at = static_cast<std::size_t>(
        std::lower_bound(limits.begin(), limits.end(), reader.input_available()) - limits.begin());
    const SharedDeflate::Outcome outcome = shared.outcomes[at];
    if (outcome.end == SharedDeflate::End::kCapped) {
      // Delivering the cap overruns a declared size below it; reaching it ends the read.
      if (entry.uncompressed_size >= kZipEntryReadCap) lengths[m] = outcome.produced;
      continue;
    }
    if (outcome.produced > entry.uncompressed_size) continue;  // overrun
    switch (outcome.end) {
      case SharedDeflate::End::kTruncated:
        lengths[m] = outcome.produced;
        break;
      case SharedDeflate::End::kEnd:
        if (!crc_known) {
          crc = static_cast<std::uint32_t>(
              crc32_z(0, shared.output.data(), static_cast<z_size_t>(outcome.produced)));
          crc_known = true;
        }
        if (reader.EndOfStreamAfter(outcome.produced, crc) != ZipReadStatus::kFailed) {
          lengths[m] = outcome.produced;
        }
        break;
      default:
        break;  // corrupt data
    }
  }
  readers.clear();  // every entry is closed before its content is looked at

  std::vector<std::size_t> distinct;
  for (const auto& length : lengths) {
    if (length) distinct.push_back(*length);
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<detect::ContentFacts> facts = detect::AnalyzePrefixes(shared.output, distinct);
  std::vector<Slot*> slots;
  for (detect::ContentFacts& f : facts) slots.push_back(analyses.AddFacts(std::move(f)));
  for (std::size_t m = 0; m < lengths.size(); ++m) {
    if (!lengths[m]) continue;
    const auto at = static_cast<std::size_t>(
        std::lower_bound(distinct.begin(), distinct.end(), *lengths[m]) - distinct.begin());
    result[m] = slots[at];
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
  auto content = ReadOpenedEntry(std::move(opened).value()).content;
  if (!content) return std::nullopt;
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

ScanResult ScanHWPX(const RandomAccessFile& file, const ZipScanOptions& options) {
  auto archive = ZipArchive::Open(file);
  if (!archive) return {{}, std::move(archive).error()};

  Analyses analyses(options.analyse_in_background);
  std::map<ReadKey, Slot*> seen;
  std::map<StreamKey, CappedStream> capped;
  // The analysis of an entry that no entry before it read the same way.
  auto analyze_new = [&](const ZipEntry& entry) -> Slot* {
    const StreamKey stream(entry.local_header_offset, entry.method);
    if (!entry.is_directory()) {
      if (auto it = capped.find(stream); it != capped.end()) {
        auto opened = archive->OpenEntry(entry);
        if (!opened) return nullptr;
        if (opened->input_available() >= it->second.input_used) {
          if (entry.uncompressed_size < kZipEntryReadCap) return nullptr;
          return it->second.facts;
        }
      }
    }
    EntryFacts read = AnalyzeEntry(*archive, entry, analyses);
    if (read.capped && read.facts != nullptr && !entry.is_directory()) {
      auto [it, added] = capped.try_emplace(stream, CappedStream{read.input_used, read.facts});
      if (!added && read.input_used < it->second.input_used)
        it->second.input_used = read.input_used;
    }
    return read.facts;
  };
  // Families: selected Deflate entries by local header, kept when their reads differ.
  const std::vector<ZipEntry>& entries = archive->entries();
  std::vector<Family> families;
  std::vector<std::size_t> family_of(entries.size(), kNoFamily);
  std::vector<Slot*> family_facts(entries.size(), nullptr);
  if (options.reuse_identical_entries) {
    std::map<std::uint64_t, std::pair<Family, std::set<ReadKey>>> by_header;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ZipEntry& e = entries[i];
      if (!IsSelectedHwpxEntry(e.name) || e.is_directory() || e.method != kMethodDeflate) continue;
      auto& [family, keys] = by_header[e.local_header_offset];
      family.members.push_back(i);
      keys.insert(ReadKey(e));
    }
    for (auto& [offset, group] : by_header) {
      if (group.second.size() < 2) continue;
      for (std::size_t i : group.first.members) family_of[i] = families.size();
      families.push_back(std::move(group.first));
    }
  }

  // The entries are read in order; they are judged, in the same order, once every analysis is in.
  std::vector<std::pair<const ZipEntry*, Slot*>> analysed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    if (!IsSelectedHwpxEntry(entry.name)) continue;
    Slot* facts = nullptr;
    if (family_of[i] != kNoFamily && !families[family_of[i]].analysed) {
      Family& family = families[family_of[i]];
      family.analysed = true;
      if (auto slots = AnalyseFamily(*archive, family, file, analyses)) {
        for (std::size_t m = 0; m < family.members.size(); ++m) {
          family_facts[family.members[m]] = (*slots)[m];
        }
      } else {
        for (std::size_t member : family.members) family_of[member] = kNoFamily;
      }
    }
    if (family_of[i] != kNoFamily) {
      facts = family_facts[i];
    } else if (options.reuse_identical_entries) {
      ReadKey key(entry);
      auto it = seen.find(key);
      if (it == seen.end()) it = seen.emplace(key, analyze_new(entry)).first;
      facts = it->second;
    } else {
      facts = AnalyzeEntry(*archive, entry, analyses).facts;
    }
    if (facts != nullptr) analysed.emplace_back(&entry, facts);
  }
  ScanResult result;
  for (const auto& [entry, facts] : analysed) {
    if (auto finding = detect::JudgeContent(entry->name, analyses.Get(facts))) {
      result.findings.push_back(std::move(*finding));
    }
  }
  return result;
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
