// CheckStreamContent over an arbitrary name and arbitrary bytes. The first byte gives the length of
// the name, which follows it; the rest is the stream. The facts of windows of the stream, worked
// out together, must be those of each window alone, and so must the facts of paths pieced together
// from windows of it, some of them repeated, and of the stream handed over in chunks. The inflate
// probe must give what zlib's inflate gives for the same bytes.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "checksums.h"
#include "detect/content_analyzer.h"
#include "detect/detect.h"
#include "detect/detect_internal.h"
#include "support/inflate_oracles.h"

namespace {

using kestrel::detect::AnalyzeContent;
using kestrel::detect::Path;
using kestrel::detect::Piece;
using kestrel::detect::Window;

// Windows chosen by the stream's own bytes: starts and lengths from pairs of bytes, scaled to the
// stream, with the whole stream and its prefixes among them.
std::vector<Window> WindowsOf(std::span<const std::uint8_t> bytes) {
  std::vector<Window> windows = {{0, bytes.size()}, {0, bytes.size() / 2}};
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i + 1 < n && windows.size() < 12; i += 1 + n / 11) {
    const std::size_t start = bytes[i] * n / 256;
    const std::size_t length = bytes[i + 1] * (n - start) / 255;
    windows.push_back({start, length});
    windows.push_back({start, n - start});
  }
  return windows;
}

// Two paths of pieces chosen by the stream's own bytes (triples: start, length, repeats), and
// every tenth length of each with its last few; and a third path as a looping sector chain reads:
// the stream up to a place, a stretch after it taken many times (as the last bytes of the stream
// choose, at most 256 KiB in all), and the rest of the stream.
std::vector<Path> PathsOf(std::span<const std::uint8_t> bytes) {
  std::vector<Path> paths(3);
  const std::size_t n = bytes.size();
  if (n == 0) return {};
  for (std::size_t i = 0; i + 2 < n && i < 60; i += 3) {
    const std::size_t start = bytes[i] * n / 256;
    const std::size_t length = 1 + bytes[i + 1] * (n - start - 1) / 255;
    const std::size_t repeat = 1 + bytes[i + 2] % 4;
    paths[(i / 3) % 2].pieces.push_back({0, start, length, repeat});
  }
  if (n >= 3) {
    const std::size_t cut = bytes[n - 1] * n / 256;
    const std::size_t length = 1 + bytes[n - 2] * (n - cut - 1) / 255;
    const std::size_t repeat = std::min<std::size_t>(2 + bytes[n - 3], (256 * 1024) / length);
    paths[2].pieces = {
        {0, 0, cut, 1}, {0, cut, length, repeat}, {0, cut + length, n - cut - length, 1}};
  }
  for (Path& path : paths) {
    std::size_t total = 0;
    for (const Piece& piece : path.pieces) total += piece.length * piece.repeat;
    for (std::size_t k = 0; k <= total; k += 1 + total / 10) path.lengths.push_back(k);
    for (std::size_t k = total > 12 ? total - 12 : 0; k <= total; ++k) path.lengths.push_back(k);
  }
  return paths;
}

std::vector<std::uint8_t> Expand(std::span<const std::uint8_t> bytes, const Path& path) {
  std::vector<std::uint8_t> out;
  for (const Piece& piece : path.pieces) {
    for (std::size_t r = 0; r < piece.repeat; ++r) {
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(piece.start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(piece.start + piece.length));
    }
  }
  return out;
}

// The inflate probe as zlib's inflate reads it: the first 512 bytes and the count of what it
// decodes, up to the cap, or nothing.
std::optional<kestrel::testing::InflatedHead> ZlibProbe(std::span<const std::uint8_t> bytes,
                                                        bool check_adler32) {
  using kestrel::detect::kInflateCap;
  if (bytes.size() < kestrel::detect::kMinInflateInput) return std::nullopt;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) std::abort();
  if (!check_adler32) inflateValidate(&zs, 0);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  kestrel::testing::InflatedHead got;
  std::array<std::uint8_t, 64 * 1024> out;
  bool ok = false;
  for (;;) {
    const std::size_t room = std::min<std::size_t>(out.size(), kInflateCap - got.total);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(room);
    int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = room - zs.avail_out;
    const std::size_t take = std::min(produced, kestrel::detect::kImageWindow - got.head.size());
    got.head.insert(got.head.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take));
    got.total += produced;
    if (got.total >= kInflateCap || ret == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (ret == Z_NEED_DICT) {
      static const Bytef kEmpty = 0;
      if (zs.adler == 1 && inflateSetDictionary(&zs, &kEmpty, 0) == Z_OK) continue;
      break;
    }
    if (ret != Z_OK) break;
  }
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const kestrel::detect::DetectOptions checks = kestrel::fuzzing::DetectOptionsFor(size);
  std::size_t name_len = std::min<std::size_t>(data[0], size - 1);
  std::string_view name(reinterpret_cast<const char*>(data + 1), name_len);
  std::span<const std::uint8_t> bytes(data + 1 + name_len, size - 1 - name_len);
  auto finding = kestrel::detect::CheckStreamContent(name, bytes, checks);
  if (finding && finding->StreamName != name) std::abort();

  const auto probe = kestrel::testing::probeInflate(bytes, checks);
  const auto zlib = ZlibProbe(bytes, checks.check_adler32);
  if (probe.has_value() != zlib.has_value() ||
      (probe && (probe->head != zlib->head || probe->total != zlib->total))) {
    std::abort();
  }

  // Handed over in chunks whose sizes the name's bytes choose, the stream has the same facts.
  kestrel::detect::ContentAnalyzer chunked(checks);
  for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
    const std::size_t step =
        name.empty() ? 1 : 1 + static_cast<std::uint8_t>(name[k % name.size()]) * (1 + k % 3 * 40);
    const std::size_t n = std::min(bytes.size() - at, step);
    chunked.Add(bytes.subspan(at, n));
    at += n;
  }
  if (chunked.Finish() != AnalyzeContent(bytes, checks)) std::abort();

  const std::vector<Window> windows = WindowsOf(bytes);
  const auto together = kestrel::detect::AnalyzeWindows(bytes, windows, checks);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (together[i] != AnalyzeContent(bytes.subspan(windows[i].start, windows[i].length), checks)) {
      std::abort();
    }
  }

  const std::vector<Path> paths = PathsOf(bytes);
  const std::span<const std::uint8_t> buffers[] = {bytes};
  const auto pieced = kestrel::detect::AnalyzePaths(buffers, paths, checks);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::vector<std::uint8_t> whole = Expand(bytes, paths[p]);
    for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
      const std::span<const std::uint8_t> content(whole.data(), paths[p].lengths[k]);
      if (pieced[p][k] != AnalyzeContent(content, checks)) std::abort();
    }
  }
  return 0;
}
