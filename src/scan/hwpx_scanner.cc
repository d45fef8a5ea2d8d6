#include "scan/hwpx_scanner.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <span>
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

// The facts of an entry's content, or nothing when the entry is skipped.
std::optional<detect::ContentFacts> AnalyzeEntry(const ZipArchive& archive, const ZipEntry& entry) {
  auto content = ReadHwpxEntry(archive, entry);
  if (!content) return std::nullopt;
  return detect::AnalyzeContent(*content);  // the buffer is released on return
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
  std::vector<std::uint8_t> content;
  ZipReadStatus status = ZipReadStatus::kMore;
  try {
    ZipEntryReader reader = std::move(opened).value();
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
    // The reader is destroyed here: the entry is closed before its outcome is looked at.
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // an entry that cannot be held is skipped like an unreadable one
  }
  if (status == ZipReadStatus::kFailed) return std::nullopt;
  return content;
}

ScanResult ScanHWPX(const RandomAccessFile& file, const ZipScanOptions& options) {
  auto archive = ZipArchive::Open(file);
  if (!archive) return {{}, std::move(archive).error()};

  ScanResult result;
  std::map<ReadKey, std::optional<detect::ContentFacts>> seen;
  for (const ZipEntry& entry : archive->entries()) {
    if (!IsSelectedHwpxEntry(entry.name)) continue;
    std::optional<detect::ContentFacts> own;
    const std::optional<detect::ContentFacts>* facts = &own;
    if (options.reuse_identical_entries) {
      ReadKey key(entry);
      auto it = seen.find(key);
      if (it == seen.end()) it = seen.emplace(key, AnalyzeEntry(*archive, entry)).first;
      facts = &it->second;
    } else {
      own = AnalyzeEntry(*archive, entry);
    }
    if (!facts->has_value()) continue;
    if (auto finding = detect::JudgeContent(entry.name, **facts)) {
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
