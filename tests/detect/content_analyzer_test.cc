#include "detect/content_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "detect/detect_internal.h"
#include "support/inflate_oracles.h"
#include "support/test_files.h"

namespace kestrel::detect {
void PrintTo(const ContentFacts& f, std::ostream* os);  // detect_test.cc

namespace {

using testing::Bytes;
using testing::inflateFacts;
using testing::ToBytes;
using testing::ZlibCompress;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// `what` put at `offset` into `data`.
Bytes Put(Bytes data, std::size_t offset, std::string_view what) {
  std::copy(what.begin(), what.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
  return data;
}

// `what` at `offset` in `n` bytes of random filler.
Bytes At(std::size_t n, std::size_t offset, std::string_view what, unsigned seed = 7) {
  return Put(Random(n, seed), offset, what);
}

// The facts put together from the detector's single-purpose searches over the whole buffer: an
// account of what each fact is that shares no code with the analyser's pass.
ContentFacts Reference(const Bytes& d) {
  ContentFacts f;
  f.rawExcerpt = hexExcerpt(d);
  f.isPE = isPEHeader(d);
  if (f.isPE) return f;
  InflateFacts inflated = inflateFacts(d);
  f.inflatedIsPE = inflated.isPE;
  f.inflatedExcerpt = inflated.excerpt;
  f.inflatedHasImageSignature = inflated.hasImageSignature;
  f.rawHasImageSignature = hasImageSignature(d);
  f.startsWithPostScript = d.size() >= 2 && d[0] == '%' && d[1] == '!';
  f.entropy = calculateEntropy(d);
  f.hasScriptMarker = containsScriptMarker(d);
  f.linkMatch = findLinkPattern(d);
  return f;
}

// The facts of `d` handed over in chunks of the sizes `size_of` gives; the last one with Finish
// when `last_with_finish`.
ContentFacts InChunks(const Bytes& d, const std::function<std::size_t(std::size_t)>& size_of,
                      bool last_with_finish = false) {
  ContentAnalyzer analyzer;
  std::size_t at = 0;
  for (std::size_t k = 0; at < d.size(); ++k) {
    const std::size_t n = std::min(std::max<std::size_t>(size_of(k), 1), d.size() - at);
    if (last_with_finish && at + n == d.size()) return analyzer.Finish(std::span(d).subspan(at));
    analyzer.Add(std::span(d).subspan(at, n));
    at += n;
  }
  return analyzer.Finish();
}

constexpr std::size_t kBlock = 16 * 1024;
constexpr std::size_t kMiB = 1024 * 1024;

// However a stream is cut into chunks, the analyser gives the facts of the whole buffer, at the
// places where a fact changes: the first 2, 10, 16 and 512 bytes, the inflate probe's end and cap,
// words across the edges of chunks and of the analyser's own blocks, and the 1 MiB link window.
TEST(ContentAnalyzer, ChunksOfAnySizeGiveTheFactsOfTheWholeBuffer) {
  const Bytes mz_payload = Cat({ToBytes("MZ"), Random(3000, 1)});
  const Bytes zlib_mz = ZlibCompress(mz_payload);
  Bytes zlib_mz_cut = zlib_mz;
  zlib_mz_cut.resize(zlib_mz.size() - 1);     // the checksum's last byte is missing
  const Bytes empty_zlib = ZlibCompress({});  // 8 bytes: a complete stream, too short to try
  const Bytes bomb = ZlibCompress(Cat({ToBytes("MZ"), Bytes(kInflateCap + 200'000, 'A')}), 9);
  Bytes bomb_cut = bomb;
  bomb_cut.resize(bomb.size() - 50);  // still inflates past the cap
  const Bytes png = Cat({{0x89, 'P', 'N', 'G'}, Random(40'000, 2)});
  struct Row {
    const char* label;
    Bytes data;
    std::function<bool(const ContentFacts&)> shows;  // what the row is about, in the facts
  } rows[] = {
      {"empty", {}, [](const ContentFacts& f) { return f.rawExcerpt.empty(); }},
      {"one byte", ToBytes("M"), [](const ContentFacts& f) { return !f.isPE; }},
      {"MZ", Cat({ToBytes("MZ"), Random(70'000, 3)}),
       [](const ContentFacts& f) { return f.isPE && f.rawExcerpt.size() == 32; }},
      {"%!", Cat({ToBytes("%!PS"), Random(100, 4)}),
       [](const ContentFacts& f) { return f.startsWithPostScript; }},
      {"zlib with MZ", zlib_mz, [](const ContentFacts& f) { return f.inflatedIsPE; }},
      {"zlib with MZ, cut short", zlib_mz_cut,
       [](const ContentFacts& f) { return !f.inflatedIsPE; }},
      {"zlib with MZ, then other bytes", Cat({zlib_mz, Random(50'000, 5)}),
       [](const ContentFacts& f) { return f.inflatedIsPE; }},
      {"zlib of a PNG", ZlibCompress(png),
       [](const ContentFacts& f) { return f.inflatedHasImageSignature; }},
      {"zlib past the cap", bomb, [](const ContentFacts& f) { return f.inflatedIsPE; }},
      {"zlib cut after the cap", bomb_cut, [](const ContentFacts& f) { return f.inflatedIsPE; }},
      {"complete zlib stream of 8 bytes", empty_zlib,
       [](const ContentFacts& f) { return !f.inflatedIsPE; }},
      {"zlib stream of nothing and two bytes more", Cat({empty_zlib, ToBytes("..")}),
       [](const ContentFacts& f) { return !f.inflatedIsPE; }},
      {"signature ends at byte 512", At(4000, 510, "BM"),
       [](const ContentFacts& f) { return f.rawHasImageSignature; }},
      {"signature past byte 512", At(4000, 511, "BM", 8), [](const ContentFacts&) { return true; }},
      {"marker across the first block edge", At(3 * kBlock, kBlock - 4, "Javascript"),
       [](const ContentFacts& f) { return f.hasScriptMarker; }},
      {"marker across a 1 MiB edge", At(kMiB + 100, kMiB - 9, "powershell"),
       [](const ContentFacts& f) { return f.hasScriptMarker; }},
      {"marker ends the data", At(2 * kBlock + 3, 2 * kBlock + 3 - 7, "JScript"),
       [](const ContentFacts& f) { return f.hasScriptMarker; }},
      {"link across a block edge", At(2 * kBlock + 10, kBlock - 1, "file://"),
       [](const ContentFacts& f) { return f.linkMatch == "file://"; }},
      {"link with a long s across a 512-byte edge", At(2000, 508, "powerſhell:"),
       [](const ContentFacts& f) { return f.linkMatch == "powerſhell:"; }},
      {"link ends the 1 MiB window", At(kMiB + 50, kMiB - 4, "cmd:"),
       [](const ContentFacts& f) { return f.linkMatch == "cmd:"; }},
      {"link runs past the 1 MiB window", At(kMiB + 50, kMiB - 3, "cmd:"),
       [](const ContentFacts& f) { return !f.linkMatch; }},
      {"link words only past 1 MiB", At(kMiB + 5000, kMiB + 10, "javascript:"),
       [](const ContentFacts& f) { return !f.linkMatch; }},
      {"two links, the first across an edge",
       Put(At(3 * kBlock, 2 * kBlock + 5, "/bin/sh"), kBlock - 2, "vbscript:"),
       [](const ContentFacts& f) { return f.linkMatch == "vbscript:"; }},
      {"random", Random(kMiB + 3 * kBlock + 7, 9),
       [](const ContentFacts& f) { return f.entropy > 7.9; }},
  };
  const std::vector<std::size_t> sizes = {1,   15,         16,         17,       511,  512,
                                          513, kBlock - 1, kBlock + 1, kMiB - 1, kMiB, kMiB + 1};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const ContentFacts want = Reference(r.data);
    EXPECT_TRUE(r.shows(want)) << "the row no longer shows what it is about";
    EXPECT_EQ(AnalyzeContent(r.data), want);
    for (std::size_t size : sizes) {
      SCOPED_TRACE("chunks of " + std::to_string(size));
      EXPECT_EQ(InChunks(r.data, [&](std::size_t) { return size; }), want);
      EXPECT_EQ(InChunks(
                    r.data, [&](std::size_t) { return size; }, true),
                want);
    }
    // Irregular cuts: every size from 1 to 40, then ever larger.
    EXPECT_EQ(InChunks(r.data, [](std::size_t k) { return k < 40 ? k + 1 : k * k * 7; }), want);
  }
}

}  // namespace
}  // namespace kestrel::detect
