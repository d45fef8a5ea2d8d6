#include "scan/hwp_scanner.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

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

}  // namespace

ScanResult ScanHWP(const RandomAccessFile& file) { return ScanHWP(file, HwpScanOptions{}); }

ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options) {
  Result<cfb::Reader> opened = cfb::Reader::Open(file);
  if (!opened.ok()) return {{}, std::move(opened).error()};
  cfb::Reader& reader = opened.value();

  // What the first read of a (starting sector, size) pair gave: the facts of its bytes, or
  // nothing when the read did not succeed. Another entry with the same pair reads the same chain.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::optional<detect::ContentFacts>> analysed;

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
    if (size > reader.file_size() || size > std::numeric_limits<std::size_t>::max()) continue;

    const std::pair key(entry.starting_sector, size);
    if (options.reuse_identical_streams) {
      if (auto it = analysed.find(key); it != analysed.end()) {
        if (!it->second) continue;
        reader.Skip(size);
        if (auto finding = detect::JudgeContent(entry.name, *it->second)) {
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
    if (read.status != cfb::ReadStatus::kSuccess) {
      if (options.reuse_identical_streams) analysed.emplace(key, std::nullopt);
      continue;
    }
    std::optional<detect::DetectionDetail> finding;
    if (options.reuse_identical_streams) {
      const auto& facts = analysed.emplace(key, detect::AnalyzeContent(bytes)).first->second;
      finding = detect::JudgeContent(entry.name, *facts);
    } else {
      finding = detect::CheckStreamContent(entry.name, bytes);
    }
    if (finding) result.findings.push_back(std::move(*finding));
  }
  return result;
}

}  // namespace kestrel::scan
