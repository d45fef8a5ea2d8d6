// Raw Deflate decoding of ZIP-entry-like content: zlib's inflate against the whole-output decoder
// the ZIP reader uses, on the kinds of data the whole-file benchmark puts in its HWPX.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "bench_files.h"
#include "codec/inflate.h"

namespace {

using kestrel::bench::Bytes;

// The values double as indexes into the vector GetSample builds, so their order must match the
// list its loop walks: kBitmap is 1 and picks samples[1].
enum Kind { kText, kBitmap, kRandom, kSmallText };

struct Sample {
  Bytes content;
  Bytes deflated;
};

// Builds all four samples on the first call, before the caller's timed loop, so both decoders get
// identical bytes and generation is never timed.
const Sample& GetSample(Kind kind) {
  static const std::vector<Sample> samples = [] {
    constexpr std::size_t kSize = 9 * 1024 * 1024;
    std::vector<Sample> s;
    for (Kind k : {kText, kBitmap, kRandom, kSmallText}) {
      Bytes c = k == kText     ? kestrel::bench::TextBytes(kSize, 300)
                : k == kBitmap ? kestrel::bench::BitmapBytes(kSize, 200)
                : k == kRandom ? kestrel::bench::RandomBytes(kSize, 100)
                               : kestrel::bench::TextBytes(16 * 1024, 400);  // a small XML part
      // Must come before the push_back, which moves c away.
      Bytes d = kestrel::bench::RawDeflate(c, 6);
      s.push_back({std::move(c), std::move(d)});
    }
    return s;
  }();
  return samples[kind];
}

void BM_Zlib(benchmark::State& state) {
  const Sample& s = GetSample(static_cast<Kind>(state.range(0)));
  // Allocated once at the exact inflated size, so the loop times no allocation.
  Bytes out(s.content.size());
  for (auto _ : state) {
    z_stream zs{};
    // Negative window bits select raw Deflate, without zlib header or checksum. Setup and teardown
    // are part of each timed iteration.
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytef*>(s.deflated.data());
    zs.avail_in = static_cast<uInt>(s.deflated.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in one call; any result but Z_STREAM_END means it did not
    // decode completely.
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    inflateEnd(&zs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.content.size()));
}
BENCHMARK(BM_Zlib)->Arg(kText)->Arg(kBitmap)->Arg(kRandom)->Arg(kSmallText);

void BM_InflateRaw(benchmark::State& state) {
  const Sample& s = GetSample(static_cast<Kind>(state.range(0)));
  Bytes out(s.content.size());
  for (auto _ : state) {
    const auto o = kestrel::codec::InflateRaw(s.deflated, out);
    if (o.status != kestrel::codec::InflateStatus::kEnd) state.SkipWithError("decoder failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts inflated bytes, as BM_Zlib does, so the rates compare directly: kSmallText adds 16,384
  // per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.content.size()));
}
BENCHMARK(BM_InflateRaw)->Arg(kText)->Arg(kBitmap)->Arg(kRandom)->Arg(kSmallText);

}  // namespace

BENCHMARK_MAIN();
