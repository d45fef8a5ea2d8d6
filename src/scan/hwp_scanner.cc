#include "scan/hwp_scanner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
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

// The streams that read one chain.
struct Family {
  std::vector<std::uint64_t> sizes;  // what its streams ask for, in walk order, repeats included
  bool analysed = false;
  // Set when the bytes for the longest could not be held: each stream is then read on its own.
  bool alone = false;
  // By size: the facts of that many bytes, or nothing when a read of that size fails.
  std::map<std::uint64_t, std::optional<detect::ContentFacts>> facts;
};

// Reads the family's chain once, as far as its longest stream asks, and analyses every size.
void AnalyseFamily(cfb::Reader& reader, std::uint32_t start, Family& family) {
  family.analysed = true;
  std::vector<std::uint64_t>& sizes = family.sizes;
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  const auto longest = static_cast<std::size_t>(sizes.back());
  std::unique_ptr<std::uint8_t[]> buffer = AllocateBuffer(longest);
  if (!buffer) {
    family.alone = true;
    return;
  }
  const std::span<std::uint8_t> bytes(buffer.get(), longest);
  const std::size_t held = reader.ReadChainPrefix(start, KeyOf(start, longest).second, bytes);
  std::vector<std::size_t> lengths;
  for (std::uint64_t size : sizes) {
    if (size <= held) {
      lengths.push_back(static_cast<std::size_t>(size));
    } else {
      family.facts.emplace(size, std::nullopt);
    }
  }
  if (lengths.empty()) return;
  // One size (the usual case) is analysed as it stands; several share one pass.
  std::vector<detect::ContentFacts> facts;
  if (lengths.size() == 1) {
    facts.push_back(detect::AnalyzeContent(bytes.first(lengths[0])));
  } else {
    facts = detect::AnalyzePrefixes(bytes, lengths);
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    family.facts.emplace(lengths[i], std::move(facts[i]));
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
  // first n bytes of that chain, and succeeds when the chain holds them. Every size that such a
  // family asks for is known from the directory, so its bytes are read once, as far as the
  // longest asks, and every size is analysed in the same pass.
  std::map<ChainKey, Family> families;
  if (options.reuse_identical_streams) {
    const std::vector<std::uint32_t>& walk = reader.walk_list();
    for (std::size_t i = 1; i < walk.size(); ++i) {
      const cfb::DirectoryEntry entry = reader.Entry(walk[i]);
      if (entry.stream_size < 1) continue;
      const auto size = static_cast<std::uint64_t>(entry.stream_size);
      if (!Readable(reader, size)) continue;
      families[KeyOf(entry.starting_sector, size)].sizes.push_back(size);
    }
  }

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
      Family& family = families.at(KeyOf(entry.starting_sector, size));
      if (!family.analysed) AnalyseFamily(reader, entry.starting_sector, family);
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
