#include "scan/hwp_scanner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/detect.h"
#include "scan/cfb_reader.h"

namespace kestrel::scan {
namespace {

// A buffer of exactly `size` bytes, or nothing when the memory cannot hold it.
std::unique_ptr<std::uint8_t[]> AllocateBuffer(std::size_t size) {
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A size that the file could hold and memory could address; every other size is unreadable.
bool Readable(const cfb::Reader& reader, std::uint64_t size) {
  return size <= reader.file_size() && size <= std::numeric_limits<std::size_t>::max();
}

// A sector chain as streams read it: its starting sector, and whether it runs in the mini stream.
using ChainKey = std::pair<std::uint32_t, bool>;
ChainKey KeyOf(std::uint32_t starting_sector, std::uint64_t size) {
  return {starting_sector, size < cfb::kMiniStreamCutoff};
}

// The streams that start at one sector in one kind of chain: a stream of size n reads the first n
// bytes of that chain.
struct Family {
  ChainKey key{};
  std::vector<std::uint64_t> sizes;  // what its streams ask for, sorted, without repeats
  // The family whose chain passes through this one's first sector (itself, or another whose
  // walk met it first), and where: this family's chain is that one's from `offset` on.
  std::size_t root = 0;
  std::uint64_t offset = 0;
  // Kept on a root: the families it serves, and how far its chain is read for them.
  std::vector<std::size_t> members;
  std::uint64_t need = 0;
  bool analysed = false;
  // Set on every family of a root whose bytes could not be held: their streams are read one by
  // one.
  bool alone = false;
  // By size: the facts of that many bytes, or nothing when a read of that size fails.
  std::map<std::uint64_t, std::optional<detect::ContentFacts>> facts;
};

// The families of the streams in the walk list, and which chain serves each. A chain of regular
// sectors is walked from its first sector; a family that starts on a sector met by an earlier
// walk is served by that walk's chain, so streams that start at different sectors of one chain
// (a chain that loops, say) are read once. Each sector is walked once in all, and a walk goes no
// further than the file has sectors, so that a served family lies within about the file's size of
// its root's start. Mini stream chains are only shared by streams with the same first mini sector:
// their streams are small.
std::vector<Family> PlanFamilies(cfb::Reader& reader, std::map<ChainKey, std::size_t>& index) {
  std::vector<Family> families;
  const std::vector<std::uint32_t>& walk = reader.walk_list();
  for (std::size_t i = 1; i < walk.size(); ++i) {
    const cfb::DirectoryEntry entry = reader.Entry(walk[i]);
    if (entry.stream_size < 1) continue;
    const auto size = static_cast<std::uint64_t>(entry.stream_size);
    if (!Readable(reader, size)) continue;
    const ChainKey key = KeyOf(entry.starting_sector, size);
    auto [it, added] = index.try_emplace(key, families.size());
    if (added) families.emplace_back().key = key;
    families[it->second].sizes.push_back(size);
  }
  const std::uint64_t walk_limit = reader.file_size() / reader.sector_size() + 1;
  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::uint64_t>> met;  // root, offset
  for (std::size_t f = 0; f < families.size(); ++f) {
    Family& family = families[f];
    std::sort(family.sizes.begin(), family.sizes.end());
    family.sizes.erase(std::unique(family.sizes.begin(), family.sizes.end()), family.sizes.end());
    family.root = f;
    if (!family.key.second) {
      if (auto it = met.find(family.key.first); it != met.end()) {
        family.root = it->second.first;
        family.offset = it->second.second;
      } else {
        std::uint32_t sector = family.key.first;
        for (std::uint64_t step = 0; step < walk_limit && !met.contains(sector); ++step) {
          met.emplace(sector, std::pair(f, step * reader.sector_size()));
          const std::optional<std::uint32_t> next = reader.FollowChain(sector);
          if (!next) break;
          sector = *next;
        }
      }
    }
    Family& root = families[family.root];
    root.members.push_back(f);
    root.need = std::max(root.need, family.offset + family.sizes.back());
  }
  return families;
}

// Reads a root's chain once, as far as its families ask, and analyses every size of every family.
void AnalyseRoot(cfb::Reader& reader, std::vector<Family>& families, std::size_t r) {
  Family& root = families[r];
  root.analysed = true;
  std::unique_ptr<std::uint8_t[]> buffer;
  if (root.need <= std::numeric_limits<std::size_t>::max()) {
    buffer = AllocateBuffer(static_cast<std::size_t>(root.need));
  }
  if (!buffer) {
    for (std::size_t f : root.members) families[f].alone = true;
    return;
  }
  const std::span<std::uint8_t> bytes(buffer.get(), static_cast<std::size_t>(root.need));
  const cfb::ChainBytes chain = reader.ReadChain(root.key.first, root.key.second, bytes);
  std::vector<detect::Window> windows;
  std::vector<std::pair<std::size_t, std::uint64_t>> owners;  // family, size
  for (std::size_t f : root.members) {
    Family& family = families[f];
    for (std::uint64_t size : family.sizes) {
      const auto offset = static_cast<std::size_t>(family.offset);
      if (chain.Holds(offset, static_cast<std::size_t>(size))) {
        windows.push_back({offset, static_cast<std::size_t>(size)});
        owners.emplace_back(f, size);
      } else {
        family.facts.emplace(size, std::nullopt);
      }
    }
  }
  if (windows.empty()) return;
  // One stream (the usual case) is analysed as it stands; several share one pass.
  std::vector<detect::ContentFacts> facts;
  if (windows.size() == 1) {
    facts.push_back(detect::AnalyzeContent(bytes.subspan(windows[0].start, windows[0].length)));
  } else {
    facts = detect::AnalyzeWindows(bytes, windows);
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    families[owners[i].first].facts.emplace(owners[i].second, std::move(facts[i]));
  }
}

}  // namespace

ScanResult ScanHWP(const RandomAccessFile& file) { return ScanHWP(file, HwpScanOptions{}); }

ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options) {
  Result<cfb::Reader> opened = cfb::Reader::Open(file);
  if (!opened.ok()) return {{}, std::move(opened).error()};
  cfb::Reader& reader = opened.value();

  // Streams that start at the same sector and live in the same kind of chain (the mini stream
  // below 4,096 bytes, regular sectors above) read the same bytes: a stream of size n reads the
  // first n bytes of that chain, and succeeds when the chain holds them; a chain of regular
  // sectors that passes through another stream's first sector holds that stream's bytes too.
  // Every size is known from the directory, so each chain is read once, as far as its streams
  // ask, and all of them are analysed in one pass.
  std::map<ChainKey, std::size_t> index;
  std::vector<Family> families;
  if (options.reuse_identical_streams) families = PlanFamilies(reader, index);

  ScanResult result;
  // The cursor starts on the first element of the walk list (the root, in a well-formed file),
  // which is therefore never visited.
  while (reader.Next()) {
    const cfb::DirectoryEntry entry = reader.Current();
    // Storages, the root, unallocated entries, empty streams and (Major Version 4) negative sizes
    // end the read at once, as does an entry whose bytes were delivered before.
    if (entry.stream_size < 1) continue;
    const auto size = static_cast<std::uint64_t>(entry.stream_size);
    if (reader.read_position() >= size) continue;
    // A size that the file cannot hold is unreadable: skipped before anything is allocated.
    if (!Readable(reader, size)) continue;

    if (options.reuse_identical_streams) {
      Family& family = families[index.at(KeyOf(entry.starting_sector, size))];
      if (!families[family.root].analysed) AnalyseRoot(reader, families, family.root);
      if (!family.alone) {
        const std::optional<detect::ContentFacts>& facts = family.facts.at(size);
        if (!facts) continue;  // the chain does not hold this many bytes: the read fails
        reader.Skip(size);
        if (auto finding = detect::JudgeContent(entry.name, *facts)) {
          result.findings.push_back(std::move(*finding));
        }
        continue;
      }
    }

    std::unique_ptr<std::uint8_t[]> buffer = AllocateBuffer(static_cast<std::size_t>(size));
    if (!buffer) continue;
    const std::span<std::uint8_t> bytes(buffer.get(), static_cast<std::size_t>(size));
    // One read into the whole buffer; only the outcome counts.
    const cfb::ReadResult read = reader.Read(bytes);
    if (read.status != cfb::ReadStatus::kSuccess) continue;
    if (auto finding = detect::CheckStreamContent(entry.name, bytes)) {
      result.findings.push_back(std::move(*finding));
    }
  }
  return result;
}

}  // namespace kestrel::scan
