#include "detect/detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef KESTREL_HAVE_RE2
#include <re2/re2.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "detect/detect_internal.h"
#include "support/deflate_bits.h"
#include "support/inflate_oracles.h"
#include "support/test_files.h"

namespace kestrel::detect {

// Facts printed readably when a comparison fails.
void PrintTo(const ContentFacts& f, std::ostream* os) {
  *os << "{isPE " << f.isPE << ", entropy " << f.entropy << ", raw " << f.rawExcerpt
      << ", inflatedIsPE " << f.inflatedIsPE << " " << f.inflatedExcerpt << ", signatures "
      << f.rawHasImageSignature << f.inflatedHasImageSignature << ", %! " << f.startsWithPostScript
      << ", marker " << f.hasScriptMarker << ", link " << f.linkMatch.value_or("-") << "}";
}

namespace {

using testing::AnalyzePrefixes;
using testing::Bytes;
using testing::inflateDecisionPoint;
using testing::inflateFacts;
using testing::probeInflate;
using testing::ToBytes;
using testing::tryDecompress;
using testing::ZlibCompress;

constexpr std::string_view kHidden = "실행 파일(PE/DLL - MZ Header) 은닉 발견";
constexpr std::string_view kCompressed = "압축 해제된 데이터 내부에서 실행 파일 발견";
constexpr std::string_view kDisguised = "이미지로 위장된 악성 스크립트(JScript/PowerShell) 발견";
constexpr std::string_view kNonStandard = "비표준 이미지 포맷 (특이사항 없음)";
constexpr std::string_view kEps = "EPS(PostScript) 취약점 벡터 발견";
constexpr std::string_view kScript = "스크립트 실행 코드 패턴 발견";
std::string HighDensity(std::string_view e) {
  return "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: " + std::string(e) + ")";
}
std::string Dll(std::string_view e) {
  return "의심스러운 DLL 파일 (Entropy: " + std::string(e) + ")";
}
std::string Link(std::string_view m) {
  return "악성 링크/커맨드 패턴 발견 (" + std::string(m) + ")";
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Fill(std::size_t n, std::uint8_t v = 0) { return Bytes(n, v); }

// Each of `values` distinct byte values (0, 1, ...) `times` times: entropy log2(values).
Bytes Uniform(int values, int times = 4) {
  Bytes out;
  for (int t = 0; t < times; ++t)
    for (int v = 0; v < values; ++v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A dyadic distribution: `twice` byte values occurring twice and `once` values once (from 0x80 on,
// away from ASCII). With 2 * twice + once = 256 its entropy is exactly 8 - twice / 128.
Bytes Dyadic(int twice, int once) {
  Bytes out;
  int v = 0x30;
  for (int i = 0; i < twice; ++i, ++v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  for (int i = 0; i < once; ++i, ++v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes Random(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// `text` placed at `offset` in n zero bytes.
Bytes At(std::size_t n, std::size_t offset, const Bytes& what) {
  Bytes out(n, 0);
  std::copy(what.begin(), what.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

// A zlib stream with the preset-dictionary flag and the given dictionary id.
Bytes ZlibWithDictId(const Bytes& payload, std::uint32_t dict_id) {
  Bytes raw = testing::RawDeflate(payload);
  std::uint8_t cmf = 0x78;
  std::uint8_t flg = 0x20 | 0x80;  // FDICT, default level
  flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
  Bytes out = {cmf,
               flg,
               static_cast<std::uint8_t>(dict_id >> 24),
               static_cast<std::uint8_t>(dict_id >> 16),
               static_cast<std::uint8_t>(dict_id >> 8),
               static_cast<std::uint8_t>(dict_id)};
  out.resize(6 + raw.size());
  std::copy(raw.begin(), raw.end(), out.begin() + 6);
  uLong a = adler32(1, payload.data(), static_cast<uInt>(payload.size()));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(a >> s));
  return out;
}

struct Expect {
  std::string_view level;
  std::string reason;
  std::string hex;
};

struct Case {
  std::string label;
  std::string name;
  Bytes data;
  std::optional<Expect> expect;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.label);
  auto got = CheckStreamContent(c.name, c.data);
  if (!c.expect) {
    EXPECT_FALSE(got.has_value()) << got->RiskLevel << " " << got->Reason;
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->StreamName, c.name);
  EXPECT_EQ(got->RiskLevel, c.expect->level);
  EXPECT_EQ(got->Reason, c.expect->reason);
  EXPECT_EQ(got->HexDump, c.expect->hex);
}

TEST(CheckStreamContent, OutcomeTexts) {
  // UTF-8 byte lengths of the diagnosis texts, placeholders counted as written.
  EXPECT_EQ(kHidden.size(), 47u);
  EXPECT_EQ(kCompressed.size(), 60u);
  EXPECT_EQ(kDisguised.size(), 69u);
  EXPECT_EQ(kNonStandard.size(), 48u);
  EXPECT_EQ(HighDensity("%.2f").size(), 68u);
  EXPECT_EQ(Dll("%.2f").size(), 42u);
  EXPECT_EQ(kEps.size(), 39u);
  EXPECT_EQ(kScript.size(), 40u);
  EXPECT_EQ(Link("%s").size(), 42u);
}

TEST(CheckStreamContent, Cascade) {
  const Bytes mz = ToBytes("MZ");
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const Bytes random = Random(64 * 1024);
  const Bytes zlib_mz = ZlibCompress(mz);
  ASSERT_EQ(zlib_mz.size(), 10u);  // 2 header bytes, 4 of fixed-Huffman data, 4 checksum bytes
  const Bytes zlib_png = ZlibCompress(Cat({png, Random(4096, 7)}));
  const Bytes all256 = Uniform(256);

  const std::vector<Case> cases = {
      {"empty stream", "BodyText", {}, std::nullopt},
      {"empty image", "a.png", {}, Expect{kInfo, std::string(kNonStandard), ""}},
      {"empty eps", "x.eps", {}, Expect{kCritical, std::string(kEps), ""}},
      {"one byte M", "BodyText", ToBytes("M"), std::nullopt},
      {"MZ", "BodyText", mz, Expect{kCritical, std::string(kHidden), "4d5a"}},
      {"lower-case mz", "BodyText", ToBytes("mz\x90"), std::nullopt},
      {"MZ under image name", "a.png", Cat({mz, png}),
       Expect{kCritical, std::string(kHidden), "4d5a89504e470d0a1a0a"}},
      {"MZ under eps name", "x.eps", mz, Expect{kCritical, std::string(kHidden), "4d5a"}},
      {"MZ 15 bytes", "x", Cat({mz, Fill(13, 0xAB)}),
       Expect{kCritical, std::string(kHidden), "4d5aababababababababababababab"}},
      {"MZ 16 bytes", "x", Cat({mz, Fill(14, 0xAB)}),
       Expect{kCritical, std::string(kHidden), "4d5aabababababababababababababab"}},
      {"MZ 17 bytes", "x", Cat({mz, Fill(14, 0xAB), {0xCD}}),
       Expect{kCritical, std::string(kHidden), "4d5aabababababababababababababab"}},
      {"10-byte zlib of MZ", "Section0", zlib_mz,
       Expect{kCritical, std::string(kCompressed), "4d5a"}},
      {"zlib of MZ under image name", "x.jpg", zlib_mz,
       Expect{kCritical, std::string(kCompressed), "4d5a"}},
      {"raw deflate of MZ is not inflated", "x.bin", testing::RawDeflate(Cat({mz, Fill(100)})),
       std::nullopt},
      {"upper-case image name",
       "PHOTO.JPG",
       {0xFF, 0xD8, 0xFF},
       Expect{kInfo, std::string(kNonStandard), "ffd8ff"}},
      {"jpeg extension", "x.JPEG", ToBytes("abcd"),
       Expect{kInfo, std::string(kNonStandard), "61626364"}},
      {"image suffix must end the name", "photo.jpg.txt", ToBytes("abcd"), std::nullopt},
      {"png signature at 508", "a.png", At(600, 508, png), std::nullopt},
      {"png signature at 509", "a.png", At(600, 509, png),
       Expect{kInfo, std::string(kNonStandard), "00000000000000000000000000000000"}},
      {"BM at 510", "a.bmp", At(600, 510, ToBytes("BM")), std::nullopt},
      {"BM at 511", "a.bmp", At(600, 511, ToBytes("BM")),
       Expect{kInfo, std::string(kNonStandard), "00000000000000000000000000000000"}},
      {"any signature for any image name", "x.wmf", Cat({png, Fill(8)}), std::nullopt},
      {"placeable wmf", "x.wmf", Cat({{0xD7, 0xCD, 0xC6, 0x9A}, Fill(8)}), std::nullopt},
      {"gif", "x.gif", ToBytes("GIF89a"), std::nullopt},
      {"disguised powershell", "a.png", ToBytes("xx powershell -enc"),
       Expect{kCritical, std::string(kDisguised), "787820706f7765727368656c6c202d65"}},
      {"disguised JScript", "a.gif", ToBytes("JScript"),
       Expect{kCritical, std::string(kDisguised), "4a536372697074"}},
      {"PowerShell is no marker", "a.png", ToBytes("PowerShell"),
       Expect{kInfo, std::string(kNonStandard), "506f7765725368656c6c"}},
      {"javascript is no marker", "a.png", ToBytes("javascript"),
       Expect{kInfo, std::string(kNonStandard), "6a617661736372697074"}},
      {"wmf without placeable header but with a marker", "x.wmf",
       Cat({{0x01, 0x00, 0x09, 0x00}, ToBytes("Javascript")}),
       Expect{kCritical, std::string(kDisguised), "010009004a617661736372697074"}},
      {"signature in the inflated data spares an image", "x.png", zlib_png, std::nullopt},
      {"the same bytes under another name are dense", "x.bin", zlib_png,
       Expect{kWarning, HighDensity(formatEntropy(calculateEntropy(zlib_png))),
              hexExcerpt(zlib_png)}},
      {"256 values under a dll name", "BIN0001.dll", all256,
       Expect{kWarning, HighDensity("8.00"), "000102030405060708090a0b0c0d0e0f"}},
      {"256 values under a known stream name", "Section0", all256, std::nullopt},
      {"known fragment anywhere, any case", "My_BinData.dll", all256, std::nullopt},
      {"dense image with signature", "a.png", Cat({png, random}), std::nullopt},
      {"dense data without known name", "a.eps", random,
       Expect{kWarning, HighDensity(formatEntropy(calculateEntropy(random))), hexExcerpt(random)}},
      {"entropy exactly 7.0 is no dll finding", "x.dll", Uniform(128), std::nullopt},
      {"dll inside the name", "lib.dll.bak", Uniform(192),
       Expect{kWarning, Dll("7.58"), "000102030405060708090a0b0c0d0e0f"}},
      {"7.125 rounds to even", "x.DLL", Dyadic(112, 32),
       Expect{kWarning, Dll("7.12"), "30303131323233333434353536363737"}},
      {"7.875 rounds to even", "x.bin", Dyadic(16, 224),
       Expect{kWarning, HighDensity("7.88"), "30303131323233333434353536363737"}},
      {"postscript start", "Section0", ToBytes("%!PS-Adobe-3.0 EPSF-3.0"),
       Expect{kCritical, std::string(kEps), "252150532d41646f62652d332e302045"}},
      {"postscript under an image name with signature", "x.jpg", Cat({{0xFF, 0xD8, 0xFF, 0xE0}}),
       std::nullopt},
      {"eps name", "BinData/Image.EPS", ToBytes("plain"),
       Expect{kCritical, std::string(kEps), "706c61696e"}},
      {"script before link", "Section0", ToBytes("var a; JScript; javascript:x"),
       Expect{kCritical, std::string(kScript), "76617220613b204a5363726970743b20"}},
      {"link keeps its capitals", "Section0", ToBytes("<a href=\"JavaScript:void(0)\">"),
       Expect{kCritical, Link("JavaScript:"), "3c6120687265663d224a617661536372"}},
      {"leftmost link", "x", ToBytes("file://a cmd:b"),
       Expect{kCritical, Link("file://"), "66696c653a2f2f6120636d643a62"}},
      {"CMD:", "x", ToBytes("CMD:"), Expect{kCritical, Link("CMD:"), "434d443a"}},
      {"Cmd:", "x", ToBytes("run Cmd: x"), Expect{kCritical, Link("Cmd:"), "72756e20436d643a2078"}},
      {"cmd without colon", "x", ToBytes("cmd /c dir"), std::nullopt},
      {"/BIN/SH", "x", ToBytes("exec /BIN/SH"),
       Expect{kCritical, Link("/BIN/SH"), "65786563202f42494e2f5348"}},
      {"vbscript", "x", ToBytes("VBScript:"),
       Expect{kCritical, Link("VBScript:"), "56425363726970743a"}},
      {"powershell:", "x", ToBytes("POWERSHELL:"),
       Expect{kCritical, Link("POWERSHELL:"), "504f5745525348454c4c3a"}},
      {"long s folds to s", "x",
       ToBytes("java\xC5\xBF"
               "cript:"),
       Expect{kCritical,
              Link("java\xC5\xBF"
                   "cript:"),
              "6a617661c5bf63726970743a"}},
      {"invalid utf-8 around a match", "x",
       ToBytes("\xFF\xC5"
               "cmd:\xE2"),
       Expect{kCritical, Link("cmd:"), "ffc5636d643ae2"}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(CheckStreamContent, PatternWindowIsOneMebibyte) {
  const std::size_t w = kPatternWindow;
  Check({"cmd: fills the last four bytes", "x", At(w, w - 4, ToBytes("cmd:")),
         Expect{kCritical, Link("cmd:"), "00000000000000000000000000000000"}});
  Check({"colon one byte past the window", "x", At(w + 1, w - 3, ToBytes("cmd:")), std::nullopt});
  Check({"markers are sought everywhere", "x", At(w + 100, w + 50, ToBytes("JScript")),
         Expect{kCritical, std::string(kScript), "00000000000000000000000000000000"}});
}

TEST(CheckStreamContent, NamesWithInvalidUtf8NeverCrashOrMatch) {
  const Bytes data = ToBytes("abcd");
  Check({"invalid bytes in the suffix", "x.pn\xFF", data, std::nullopt});
  Check({"kelvin sign lower-cases to k", "\xE2\x84\xAA", data, std::nullopt});
  Check({"dotted capital I lower-cases to i",
         "A.G\xC4\xB0"
         "F",
         data, Expect{kInfo, std::string(kNonStandard), "61626364"}});
  Check({"truncated sequence", "x.png\xC4", data, std::nullopt});
}

TEST(LowerName, MapsAsciiAndTheTwoCodePointsIntoAscii) {
  EXPECT_EQ(lowerName("ABC.Png"), "abc.png");
  EXPECT_EQ(lowerName("\xC4\xB0\xE2\x84\xAA"), "ik");
  EXPECT_EQ(lowerName("\xC3\x80\xFF\xC4"), "\xC3\x80\xFF\xC4");  // others keep their bytes
  EXPECT_EQ(lowerName("\xE2\xE2\x84\xAA"), "\xE2k");
}

TEST(CalculateEntropy, KnownValues) {
  EXPECT_EQ(calculateEntropy({}), 0.0);
  EXPECT_EQ(calculateEntropy(Fill(1000, 7)), 0.0);
  EXPECT_EQ(calculateEntropy(Uniform(2)), 1.0);
  EXPECT_EQ(calculateEntropy(Uniform(128, 3)), 7.0);
  EXPECT_EQ(calculateEntropy(Uniform(256, 5)), 8.0);
  EXPECT_EQ(calculateEntropy(Dyadic(112, 32)), 7.125);
  // Not a multiple of the unrolled step.
  EXPECT_NEAR(calculateEntropy(ToBytes("aab")), 0.9182958340544896, 1e-15);
}

TEST(FormatEntropy, TwoDecimalsCorrectlyRounded) {
  EXPECT_EQ(formatEntropy(8.0), "8.00");
  EXPECT_EQ(formatEntropy(7.125), "7.12");
  EXPECT_EQ(formatEntropy(7.875), "7.88");
  EXPECT_EQ(formatEntropy(7.8049999), "7.80");
  EXPECT_EQ(formatEntropy(0.0), "0.00");
}

TEST(HasImageSignature, WindowAndLength) {
  struct Row {
    const char* label;
    Bytes data;
    bool want;
  } rows[] = {
      {"3 bytes of jpeg", {0xFF, 0xD8, 0xFF}, false},
      {"BM alone", ToBytes("BM"), false},
      {"BM in 4 bytes", {'B', 'M', 0, 0}, true},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, true},
      {"png head", {0x00, 0x89, 'P', 'N', 'G'}, true},
      {"gif", ToBytes("..GIF8"), true},
      {"wmf", {1, 2, 0xD7, 0xCD, 0xC6, 0x9A}, true},
      {"none", ToBytes("abcdefgh"), false},
      {"png wholly inside at 508", At(512, 508, {0x89, 'P', 'N', 'G'}), true},
      {"png cut by the window", At(1024, 509, {0x89, 'P', 'N', 'G'}), false},
      {"BM at 511 of 512", At(513, 511, ToBytes("BM")), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(hasImageSignature(r.data), r.want);
  }
}

TEST(TryDecompress, Outcomes) {
  const Bytes text = ToBytes(std::string(5000, 'x') + "tail");
  const Bytes z = ZlibCompress(text);
  Bytes bad_adler = z;
  bad_adler.back() ^= 1;
  Bytes truncated(z.begin(), z.end() - 1);
  Bytes trailing = Cat({z, ToBytes("garbage after the stream")});
  const Bytes one_m = ZlibCompress(ToBytes("M"));
  ASSERT_EQ(one_m.size(), 9u);
  Bytes empty_stream = Cat({ZlibCompress({}), ToBytes("..")});
  ASSERT_EQ(empty_stream.size(), 10u);
  Bytes bad_header = z;
  bad_header[1] ^= 1;
  Bytes big_window = z;
  big_window[0] = 0x88;  // window of 64 KiB
  big_window[1] = static_cast<std::uint8_t>(0x9C + (31 - (0x88 * 256 + 0x9C) % 31) % 31);

  struct Row {
    const char* label;
    Bytes data;
    std::optional<Bytes> want;
  } rows[] = {
      {"valid", z, text},
      {"wrong checksum", bad_adler, std::nullopt},
      {"cut short", truncated, std::nullopt},
      {"bytes after the stream are ignored", trailing, text},
      {"9 bytes are never tried", one_m, std::nullopt},
      {"10 bytes are", Cat({one_m, {0}}), ToBytes("M")},
      {"empty stream", empty_stream, Bytes{}},
      {"header check bits", bad_header, std::nullopt},
      {"window above 32 KiB", big_window, std::nullopt},
      {"raw deflate", testing::RawDeflate(text), std::nullopt},
      {"preset dictionary id 1", ZlibWithDictId(text, 1), text},
      {"preset dictionary other id", ZlibWithDictId(text, 0x024d0127), std::nullopt},
      {"not compressed", Random(1000), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto got = tryDecompress(r.data);
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *r.want);
    }
    // The probe that keeps only the head agrees.
    auto head = probeInflate(r.data);
    ASSERT_EQ(head.has_value(), r.want.has_value());
    if (head) {
      EXPECT_EQ(head->total, r.want->size());
      EXPECT_EQ(head->head,
                Bytes(r.want->begin(),
                      r.want->begin() + static_cast<std::ptrdiff_t>(
                                            std::min<std::size_t>(r.want->size(), kImageWindow))));
    }
  }
}

// The header checks made before the decoder is set up reject exactly what zlib's own rejects: every
// two-byte header, in front of the same deflate data and checksum, gives the outcome of a plain
// zlib inflate.
TEST(TryDecompress, HeaderPrecheckAgreesWithZlib) {
  const Bytes payload = ToBytes("hello hello hello");
  const Bytes raw = testing::RawDeflate(payload);
  const uLong adler = adler32(1, payload.data(), static_cast<uInt>(payload.size()));
  int accepted = 0;
  for (unsigned header = 0; header < 0x10000; ++header) {
    Bytes data = {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
    if ((header & 0x20) != 0) data.insert(data.end(), {0, 0, 0, 1});  // preset dictionary id 1
    data.insert(data.end(), raw.begin(), raw.end());
    for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<std::uint8_t>(adler >> s));

    z_stream zs{};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    Bytes out(100);
    zs.next_in = data.data();
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int ret = inflate(&zs, Z_FINISH);
    if (ret == Z_NEED_DICT && zs.adler == 1 && inflateSetDictionary(&zs, nullptr, 0) == Z_OK) {
      ret = inflate(&zs, Z_FINISH);
    }
    const bool zlib_accepts = ret == Z_STREAM_END;
    inflateEnd(&zs);

    auto got = tryDecompress(data);
    ASSERT_EQ(got.has_value(), zlib_accepts) << std::hex << header;
    if (got) {
      EXPECT_EQ(*got, payload);
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 60);  // methods 8, windows up to 32 KiB, both dictionary flags
}

TEST(TryDecompress, CapIsSuccess) {
  Bytes mz_then_zeros = Cat({ToBytes("MZ"), Fill(12 * 1024 * 1024 - 2)});
  Bytes z = ZlibCompress(mz_then_zeros);
  z.back() ^= 0xFF;  // a broken checksum past the cap is never examined
  auto got = tryDecompress(z);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), kInflateCap);
  Check({"executable inflating past the cap", "Section0", z,
         Expect{kCritical, std::string(kCompressed), "4d5a0000000000000000000000000000"}});

  // Exactly at the cap: the stream's end (and its broken checksum) come with the last byte.
  Bytes exact = ZlibCompress(Fill(kInflateCap, 'a'));
  exact.back() ^= 0xFF;
  auto at_cap = probeInflate(exact);
  ASSERT_TRUE(at_cap.has_value());
  EXPECT_EQ(at_cap->total, kInflateCap);

  // One byte short of the cap the checksum is checked.
  Bytes short_of_cap = ZlibCompress(Fill(kInflateCap - 1, 'a'));
  short_of_cap.back() ^= 0xFF;
  EXPECT_FALSE(probeInflate(short_of_cap).has_value());
}

// Streams of "MZ" and then one period repeated, short of the cap: the probe, which counts long
// repetitions without writing them, takes or refuses the stored checksum as zlib does, for each
// byte of it damaged in turn.
TEST(ProbeInflate, RepeatingOutputShortOfTheCapChecksLikeZlib) {
  for (const std::size_t period : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
    for (const std::size_t size : {kInflateCap - 1, kInflateCap / 2 + 7}) {
      Bytes data = ToBytes("MZ");
      data.reserve(size);
      for (std::size_t i = 2; i < size; ++i)
        data.push_back(static_cast<std::uint8_t>(i % period * 41));
      const Bytes z = ZlibCompress(data, 9);
      SCOPED_TRACE("period " + std::to_string(period) + ", " + std::to_string(size) + " bytes");
      const auto whole = probeInflate(z);
      ASSERT_TRUE(whole.has_value());
      EXPECT_EQ(whole->total, size);
      EXPECT_TRUE(inflateFacts(z).isPE);
      EXPECT_TRUE(AnalyzeContent(z).inflatedIsPE);
      for (std::size_t k = 1; k <= 4; ++k) {
        Bytes damaged = z;
        damaged[damaged.size() - k] ^= 0x10;
        EXPECT_FALSE(probeInflate(damaged).has_value()) << "checksum byte " << k;
        EXPECT_FALSE(inflateFacts(damaged).isPE) << "checksum byte " << k;
        EXPECT_FALSE(AnalyzeContent(damaged).inflatedIsPE) << "checksum byte " << k;
        const DetectOptions unchecked{.check_adler32 = false};
        EXPECT_TRUE(probeInflate(damaged, unchecked).has_value()) << "checksum byte " << k;
        EXPECT_TRUE(AnalyzeContent(damaged, unchecked).inflatedIsPE) << "checksum byte " << k;
      }
    }
  }
}

// Counting in eight interleaved tables, fed in pieces of any size, gives the same counts (and so
// bit for bit the same entropy) as one table fed byte by byte.
TEST(ByteCounter, AgreesWithPlainCounting) {
  const Bytes random = Random(100'003, 7);
  const Bytes text = ToBytes(std::string(70'001, 'p') + "JScript" + std::string(3, '\xFF'));
  for (const Bytes* data : {&random, &text}) {
    ByteCounts want{};
    for (std::uint8_t b : *data) ++want[b];
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{4099}, data->size()}) {
      SCOPED_TRACE(piece);
      ByteCounter counter;
      for (std::size_t at = 0; at < data->size(); at += piece) {
        counter.Add(std::span(*data).subspan(at, std::min(piece, data->size() - at)));
      }
      const ByteCounts got = counter.Totals();
      EXPECT_EQ(got, want);
      double reference = 0.0;
      for (std::uint64_t c : want) {
        if (c == 0) continue;
        double prob = static_cast<double>(c) / static_cast<double>(data->size());
        reference -= prob * std::log2(prob);
      }
      EXPECT_EQ(entropyOfCounts(got), reference);
      EXPECT_EQ(calculateEntropy(*data), reference);
    }
  }
}

// The single pass of AnalyzeContent goes block by block; markers and link words that straddle a
// block boundary, or lie in the last block, are found as the whole-buffer searches find them.
TEST(AnalyzeContent, SearchesAcrossBlockBoundaries) {
  const std::size_t block = 16 * 1024;
  struct Row {
    const char* label;
    std::size_t size;
    std::size_t offset;
    std::string what;
  } rows[] = {
      {"marker straddles the first boundary", 3 * block, block - 3, "Javascript"},
      {"marker ends the data", 2 * block + 5, 2 * block + 5 - 10, "powershell"},
      {"marker in the last short block", 2 * block + 20, 2 * block + 2, "JScript"},
      {"link straddles a boundary", 3 * block, 2 * block - 5, "vbScript:"},
      {"link straddles the window's end", kPatternWindow + block, kPatternWindow - 2, "cmd:"},
      {"link ends the window", kPatternWindow + block, kPatternWindow - 7, "/BIN/sh"},
      {"near misses only", 2 * block, block - 1, "JScrip powershel Javascrip cmd file:/"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Bytes data = At(r.size, r.offset, ToBytes(r.what));
    for (std::size_t i = 0; i < data.size(); i += 97)
      data[i] = static_cast<std::uint8_t>('J' + i % 40);
    const ContentFacts facts = AnalyzeContent(data);
    EXPECT_EQ(facts.hasScriptMarker, containsScriptMarker(data));
    EXPECT_EQ(facts.linkMatch, findLinkPattern(data));
    EXPECT_EQ(facts.entropy, calculateEntropy(data));
  }
}

// The probe that stops after the first 512 inflated bytes when they hold neither "MZ" nor an
// image signature gives the facts that the whole-stream probe gives, whenever they matter.
TEST(InflateFacts, AgreeWithTheWholeStreamProbe) {
  const Bytes png = Cat({{0x89, 'P', 'N', 'G'}, Random(20'000, 3)});
  const Bytes mz = Cat({ToBytes("MZ"), Fill(700'000)});
  const Bytes plain = Cat({Fill(600), Random(5000, 4)});
  Bytes broken_late = ZlibCompress(plain);
  broken_late.back() ^= 1;  // a wrong checksum, far behind the first 512 bytes
  Bytes png_broken_late = ZlibCompress(png);
  png_broken_late.back() ^= 1;
  Bytes signature_at_510 = At(4000, 510, ToBytes("BM"));
  Bytes signature_at_511 = At(4000, 511, ToBytes("BM"));
  struct Row {
    const char* label;
    Bytes data;
  } rows[] = {
      {"png", ZlibCompress(png)},
      {"mz", ZlibCompress(mz)},
      {"plain", ZlibCompress(plain)},
      {"plain with a wrong checksum", broken_late},
      {"png with a wrong checksum", png_broken_late},
      {"BM at 510", ZlibCompress(signature_at_510)},
      {"BM at 511", ZlibCompress(signature_at_511)},
      {"short", ZlibCompress(ToBytes("MZ!"))},
      {"empty stream", Cat({ZlibCompress({}), ToBytes("..")})},
      {"not compressed", Random(3000, 5)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    InflateFacts want;
    if (auto head = probeInflate(r.data); head && head->total > 0) {
      want.isPE = isPEHeader(head->head);
      if (want.isPE) want.excerpt = hexExcerpt(head->head);
      want.hasImageSignature = hasImageSignature(head->head);
    }
    const InflateFacts got = inflateFacts(r.data);
    EXPECT_EQ(got.isPE, want.isPE);
    EXPECT_EQ(got.excerpt, want.excerpt);
    EXPECT_EQ(got.hasImageSignature, want.hasImageSignature);
  }
}

// The facts of prefixes worked out together are those of each prefix worked out alone, around
// every point where they change: the inflate probe's point of decision, the end of a script
// marker or link word, the 512-byte signature window and the 1 MiB pattern window.
TEST(AnalyzePrefixes, AgreeWithEachPrefixAlone) {
  auto every = [](std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (std::size_t k = from; k <= to; ++k) out.push_back(k);
    return out;
  };
  auto around = [](std::initializer_list<std::size_t> points, std::size_t reach) {
    std::vector<std::size_t> out;
    for (std::size_t p : points) {
      for (std::size_t k = p > reach ? p - reach : 0; k <= p + reach; ++k) out.push_back(k);
    }
    return out;
  };
  const Bytes mz_stream = ZlibCompress(Cat({ToBytes("MZ"), Random(3000, 8)}));
  const Bytes png_stream = ZlibCompress(Cat({{0x89, 'P', 'N', 'G'}, Fill(5000, 'x')}), 0);
  Bytes mz_broken = mz_stream;
  mz_broken.back() ^= 1;  // a wrong checksum: no prefix inflates
  const Bytes capped_mz = ZlibCompress(Cat({ToBytes("MZ"), Fill(kInflateCap)}), 9);
  const Bytes capped_plain = ZlibCompress(Fill(kInflateCap + 10, 'a'), 9);
  // file:// and /bin/sh overlap in file://bin/sh; the long s stands for an s.
  const Bytes text = Cat({Random(700, 9), ToBytes("xx file://bin/sh yy JScript zz Javascript "),
                          ToBytes("java\xC5\xBF"
                                  "cript: powershell cmd:"),
                          Random(300, 10)});
  const Bytes wide = At(kPatternWindow + 64, kPatternWindow - 3, ToBytes("cmd:"));
  struct Row {
    const char* label;
    Bytes data;
    std::vector<std::size_t> lengths;
  };
  std::vector<Row> rows = {
      {"zlib stream of MZ, text after it",
       Cat({mz_stream, ToBytes(" JScript cmd:"), Random(100, 11)}),
       every(0, mz_stream.size() + 113)},
      {"stored zlib stream of a PNG", Cat({png_stream, ToBytes("/bin/sh")}),
       every(0, png_stream.size() + 7)},
      {"zlib stream of MZ with a wrong checksum", mz_broken, every(0, mz_broken.size())},
      {"MZ", Cat({ToBytes("MZ"), Random(600, 12)}), every(0, 602)},
      {"PostScript", Cat({ToBytes("%!PS"), Random(40, 13)}), every(0, 44)},
      {"markers and links", text, every(0, text.size())},
      {"link word at the end of the pattern window", wide,
       around({kPatternWindow, wide.size()}, 5)},
  };
  const std::size_t capped_from = inflateDecisionPoint(capped_mz);
  ASSERT_NE(capped_from, kNotFound);
  std::vector<std::size_t> capped_lengths = around({capped_from}, 3);
  capped_lengths.insert(capped_lengths.end(), {0, 10, capped_mz.size() / 2, capped_mz.size()});
  rows.push_back({"zlib stream of MZ past the cap", capped_mz, capped_lengths});
  rows.push_back({"zlib stream of text past the cap",
                  capped_plain,
                  {capped_plain.size(), 200, 10, capped_plain.size() - 1}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::vector<std::size_t> lengths;
    for (std::size_t k : r.lengths) lengths.push_back(std::min(k, r.data.size()));
    // Out of order and with repeats, as a scanner may ask.
    std::reverse(lengths.begin(), lengths.end());
    lengths.push_back(lengths.front());
    const std::vector<ContentFacts> got = AnalyzePrefixes(r.data, lengths);
    ASSERT_EQ(got.size(), lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE(lengths[i]);
      ASSERT_EQ(got[i], AnalyzeContent(std::span(r.data).first(lengths[i])));
    }
  }
  EXPECT_TRUE(AnalyzePrefixes(text, {}).empty());
}

// Windows at many starts and of many lengths over bytes that hold zlib streams, "MZ", "%!", image
// signatures, link words (one overlapping another) and script markers: each window's facts are
// those of its bytes analysed alone.
TEST(AnalyzeWindows, AgreeWithEachWindowAlone) {
  Bytes mz = Random(2000, 30);
  mz[0] = 'M';
  mz[1] = 'Z';
  const Bytes data = Cat({Random(300, 31), ZlibCompress(mz), ToBytes("MZ%!PS\x89PNG GIF8"),
                          Random(200, 32), ToBytes("xx file://bin/sh JScript cmd: powershell"),
                          Random(100, 33), ZlibCompress(Cat({ToBytes("BM"), Fill(3000)})),
                          ToBytes("Javascript javascript: vbscript:"), Random(600, 34)});
  std::mt19937 rng(35);
  std::vector<Window> windows;
  for (std::size_t start = 0; start < data.size(); start += 1 + rng() % 13) {
    for (int k = 0; k < 3; ++k) {
      const std::size_t room = data.size() - start;
      const std::size_t length = k == 0 ? room : k == 1 ? rng() % (room + 1) : rng() % 40;
      windows.push_back({start, std::min(length, room)});
    }
  }
  // Every start and length around the first zlib stream's end and the link words.
  for (std::size_t start : {std::size_t{300}, std::size_t{299}, std::size_t{301}}) {
    for (std::size_t length = 0; length < 2200 && start + length <= data.size(); length += 7) {
      windows.push_back({start, length});
    }
  }
  std::shuffle(windows.begin(), windows.end(), rng);
  const std::vector<ContentFacts> got = AnalyzeWindows(data, windows);
  ASSERT_EQ(got.size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(std::to_string(windows[i].start) + "+" + std::to_string(windows[i].length));
    ASSERT_EQ(got[i], AnalyzeContent(std::span(data).subspan(windows[i].start, windows[i].length)));
  }

  // The link window of 1 MiB counts from each window's own start.
  const Bytes wide = At(kPatternWindow + 200, kPatternWindow + 90, ToBytes("cmd:"));
  const std::vector<Window> shifted = {{0, wide.size()},         {93, wide.size() - 93},
                                       {94, wide.size() - 94},   {100, 1000},
                                       {kPatternWindow + 91, 3}, {kPatternWindow + 90, 4}};
  const std::vector<ContentFacts> far = AnalyzeWindows(wide, shifted);
  for (std::size_t i = 0; i < shifted.size(); ++i) {
    SCOPED_TRACE(shifted[i].start);
    EXPECT_EQ(far[i], AnalyzeContent(std::span(wide).subspan(shifted[i].start, shifted[i].length)));
  }
  EXPECT_FALSE(far[0].linkMatch.has_value());
  EXPECT_FALSE(far[1].linkMatch.has_value());
  EXPECT_TRUE(far[2].linkMatch.has_value());
}

// The bytes a path stands for, laid out whole.
Bytes Expand(const std::vector<Bytes>& buffers, const std::vector<Piece>& pieces) {
  Bytes out;
  for (const Piece& piece : pieces) {
    const Bytes& b = buffers[piece.buffer];
    for (std::size_t r = 0; r < piece.repeat; ++r) {
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(piece.start),
                 b.begin() + static_cast<std::ptrdiff_t>(piece.start + piece.length));
    }
  }
  return out;
}

// Paths pieced together from several buffers, with repeated pieces and with words, markers,
// signatures and zlib streams cut where pieces meet: each length's facts are those of its bytes
// laid out and analysed alone.
TEST(AnalyzePaths, AgreeWithEachContentAlone) {
  Bytes mz = Random(1500, 40);
  mz[0] = 'M';
  mz[1] = 'Z';
  const Bytes words = ToBytes(
      "xx file://bin/sh JScript cmd: java\xC5\xBF"
      "cript: ");
  const Bytes stored_mz = ZlibCompress(mz, 0);
  const Bytes text =
      Cat({Random(200, 41), words, stored_mz, ToBytes("\x89PNG Javascript powershell vbscript:"),
           Random(300, 42), ZlibCompress(Cat({ToBytes("BM"), Fill(2000)})), Random(100, 43)});
  // Buffer 1 is a copy of buffer 0, so that a path can take consecutive stretches of the text
  // from either and come out as the text itself; buffer 2 holds words in halves.
  const Bytes halves =
      ToBytes("script zz Java|Scr|ipt|cm|d:|M|Z|%|!|\x89P|NG|powers\xC5|\xBFhell:");
  auto cut = [&](std::string_view word) {
    const std::size_t at =
        std::string_view(reinterpret_cast<const char*>(halves.data()), halves.size()).find(word);
    return Piece{2, at, word.size(), 1};
  };
  const std::vector<Bytes> buffers = {text, text, halves};

  struct Row {
    const char* label;
    std::vector<Piece> pieces;
  };
  std::vector<Row> rows;
  {
    // The text cut at random places, every stretch from the other buffer than the last.
    std::mt19937 rng(44);
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = std::min<std::size_t>(text.size() - at, 1 + rng() % 90);
      pieces.push_back({pieces.size() % 2, at, length, 1});
      at += length;
    }
    rows.push_back({"text cut at random places", pieces});
  }
  rows.push_back({"marker across repetitions", {cut("script zz Java"), {2, 0, 6, 1}}});
  const Piece once = {2, 0, 14, 1};
  rows.push_back({"marker across repetitions", {{2, 0, 14, 5}, {2, 0, 6, 1}}});
  rows.push_back({"marker in three pieces", {once, cut("Scr"), cut("ipt"), once}});
  rows.push_back({"link in halves, long s cut",
                  {cut("cm"), cut("d:"), cut("powers\xC5"), cut("\xBFhell:"), {0, 0, 300, 2}}});
  rows.push_back({"MZ in halves", {cut("M"), cut("Z"), {0, 0, 600, 1}}});
  rows.push_back({"%! in halves", {cut("%"), cut("!"), {0, 0, 600, 1}}});
  rows.push_back({"PNG signature in halves", {{0, 0, 100, 3}, cut("\x89P"), cut("NG"), once}});
  {
    // The stored zlib stream of MZ cut in three, with a repeated piece in front of it.
    const std::size_t z = 200 + words.size();
    const std::size_t rest = stored_mz.size() - 701;
    rows.push_back(
        {"zlib stream in pieces",
         {{1, z, 700, 1}, {0, z + 700, 1, 1}, {1, z + 701, rest, 1}, {0, z + 701 + rest, 200, 1}}});
    rows.push_back({"zlib stream after a repetition", {{0, 0, 5, 3}, {1, z, 1700, 1}}});
  }
  std::vector<Path> paths;
  std::vector<Bytes> expanded;
  for (const Row& r : rows) {
    expanded.push_back(Expand(buffers, r.pieces));
    Path& path = paths.emplace_back();
    path.pieces = r.pieces;
    for (std::size_t n = 0; n <= expanded.back().size(); ++n) path.lengths.push_back(n);
    std::reverse(path.lengths.begin(), path.lengths.end());
  }
  ASSERT_EQ(Expand(buffers, rows[0].pieces), text);
  const std::vector<std::span<const std::uint8_t>> spans(buffers.begin(), buffers.end());
  const std::vector<std::vector<ContentFacts>> got = AnalyzePaths(spans, paths);
  ASSERT_EQ(got.size(), paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    SCOPED_TRACE(rows[p].label);
    ASSERT_EQ(got[p].size(), paths[p].lengths.size());
    for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
      const std::size_t n = paths[p].lengths[k];
      SCOPED_TRACE(n);
      ASSERT_EQ(got[p][k], AnalyzeContent(std::span(expanded[p]).first(n)));
    }
  }
  // The fixtures hold what they are meant to: words in halves are found, the stream in pieces
  // inflates.
  EXPECT_EQ(got[0][0].linkMatch, "file://");
  EXPECT_TRUE(got[1][0].hasScriptMarker);
  EXPECT_TRUE(got[8][0].inflatedIsPE);
  EXPECT_EQ(got[4][0].linkMatch, "cmd:");
  EXPECT_TRUE(got[5][0].isPE);
}

// A link word counts only inside the first 1 MiB, however the path reaches it: here a piece
// repeated up to 4 KiB short of the line, then the word in halves just before or across it.
TEST(AnalyzePaths, LinkWindowAcrossRepetitions) {
  const Bytes block = Random(4096, 45);
  const Bytes ends = Cat({Random(4092, 46), ToBytes("cmd:xx")});
  const std::vector<Bytes> buffers = {block, ends};
  const std::size_t before = kPatternWindow - 4096;
  struct Row {
    const char* label;
    std::vector<Piece> pieces;
    bool found;  // at the longest length
  } rows[] = {
      {"word ends on the line",
       {{0, 0, 4096, before / 4096}, {1, 0, 4094, 1}, {1, 4094, 4, 1}},
       true},
      {"word crosses the line",
       {{0, 0, 4096, before / 4096}, {0, 0, 2, 1}, {1, 0, 4094, 1}, {1, 4094, 4, 1}},
       false},
      {"word after the line", {{0, 0, 4096, before / 4096 + 1}, {1, 4092, 6, 1}}, false},
  };
  std::vector<Path> paths;
  for (const Row& r : rows) {
    Path& path = paths.emplace_back();
    path.pieces = r.pieces;
    const std::size_t total = Expand(buffers, r.pieces).size();
    for (std::size_t n : {std::size_t{0}, std::size_t{4096}, before + 1, kPatternWindow - 1,
                          kPatternWindow, kPatternWindow + 1, total}) {
      if (n <= total) path.lengths.push_back(n);
    }
  }
  const std::vector<std::span<const std::uint8_t>> spans(buffers.begin(), buffers.end());
  const std::vector<std::vector<ContentFacts>> got = AnalyzePaths(spans, paths);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    SCOPED_TRACE(rows[p].label);
    const Bytes whole = Expand(buffers, rows[p].pieces);
    for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
      SCOPED_TRACE(paths[p].lengths[k]);
      ASSERT_EQ(got[p][k], AnalyzeContent(std::span(whole).first(paths[p].lengths[k])));
    }
    EXPECT_EQ(got[p].back().linkMatch.has_value(), rows[p].found);
  }
}

// The point of decision is the shortest prefix whose probe succeeds.
TEST(InflateDecisionPoint, ShortestPrefixThatInflates) {
  const Bytes stream = ZlibCompress(Random(5000, 14));
  const Bytes capped = ZlibCompress(Cat({Random(3000, 15), Fill(kInflateCap)}), 9);
  Bytes broken = stream;
  broken.back() ^= 1;
  struct Row {
    const char* label;
    Bytes data;
  } rows[] = {
      {"stream and more", Cat({stream, ToBytes("after the stream")})},
      {"past the cap", capped},
      {"wrong checksum", broken},
      {"cut off", Bytes(stream.begin(), stream.end() - 1)},
      {"not zlib", Random(100, 16)},
      {"short", ZlibCompress(ToBytes("ab"))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::size_t at = inflateDecisionPoint(r.data);
    if (!tryDecompress(r.data)) {
      EXPECT_EQ(at, kNotFound);
      continue;
    }
    ASSERT_NE(at, kNotFound);
    EXPECT_TRUE(tryDecompress(std::span(r.data).first(at)).has_value());
    if (at > kMinInflateInput) {
      EXPECT_FALSE(tryDecompress(std::span(r.data).first(at - 1)).has_value());
    }
  }
}

TEST(ContainsScriptMarker, AnywhereCaseSensitive) {
  struct Row {
    std::string data;
    bool want;
  } rows[] = {
      {"JScript", true},
      {"Javascript", true},
      {"powershell", true},
      {"JavaScript", false},
      {"PowerShell", false},
      {"jscript", false},
      {"JScrip", false},
      {"powershel", false},
      {std::string(100, 'J') + "Javascript", true},
      {std::string(31, 'p') + "powershell" + std::string(40, 'x'), true},
      {std::string(1000, 'p'), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.data);
    EXPECT_EQ(containsScriptMarker(ToBytes(r.data)), r.want);
  }
  // Every offset around the vector block boundaries.
  for (std::size_t off = 0; off < 80; ++off) {
    Bytes d = At(100, off, ToBytes(off % 2 ? "powershell" : "JScript"));
    EXPECT_TRUE(containsScriptMarker(d)) << off;
    d.resize(off + (off % 2 ? 9 : 6));  // cut inside the marker
    EXPECT_FALSE(containsScriptMarker(d)) << off;
  }
}

}  // namespace
}  // namespace kestrel::detect

namespace kestrel::detect {
namespace {

constexpr std::string_view kLinkRegex =
    "(?i)(javascript:|vbscript:|file://|powershell:|cmd:|/bin/sh)";
constexpr std::string_view kLinkWordsForTests[] = {"javascript:", "vbscript:", "file://",
                                                   "powershell:", "cmd:",      "/bin/sh"};

// A copy of exactly the text's size, so that a sanitizer sees any read past its end.
Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

#ifdef KESTREL_HAVE_RE2
// What findLinkIn must give: RE2's leftmost match that starts at `from` or later, kept when it
// starts before `to`.
std::optional<LinkMatch> Re2LinkIn(std::string_view window, std::size_t from, std::size_t to) {
  static const RE2 re(kLinkRegex);
  re2::StringPiece m;
  if (!re.Match(window, from, window.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  const auto at = static_cast<std::size_t>(m.data() - window.data());
  if (at >= to) return std::nullopt;
  return LinkMatch{at, m.size()};
}
#endif  // KESTREL_HAVE_RE2

std::string Describe(const std::optional<LinkMatch>& m) {
  return m ? std::to_string(m->offset) + "+" + std::to_string(m->length) : "none";
}

#ifdef KESTREL_HAVE_RE2
// A link word in random case, its s written as the long s U+017F (C5 BF) now and then, and often
// spoilt so that it almost matches: cut short, one byte changed, or the long s cut in half.
std::string LinkWordVariant(std::mt19937& rng) {
  const std::string_view word = kLinkWordsForTests[rng() % std::size(kLinkWordsForTests)];
  std::string out;
  for (char c : word) {
    if (c == 's' && rng() % 3 == 0) {
      out += "\xC5\xBF";
    } else if (c >= 'a' && c <= 'z' && rng() % 2 == 0) {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out += c;
    }
  }
  switch (rng() % 6) {
    case 0:
      out.resize(rng() % out.size());
      break;
    case 1:
      out[rng() % out.size()] = "x:/\xC5\xBF\x0F\x1A Ss"[rng() % 10];
      break;
    case 2:
      if (auto at = out.find('\xBF'); at != std::string::npos) out.erase(at, 1);
      break;
    default:
      break;
  }
  return out;
}

// The hand-written search agrees with RE2 on the pattern it stands for, over inputs dense in the
// pattern's letters: whole words and near misses in both cases, with long s, other multi-byte
// characters and invalid bytes (also 0F and 1A, which turn into '/' and ':' when bit 5 is set).
// The inputs run to a few hundred bytes, so that matches fall on every position of the vector
// blocks and near the end of the data, where the search goes byte by byte; findLinkIn is also
// asked for a random range of starts.
TEST(FindLinkPattern, AgreesWithRe2) {
  static const RE2 re(kLinkRegex);
  ASSERT_TRUE(re.ok());
  const std::vector<std::string> pieces = {"java",     "JAVA",
                                           "script",   "SCRIPT",
                                           "\xC5\xBF", "cript",
                                           ":",        "/",
                                           "//",       "vb",
                                           "VB",       "file",
                                           "FiLe",     "power",
                                           "shell",    "PowerShell",
                                           "cmd",      "CMD",
                                           "bin",      "/bin",
                                           "sh",       "SH",
                                           "\xC5",     "\xBF",
                                           "\xFF",     "\xE2\x84\xAA",
                                           "s",        "S",
                                           "c",        "m",
                                           "d",        "p",
                                           "o",        "j",
                                           "a",        "x",
                                           " ",        "\n",
                                           "\x0F",     "\x1A"};
  std::mt19937 rng(2026);
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    // Filler first, of any length up to a few blocks, then pieces and words.
    text.append(rng() % 4 == 0 ? rng() % 200 : 0, "x \xC5Jp"[rng() % 5]);
    const int parts = static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) {
      text += rng() % 4 == 0 ? LinkWordVariant(rng) : pieces[rng() % pieces.size()];
    }
    re2::StringPiece m;
    std::optional<std::string> want;
    if (re.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) {
      want = std::string(m.data(), m.size());
    }
    ASSERT_EQ(findLinkPattern(AsBytes(text)), want) << "input: " << text;

    const std::size_t from = rng() % (text.size() + 1);
    const std::size_t to = from + rng() % (text.size() + 2 - from);
    ASSERT_EQ(Describe(findLinkIn(AsBytes(text), from, to)), Describe(Re2LinkIn(text, from, to)))
        << "input: " << text << " from " << from << " to " << to;
  }
}
#else
TEST(FindLinkPattern, AgreesWithRe2) {
  GTEST_SKIP() << "RE2 is not built for this platform (Windows): the comparison runs on Linux";
}
#endif  // KESTREL_HAVE_RE2

// Every link word, plain and with the long s, at every position of the first vector blocks, in
// windows that end inside it, right behind it and a little further on; before it stand near misses
// whose first bytes are the words' own.
TEST(FindLinkIn, EveryWordAtEveryPositionAndWindowEnd) {
  std::vector<std::string> words;
  for (std::string_view w : kLinkWordsForTests) {
    words.emplace_back(w);
    if (auto s = w.find('s'); s != std::string_view::npos) {
      words.push_back(std::string(w.substr(0, s)) + "\xC5\xBF" + std::string(w.substr(s + 1)));
    }
    std::string upper(w);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    words.push_back(upper);
  }
  const std::string filler = "javascript vbscrip file:/ powershell cmd /bin/s JAVA\xC5 ";
  for (const std::string& word : words) {
    for (std::size_t offset = 0; offset < 150; ++offset) {
      for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                std::size_t{17}, std::size_t{100}}) {
        std::string text;
        while (text.size() < offset) text += filler;
        text.resize(offset);
        if (offset > 0) text.back() = ' ';  // no near miss runs on into the word
        text += word;
        text.append(extra, 'x');
        SCOPED_TRACE(::testing::PrintToString(word) + " at " + std::to_string(offset) + ", " +
                     std::to_string(extra) + " bytes after it");
        const std::optional<LinkMatch> want = LinkMatch{offset, word.size()};
        EXPECT_EQ(Describe(findLinkIn(AsBytes(text), 0, text.size())), Describe(want));
        // Cut off by the end of the window: no match.
        const std::string_view cut = std::string_view(text).substr(0, offset + word.size() - 1);
        EXPECT_EQ(Describe(findLinkIn(AsBytes(cut), 0, cut.size())), "none");
        // Searched from one byte further on, or only up to where it starts: not found.
        EXPECT_EQ(Describe(findLinkIn(AsBytes(text), offset + 1, text.size())), "none");
        EXPECT_EQ(Describe(findLinkIn(AsBytes(text), 0, offset)), "none");
      }
    }
  }
}

// Deflate written bit by bit with the fixed codes, so that a test can say where blocks end.
class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {  // the low bit first
    for (int i = 0; i < count; ++i) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((value >> i) & 1) << (bit_ % 8));
      ++bit_;
    }
  }
  void Code(std::uint32_t code, int length) {  // a Huffman code: its high bit first
    for (int i = length - 1; i >= 0; --i) Bits(code >> i, 1);
  }
  void Align() { bit_ = (bit_ + 7) / 8 * 8; }
  void Byte(std::uint8_t b) {
    Align();
    bytes_.push_back(b);
    bit_ += 8;
  }
  void Stored(const Bytes& data) {  // a stored block, not the last
    Bits(0, 3);
    Align();
    const auto n = static_cast<unsigned>(data.size());
    for (unsigned b : {n, n >> 8, ~n, ~n >> 8}) Byte(static_cast<std::uint8_t>(b & 0xFF));
    for (std::uint8_t b : data) Byte(b);
  }
  void FixedBlock(bool last) {
    Bits(last ? 1 : 0, 1);
    Bits(1, 2);
  }
  void Literal(std::uint8_t c) {
    if (c < 144) {
      Code(0x30 + c, 8);
    } else {
      Code(0x190 + c - 144u, 9);
    }
    ++out_;
  }
  void Match(unsigned length, unsigned distance) {
    static constexpr std::array<unsigned, 29> kLength = {
        3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::array<unsigned, 30> kDistance = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned l = 28;
    while (kLength[l] > length) --l;
    const unsigned symbol = 257 + l;
    if (symbol < 280) {
      Code(symbol - 256, 7);
    } else {
      Code(0xC0 + symbol - 280, 8);
    }
    const unsigned extra = l < 8 || l == 28 ? 0 : (l - 4) / 4;
    Bits(length - kLength[l], static_cast<int>(extra));
    unsigned d = 29;
    while (kDistance[d] > distance) --d;
    Code(d, 5);
    Bits(distance - kDistance[d], static_cast<int>(d < 4 ? 0 : (d - 2) / 2));
    out_ += length;
  }
  void EndOfBlock() { Code(0, 7); }

  [[nodiscard]] std::size_t bit() const { return bit_; }
  [[nodiscard]] std::size_t out() const { return out_; }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bit_ = 0;
  std::size_t out_ = 0;  // bytes the blocks written so far inflate to
};

// Streams that start in buffers of their own and run into one shared tail at a block boundary
// two bits into its first byte, as streams that start at different sectors of one chain do.
// Behind them there are 2 bytes to 40 KiB of one text. The tail inflates past the cap, first
// reaching back 20,000 and then 30,000 bytes before it or not at all; or it reaches back so and
// ends with the checksum of one of the streams. Each length's facts are those of its bytes laid
// out and analysed alone: the whole, where each stream reaches the cap and a byte short of it.
// One more stream has 32 KiB of another text behind it and cannot share the others' decode.
TEST(AnalyzePaths, ZlibStreamsThatMeetInOneTail) {
  Bytes text = Random(40000, 50);
  // The first stream goes on alone: the others meet where it passed.
  const std::vector<std::size_t> histories = {300, 40000, 31000, 25000, 10000, 2};
  for (std::size_t n : histories) {
    if (n >= 2) {
      text[text.size() - n] = 'M';
      text[text.size() - n + 1] = 'Z';
    }
  }
  const Bytes literals = ToBytes("zz");
  // A stream's own part: header, its end of the text as a stored block, a fixed block of two
  // literals that ends two bits into the next byte.
  auto own = [&](const Bytes& data, BitWriter& w) {
    w.Byte(0x78);
    w.Byte(0x01);
    w.Stored(data);
    w.FixedBlock(false);
    for (std::uint8_t c : literals) w.Literal(c);
    w.EndOfBlock();
  };
  struct Tail {
    const char* label;
    bool far;
    bool ends;
    std::vector<bool> inflated;  // expected, at each stream's whole length
    Bytes bytes;
    std::vector<std::pair<std::size_t, std::size_t>> out_at_byte;  // output, bytes that hold it
  };
  std::vector<Tail> tails = {
      {"near", false, false, {true, true, true, true, true, true, true}, {}, {}},
      {"far", true, false, {false, true, true, false, false, false, true}, {}, {}},
      {"far, ends", true, true, {false, true, false, false, false, false, false}, {}, {}},
  };
  for (Tail& tail : tails) {
    BitWriter w;
    own(text, w);
    const std::size_t from = w.bit() / 8;
    const std::size_t before = w.out();
    const bool ends = tail.ends;
    w.FixedBlock(ends);
    w.Literal('x');
    if (tail.far) {
      w.Match(5, 20000);  // 19,999 bytes before the tail
      for (int i = 0; i < 30; ++i) w.Literal('y');
      w.Match(3, 30000);  // 29,964 bytes before it
    }
    const std::size_t matches = ends ? 100 : kInflateCap / 258 + 2;
    for (std::size_t i = 0; i < matches; ++i) {
      w.Match(258, 1);
      tail.out_at_byte.push_back({w.out() - before, (w.bit() + 7) / 8 - from});
    }
    w.EndOfBlock();
    if (ends) {
      // The checksum of the stream with the whole text behind it.
      BitWriter whole;
      whole.Byte(0);
      Bytes plain = Cat({text, literals, ToBytes("x")});
      for (std::size_t i = 0; i < 5; ++i) plain.push_back(plain[plain.size() - 20000]);
      for (int i = 0; i < 30; ++i) plain.push_back('y');
      for (std::size_t i = 0; i < 3; ++i) plain.push_back(plain[plain.size() - 30000]);
      plain.insert(plain.end(), 258 * matches, plain.back());
      const uLong sum = adler32(1, plain.data(), static_cast<uInt>(plain.size()));
      for (int shift : {24, 16, 8, 0}) w.Byte(static_cast<std::uint8_t>(sum >> shift));
    }
    for (int i = 0; i < 4; ++i) w.Byte(0x55);
    tail.bytes.assign(w.bytes().begin() + static_cast<std::ptrdiff_t>(from), w.bytes().end());
  }
  const Bytes other = Random(33000, 51);

  for (const Tail& tail : tails) {
    SCOPED_TRACE(tail.label);
    std::vector<Bytes> buffers = {tail.bytes};
    std::vector<std::size_t> produced;  // by each stream before the tail
    auto add = [&](const Bytes& data) {
      BitWriter w;
      own(data, w);
      buffers.push_back(
          Bytes(w.bytes().begin(), w.bytes().begin() + static_cast<std::ptrdiff_t>(w.bit() / 8)));
      produced.push_back(w.out() + data.size());
    };
    for (std::size_t n : histories)
      add(Bytes(text.end() - static_cast<std::ptrdiff_t>(n), text.end()));
    add(Cat({ToBytes("MZ"), other}));
    std::vector<Path> paths;
    std::vector<Bytes> expanded;
    for (std::size_t b = 1; b < buffers.size(); ++b) {
      Path& path = paths.emplace_back();
      path.pieces = {{b, 0, buffers[b].size(), 1}, {0, 0, tail.bytes.size(), 1}};
      expanded.push_back(Expand(buffers, path.pieces));
      path.lengths.push_back(expanded.back().size());
      // Where this stream decides (reaches the cap, or has read the checksum), and a byte before.
      const std::size_t whole = expanded.back().size();
      for (const auto& [out, bytes] : tail.out_at_byte) {
        if (!tail.ends && produced[b - 1] + out >= kInflateCap) {
          path.lengths.push_back(buffers[b].size() + bytes);
          path.lengths.push_back(buffers[b].size() + bytes - 1);
          break;
        }
      }
      if (tail.ends) {
        path.lengths.push_back(whole - 4);
        path.lengths.push_back(whole - 5);
      }
    }
    const std::vector<std::span<const std::uint8_t>> spans(buffers.begin(), buffers.end());
    const std::vector<std::vector<ContentFacts>> got = AnalyzePaths(spans, paths);
    std::vector<bool> inflated;
    for (std::size_t p = 0; p < paths.size(); ++p) {
      for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
        const std::size_t n = paths[p].lengths[k];
        SCOPED_TRACE(::testing::Message() << "stream " << p << ", length " << n);
        ASSERT_EQ(got[p][k], AnalyzeContent(std::span(expanded[p]).first(n)));
      }
      inflated.push_back(got[p][0].inflatedIsPE);
    }
    // The fixtures do what they are meant to: only the streams with history enough for the
    // matches inflate to the cap; only the one whose checksum the tail carries ends well.
    EXPECT_EQ(inflated, tail.inflated);
    EXPECT_TRUE(got[1][1].inflatedIsPE);
    EXPECT_FALSE(got[1][2].inflatedIsPE);

    // Each stream with one length only, where it decides or a byte short of it: the streams'
    // inputs end at different places of the shared tail.
    std::vector<Path> single = paths;
    for (std::size_t p = 0; p < single.size(); ++p) {
      single[p].lengths = {paths[p].lengths[1 + (p + 1) % 2]};
    }
    const std::vector<std::vector<ContentFacts>> one = AnalyzePaths(spans, single);
    for (std::size_t p = 0; p < single.size(); ++p) {
      const std::size_t n = single[p].lengths[0];
      SCOPED_TRACE(::testing::Message() << "stream " << p << " alone, length " << n);
      ASSERT_EQ(one[p][0], AnalyzeContent(std::span(expanded[p]).first(n)));
    }
    EXPECT_TRUE(one[1][0].inflatedIsPE || !tail.inflated[1]);

    // With Adler-32 unchecked, a stream that ends with another's checksum inflates too, and the
    // shared decode still gives each length the facts it has alone.
    const DetectOptions unchecked{.check_adler32 = false};
    const std::vector<std::vector<ContentFacts>> loose = AnalyzePaths(spans, paths, unchecked);
    for (std::size_t p = 0; p < paths.size(); ++p) {
      for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
        const std::size_t n = paths[p].lengths[k];
        SCOPED_TRACE(::testing::Message() << "unchecked stream " << p << ", length " << n);
        ASSERT_EQ(loose[p][k], AnalyzeContent(std::span(expanded[p]).first(n), unchecked));
      }
    }
    // Stream 2 has history enough for every tail: with "far, ends" it inflates only unchecked.
    EXPECT_TRUE(loose[2][0].inflatedIsPE);
  }
}

// Paths whose zlib stream runs over a piece taken many times in a row (a sector chain that loops):
// the probe counts the repetitions that bring its decoder back to a state it stood in rather than
// decode them, and every length's facts are still those of its bytes laid out and analysed alone:
// where the stream reaches the cap, where it ends and a byte short of each.
TEST(AnalyzePaths, ZlibStreamsOverRepeatedPieces) {
  const Bytes looping = testing::LoopingZlibSector();
  // A zlib stream of stored blocks: "MZ" and more in the first, then one block of 3,000 bytes
  // taken 40 times, then the last block and the Adler-32 of all of it (or a wrong one).
  BitWriter head;
  head.Byte(0x78);
  head.Byte(0x01);
  head.Stored(Cat({ToBytes("MZ"), Random(998, 61)}));
  BitWriter block;
  const Bytes block_data = Random(3000, 62);
  block.Stored(block_data);
  constexpr std::size_t kTimes = 40;
  Bytes inflated(head.bytes().begin() + 7, head.bytes().end());
  for (std::size_t t = 0; t < kTimes; ++t) {
    inflated.insert(inflated.end(), block_data.begin(), block_data.end());
  }
  const auto adler =
      static_cast<std::uint32_t>(adler32(1, inflated.data(), static_cast<uInt>(inflated.size())));
  Bytes end = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  for (int k = 3; k >= 0; --k) end.push_back(static_cast<std::uint8_t>(adler >> (8 * k)));
  Bytes wrong_end = end;
  wrong_end.back() ^= 0x40;
  const std::vector<Bytes> buffers = {looping, head.bytes(), block.bytes(), end, wrong_end};

  struct Row {
    const char* label;
    std::vector<Piece> pieces;
    bool inflates;
  };
  const auto whole = [&](std::size_t b, std::size_t times = 1) {
    return Piece{b, 0, buffers[b].size(), times};
  };
  const std::vector<Row> rows = {
      {"a sector over and over, to the cap", {whole(0, 2048)}, true},
      {"stored blocks over and over, then the end", {whole(1), whole(2, kTimes), whole(3)}, true},
      {"the same with a wrong Adler-32", {whole(1), whole(2, kTimes), whole(4)}, false},
      {"stored blocks over and over, and no end", {whole(1), whole(2, kTimes)}, false},
  };
  std::vector<Path> paths;
  std::vector<Bytes> expanded;
  std::vector<std::size_t> decisions;  // the least length that inflates, by row
  for (const Row& r : rows) {
    expanded.push_back(Expand(buffers, r.pieces));
    const std::span<const std::uint8_t> all(expanded.back());
    const std::size_t n = all.size();
    std::size_t decision = n + 1;
    if (AnalyzeContent(all).inflatedIsPE) {
      std::size_t low = 0;  // does not inflate
      decision = n;
      while (decision - low > 1) {
        const std::size_t mid = low + (decision - low) / 2;
        (AnalyzeContent(all.first(mid)).inflatedIsPE ? decision : low) = mid;
      }
    }
    decisions.push_back(decision);
    Path& path = paths.emplace_back();
    path.pieces = r.pieces;
    path.lengths = {n, n - 1, n - 4, n - 5, n / 2};
    for (std::size_t d = decision - 2; d <= decision + 2; ++d) {
      if (d <= n) path.lengths.push_back(d);
    }
    for (std::size_t k = 0; k < 300 && 512 * k < n; k += 3) {
      for (const std::size_t d : {0u, 1u, 200u}) path.lengths.push_back(std::min(n, 512 * k + d));
    }
  }
  // The sector reaches the cap about 130 repetitions in; the stored blocks end with their stream.
  EXPECT_GT(decisions[0], 100u * 512);
  EXPECT_LT(decisions[0], 150u * 512);
  EXPECT_EQ(decisions[1], expanded[1].size());
  const std::vector<std::span<const std::uint8_t>> spans(buffers.begin(), buffers.end());
  for (const bool one_length : {false, true}) {
    // With one length a path's probe only tells whether the stream reaches its cap or its end:
    // then one path for each length around where it does.
    std::vector<Path> asked;
    std::vector<std::size_t> row_of;
    for (std::size_t p = 0; p < paths.size(); ++p) {
      if (!one_length) {
        asked.push_back(paths[p]);
        row_of.push_back(p);
        continue;
      }
      for (std::size_t k = 0; k < 10 && k < paths[p].lengths.size(); ++k) {
        asked.push_back({paths[p].pieces, {paths[p].lengths[k]}});
        row_of.push_back(p);
      }
    }
    const std::vector<std::vector<ContentFacts>> got = AnalyzePaths(spans, asked);
    for (std::size_t p = 0; p < asked.size(); ++p) {
      SCOPED_TRACE(rows[row_of[p]].label);
      for (std::size_t k = 0; k < asked[p].lengths.size(); ++k) {
        const std::size_t n = asked[p].lengths[k];
        SCOPED_TRACE(n);
        ASSERT_EQ(got[p][k], AnalyzeContent(std::span(expanded[row_of[p]]).first(n)));
      }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto p =
          static_cast<std::size_t>(std::find(row_of.begin(), row_of.end(), r) - row_of.begin());
      EXPECT_EQ(got[p][0].inflatedIsPE, rows[r].inflates) << rows[r].label;
    }
  }
}

}  // namespace
}  // namespace kestrel::detect
