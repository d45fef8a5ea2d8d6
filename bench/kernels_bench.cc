// The detector's kernels at 4 KiB, 1 MiB and 64 MiB. Every bytes_per_second figure counts only the
// bytes a kernel really examined (a search that stops at a match counts the bytes before it; the
// inflate probe counts the bytes it inflated). A kernel that stops after a few bytes whatever the
// input's size is given in calls per second ("calls").
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_files.h"
#include "detect/detect.h"
#include "detect/detect_internal.h"
#include "support/deflate_bits.h"
#include "support/inflate_oracles.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace kestrel::detect;
using kestrel::testing::inflateFacts;
using kestrel::testing::probeInflate;

Bytes RandomBytes(std::size_t n) {
  std::mt19937_64 rng(42);
  Bytes out(n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    for (int k = 0; k < 8; ++k)
      out[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return out;
}

// Text of words, tags and Korean syllables that never repeats itself, so that the branch
// predictor cannot learn where the candidates of the searches lie.
Bytes TextBytes(std::size_t n) { return kestrel::bench::TextBytes(n, 42); }

// Text full of near misses for both literal searches, laid out as the hostile benchmark lays it out
// in 512-byte sectors that each start a few bytes further on: every prefix of a link word and of a
// script marker, but no link word with its ending and no marker ("Powershell" has a capital P).
Bytes NearMissBytes(std::size_t n) {
  static constexpr std::string_view kChunk =
      "JScrip Javascrip powershel javascript vbscript file:/ Powershell cmd /bin/s JAVASCRIPT ";
  Bytes text;
  while (text.size() < n + n / 512 * 7 + 512) text.insert(text.end(), kChunk.begin(), kChunk.end());
  Bytes out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; ++i) {
    const auto piece = text.begin() + static_cast<std::ptrdiff_t>(512 * i + i % 7);
    out.insert(out.end(), piece, piece + 512);
  }
  out.resize(n);
  return out;
}

Bytes Zlib(const Bytes& in) {
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  Bytes out(len);
  compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(len);
  return out;
}

const Bytes& Data(int kind, std::size_t n) {
  static std::map<std::pair<int, std::size_t>, Bytes> cache;
  auto& slot = cache[{kind, n}];
  if (slot.empty()) {
    if (kind == 0) slot = RandomBytes(n);
    if (kind == 1) slot = TextBytes(n);
    if (kind == 2) slot = Zlib(TextBytes(n));
    if (kind == 3) slot = NearMissBytes(n);
  }
  return slot;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
}

// `n`: the bytes one call really examined.
void SetBytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

void SetCalls(benchmark::State& state) {
  state.counters["calls"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The bytes the marker search looks at: all of them, or those before the first marker.
std::size_t MarkerSearchBytes(const Bytes& d) {
  const std::size_t at = findScriptMarker(d, 0, d.size());
  return at == kNotFound ? d.size() : at;
}

// The bytes the link search looks at: the first 1 MiB, or up to the end of the leftmost match.
std::size_t LinkSearchBytes(const Bytes& d) {
  const std::span<const std::uint8_t> window(d.data(), std::min(d.size(), kPatternWindow));
  const auto match = findLinkIn(window, 0, window.size());
  return match ? match->offset + match->length : window.size();
}

// The bytes the inflate probe produced (0 when it gives nothing).
std::size_t InflatedBytes(const Bytes& d) {
  const auto head = probeInflate(d);
  return head ? static_cast<std::size_t>(head->total) : 0;
}

void BM_Entropy(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(calculateEntropy(d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_Entropy)->Apply(Sizes);

void BM_EntropyText(benchmark::State& state) {
  const Bytes& d = Data(1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(calculateEntropy(d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_EntropyText)->Apply(Sizes);

void BM_ScriptMarkersText(benchmark::State& state) {
  const Bytes& d = Data(1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(containsScriptMarker(d));
  SetBytes(state, MarkerSearchBytes(d));
}
BENCHMARK(BM_ScriptMarkersText)->Apply(Sizes);

void BM_ScriptMarkersRandom(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(containsScriptMarker(d));
  SetBytes(state, MarkerSearchBytes(d));
}
BENCHMARK(BM_ScriptMarkersRandom)->Apply(Sizes);

void BM_ScriptMarkersNearMiss(benchmark::State& state) {
  const Bytes& d = Data(3, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(containsScriptMarker(d));
  SetBytes(state, MarkerSearchBytes(d));
}
BENCHMARK(BM_ScriptMarkersNearMiss)->Apply(Sizes);

void BM_LinkPatternText(benchmark::State& state) {
  const Bytes& d = Data(1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(findLinkPattern(d));
  SetBytes(state, LinkSearchBytes(d));
}
BENCHMARK(BM_LinkPatternText)->Apply(Sizes);

void BM_LinkPatternRandom(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(findLinkPattern(d));
  SetBytes(state, LinkSearchBytes(d));
}
BENCHMARK(BM_LinkPatternRandom)->Apply(Sizes);

void BM_LinkPatternNearMiss(benchmark::State& state) {
  const Bytes& d = Data(3, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(findLinkPattern(d));
  SetBytes(state, LinkSearchBytes(d));
}
BENCHMARK(BM_LinkPatternNearMiss)->Apply(Sizes);

// Inflated bytes per second (at most the 10 MiB cap per call).
void BM_InflateProbeCompressed(benchmark::State& state) {
  const Bytes& d = Data(2, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(probeInflate(d));
  SetBytes(state, InflatedBytes(d));
}
BENCHMARK(BM_InflateProbeCompressed)->Apply(Sizes);

// Random data fails at its 2-byte header, whatever its size.
void BM_InflateProbeRandom(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(probeInflate(d));
  SetCalls(state);
}
BENCHMARK(BM_InflateProbeRandom)->Arg(1 << 20);

// The probe as AnalyzeContent uses it: it stops after the first 512 inflated bytes when they
// hold neither "MZ" nor an image signature, whatever the stream's size.
void BM_InflateFactsCompressed(benchmark::State& state) {
  const Bytes& d = Data(2, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(inflateFacts(d));
  SetCalls(state);
}
BENCHMARK(BM_InflateFactsCompressed)->Arg(1 << 20);

// The whole single pass over a stream: counts, markers, pattern, probe.
void BM_AnalyzeContentRandom(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(AnalyzeContent(d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_AnalyzeContentRandom)->Apply(Sizes);

void BM_AnalyzeContentText(benchmark::State& state) {
  const Bytes& d = Data(1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(AnalyzeContent(d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_AnalyzeContentText)->Apply(Sizes);

void BM_AnalyzeContentNearMiss(benchmark::State& state) {
  const Bytes& d = Data(3, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(AnalyzeContent(d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_AnalyzeContentNearMiss)->Apply(Sizes);

// Reads 16 bytes, whatever the data's size.
void BM_HexExcerpt(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hexExcerpt(d));
  SetCalls(state);
}
BENCHMARK(BM_HexExcerpt)->Arg(4 << 10);

void BM_CheckStreamContentRandom(benchmark::State& state) {
  const Bytes& d = Data(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CheckStreamContent("BinData/BIN0001.jpg", d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_CheckStreamContentRandom)->Apply(Sizes);

void BM_CheckStreamContentText(benchmark::State& state) {
  const Bytes& d = Data(1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CheckStreamContent("Contents/section0.xml", d));
  SetBytes(state, d.size());
}
BENCHMARK(BM_CheckStreamContentText)->Apply(Sizes);

// A zeros bomb that begins with "MZ": a zlib stream of about 10 KB that inflates past the cap, so
// that the probe decodes it to the cap. Against it, zlib's inflate of the same 10 MiB.
const Bytes& ZerosBomb() {
  static const Bytes bomb = [] {
    Bytes data(kInflateCap + kInflateCap / 20, 0);
    data[0] = 'M';
    data[1] = 'Z';
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
  }();
  return bomb;
}

void BM_InflateProbeZerosBomb(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(probeInflate(ZerosBomb()));
  SetCalls(state);
}
BENCHMARK(BM_InflateProbeZerosBomb);

void BM_ZlibInflateZerosBomb(benchmark::State& state) {
  Bytes out(kInflateCap);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<Bytef*>(ZerosBomb().data());
    zs.avail_in = static_cast<uInt>(ZerosBomb().size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    benchmark::DoNotOptimize(inflate(&zs, Z_NO_FLUSH));
    inflateEnd(&zs);
  }
  SetCalls(state);
}
BENCHMARK(BM_ZlibInflateZerosBomb);

// A sector that a zlib stream loops over, taken 2,048 times (1 MiB, as a sector chain that loops
// onto itself reads it): the facts of the path, with one length and with two (the probe then also
// seeks the least input that reaches the cap), against the same bytes laid out and analysed.
const Bytes& LoopingSector() {
  static const Bytes sector = kestrel::testing::LoopingZlibSector();
  return sector;
}
std::vector<Path> LoopingPath(std::size_t lengths) {
  Path path;
  path.pieces = {{0, 0, LoopingSector().size(), 2048}};
  path.lengths = {std::size_t{1} << 20};
  if (lengths == 2) path.lengths.push_back((std::size_t{1} << 20) - 4096);
  return {path};
}
void BM_AnalyzePathsLoopingSector(benchmark::State& state) {
  const std::vector<Path> paths = LoopingPath(static_cast<std::size_t>(state.range(0)));
  const std::span<const std::uint8_t> buffers[] = {LoopingSector()};
  for (auto _ : state) benchmark::DoNotOptimize(AnalyzePaths(buffers, paths));
  SetCalls(state);
}
BENCHMARK(BM_AnalyzePathsLoopingSector)->Arg(1)->Arg(2);

void BM_AnalyzeContentLoopingSectorLaidOut(benchmark::State& state) {
  Bytes laid_out;
  for (int i = 0; i < 2048; ++i) {
    laid_out.insert(laid_out.end(), LoopingSector().begin(), LoopingSector().end());
  }
  for (auto _ : state) benchmark::DoNotOptimize(AnalyzeContent(laid_out));
  SetCalls(state);
}
BENCHMARK(BM_AnalyzeContentLoopingSectorLaidOut);

}  // namespace

BENCHMARK_MAIN();
