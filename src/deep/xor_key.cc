#include "deep/xor_key.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>

namespace kestrel::deep {
namespace {

constexpr std::size_t kLfanewField = 0x3C;
// e_lfanew of the images that encoders carry: past the 64-byte DOS header, within a few pages.
constexpr std::uint32_t kLeastLfanew = 0x40;
constexpr std::uint32_t kMostLfanew = 64 * 1024;

// The repeating-key search: probes every kProbeStep bytes whether the next kProbeWindow repeat
// with a period of 2 to kMostKey; a run that does must be kLeastRun long. A zero run of 31 bytes
// or more is met by some probe (the DOS header's are 35).
constexpr std::size_t kMostKey = 16;
constexpr std::size_t kProbeStep = 8;
constexpr std::size_t kProbeWindow = 24;
constexpr std::size_t kLeastRun = 31;
// How far before a run the PE's start is looked for: the padding after the section table starts
// within a kilobyte of it in the images linkers write. Past the look-back budget (about the size
// of the data, for data full of short repeats such as an image's pixels), runs are looked back
// from only by kShortLookBack, which still covers the run of the DOS header's reserved words.
constexpr std::size_t kLookBack = 1024;
constexpr std::size_t kShortLookBack = 64;

constexpr std::uint8_t Ror(std::uint8_t b, unsigned r) {
  return static_cast<std::uint8_t>((b >> r) | (b << ((8 - r) & 7)));
}

// For each byte, the rotation r (1 to 7) that turns it back into 'M', or 0.
constexpr std::array<std::uint8_t, 256> kRolOfM = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned r = 1; r < 8; ++r) {
    t[static_cast<std::uint8_t>(('M' << r) | ('M' >> (8 - r)))] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

// Decodes one byte at `i` of data whose encoded PE starts at `at`.
struct Decoder {
  KeyKind kind;
  const std::uint8_t* key;
  std::size_t key_size;
  std::size_t at;
  [[nodiscard]] std::uint8_t operator()(std::uint8_t b, std::size_t i) const {
    switch (kind) {
      case KeyKind::kXor:
        return static_cast<std::uint8_t>(b ^ key[0]);
      case KeyKind::kAdd:
        return static_cast<std::uint8_t>(b - key[0]);
      case KeyKind::kRol:
        return Ror(b, key[0]);
      case KeyKind::kRepeatingXor:
        return static_cast<std::uint8_t>(b ^
                                         key[(i % key_size + key_size - at % key_size) % key_size]);
    }
    return b;
  }
};

// Whether the data decoded from `at` is a PE header; its header if so.
// Whether the data decoded from `decode.at` is a PE header; its header if so. Decodes the
// fields that reject most candidates first, then only the headers up to the section table, and
// counts what it decodes against `budget`: nothing is confirmed once that is spent, so that data
// made of candidates that fail late costs no more than a few passes over it.
std::optional<ExecutableHeader> Confirm(std::span<const std::uint8_t> data, const Decoder& decode,
                                        std::uint64_t& budget) {
  const std::size_t at = decode.at;
  const std::size_t left = data.size() - at;
  const auto field = [&](std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value |= std::uint32_t{decode(data[at + offset + i], at + offset + i)} << (8 * i);
    }
    return value;
  };
  if (left < kLfanewField + 4) return std::nullopt;
  const std::uint32_t lfanew = field(kLfanewField, 4);
  // The signature, the COFF header and the optional header's magic.
  if (lfanew < kLeastLfanew || lfanew > kMostLfanew || left < lfanew + 26u) return std::nullopt;
  if (field(lfanew, 4) != 0x00004550) return std::nullopt;
  if (!PeMachineName(static_cast<std::uint16_t>(field(lfanew + 4, 2)))) return std::nullopt;
  const std::size_t sections = field(lfanew + 6, 2);
  if (sections > 96) return std::nullopt;  // as ReadExecutableAt refuses them
  const std::size_t optional_size = field(lfanew + 20, 2);
  // All that ReadExecutableAt reads of a PE: up to SizeOfHeaders (64 bytes into the optional
  // header) and the section table after the optional header.
  const std::size_t n =
      std::min(left, lfanew + 24 + std::max<std::size_t>(64, optional_size + 40 * sections));
  if (budget < n) return std::nullopt;
  budget -= n;
  std::vector<std::uint8_t> window(n);
  for (std::size_t i = 0; i < n; ++i) window[i] = decode(data[at + i], at + i);
  auto header = ReadExecutableAt(window, 0);
  if (!header || header->format != ExecutableFormat::kPe) return std::nullopt;
  header->offset = at;
  header->truncated = header->declared_size > left;
  return header;
}

// Whether the bytes at `p` may begin a PE under a one-byte key: two bytes that decode to "MZ"
// under the key the first gives, and the top byte of e_lfanew (0 in every header this search
// confirms) decoding to 0 under it too. `p` must hold kLfanewField + 4 bytes.
inline bool MayBeEncodedMz(const std::uint8_t* p) {
  constexpr std::uint8_t kXorMz = 'M' ^ 'Z';
  constexpr auto kAddMz = static_cast<std::uint8_t>('M' - 'Z');
  const std::uint8_t a = p[0], b = p[1], top = p[kLfanewField + 3];
  const bool xored = ((a ^ b) == kXorMz) & (top == (a ^ 'M'));
  const bool added =
      (static_cast<std::uint8_t>(a - b) == kAddMz) & (top == static_cast<std::uint8_t>(a - 'M'));
  // A rotation leaves zeros as they are.
  const bool rotated = (top == 0) & ((a == 0x9A) | (a == 0x35) | (a == 0x6A) | (a == 0xD4) |
                                     (a == 0xA9) | (a == 0x53) | (a == 0xA6));
  return xored | added | rotated;
}

constexpr std::size_t kBlock = 16;

// Whether any of the kBlock positions from `p` passes MayBeEncodedMz; `p` holds kBlock +
// kLfanewField + 3 bytes.
bool BlockMayHoldEncodedMz(const std::uint8_t* p) {
#if defined(__SSE2__) || defined(_M_X64)
  const auto load = [](const std::uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  const auto splat = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
  const __m128i a = load(p), b = load(p + 1), top = load(p + kLfanewField + 3);
  const __m128i xored = _mm_and_si128(_mm_cmpeq_epi8(_mm_xor_si128(a, b), splat('M' ^ 'Z')),
                                      _mm_cmpeq_epi8(top, _mm_xor_si128(a, splat('M'))));
  const __m128i added = _mm_and_si128(_mm_cmpeq_epi8(_mm_sub_epi8(a, b), splat('M' - 'Z')),
                                      _mm_cmpeq_epi8(top, _mm_sub_epi8(a, splat('M'))));
  __m128i rol = _mm_setzero_si128();
  for (const int m : {0x9A, 0x35, 0x6A, 0xD4, 0xA9, 0x53, 0xA6}) {
    rol = _mm_or_si128(rol, _mm_cmpeq_epi8(a, splat(m)));
  }
  rol = _mm_and_si128(rol, _mm_cmpeq_epi8(top, _mm_setzero_si128()));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(xored, added), rol)) != 0;
#else
  bool any = false;
  for (std::size_t j = 0; j < kBlock; ++j) any |= MayBeEncodedMz(p + j);
  return any;
#endif
}

std::optional<EncodedPe> FindOneByteKey(std::span<const std::uint8_t> data, std::uint64_t& budget) {
  constexpr std::size_t kNeeds = kLfanewField + 4;
  if (data.size() < kNeeds) return std::nullopt;
  const std::size_t last = data.size() - kNeeds;  // the last position a header can start at
  for (std::size_t i = 0; i <= last; ++i) {
    if (i % kBlock == 0 && last - i >= kBlock && !BlockMayHoldEncodedMz(data.data() + i)) {
      i += kBlock - 1;
      continue;
    }
    if (!MayBeEncodedMz(data.data() + i)) continue;
    const std::uint8_t a = data[i], b = data[i + 1];
    std::array<std::pair<KeyKind, std::uint8_t>, 3> tries{};
    std::size_t count = 0;
    if ((a ^ b) == ('M' ^ 'Z') && (a ^ 'M') != 0) {
      tries[count++] = {KeyKind::kXor, static_cast<std::uint8_t>(a ^ 'M')};
    }
    if (static_cast<std::uint8_t>(a - b) == static_cast<std::uint8_t>('M' - 'Z') && a != 'M') {
      tries[count++] = {KeyKind::kAdd, static_cast<std::uint8_t>(a - 'M')};
    }
    if (const std::uint8_t r = kRolOfM[a]; r != 0 && Ror(b, r) == 'Z') {
      tries[count++] = {KeyKind::kRol, r};
    }
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint8_t key = tries[t].second;
      if (auto header = Confirm(data, Decoder{tries[t].first, &key, 1, i}, budget)) {
        return EncodedPe{tries[t].first, {key}, *header};
      }
    }
  }
  return std::nullopt;
}

// The least period (1 to kMostKey) with which the kProbeWindow bytes at `a` repeat, or 0. The
// periods the first byte allows are found at once; most probes end there.
std::size_t PeriodAt(std::span<const std::uint8_t> data, std::size_t a) {
  const std::uint8_t* p = data.data() + a;
#if defined(__SSE2__) || defined(_M_X64)
  // Bit k set: the byte k + 1 places on equals the first.
  const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)),
                                      _mm_set1_epi8(static_cast<char>(p[0])));
  std::uint32_t candidates = static_cast<std::uint32_t>(_mm_movemask_epi8(same)) << 1;
#else
  std::uint32_t candidates = 0;
  for (std::size_t period = 1; period <= kMostKey; ++period) {
    candidates |= std::uint32_t{p[period] == p[0]} << period;
  }
#endif
  while (candidates != 0) {
    const auto period = static_cast<std::size_t>(std::countr_zero(candidates));
    candidates &= candidates - 1;
    std::size_t j = 1;
    while (j + period < kProbeWindow && p[j] == p[j + period]) ++j;
    if (j + period >= kProbeWindow) return period;
  }
  return 0;
}

std::optional<EncodedPe> FindRepeatingKey(std::span<const std::uint8_t> data,
                                          std::uint64_t& budget) {
  const std::size_t n = data.size();
  std::uint64_t look_back_left = std::uint64_t{n} + (256u << 10);
  // The key of the last run looked back from, by absolute phase, and how far that look reached:
  // the runs of one encoded header share their key, and the same bytes are not decoded twice.
  std::array<std::uint8_t, kMostKey> last_key{};
  std::size_t last_period = 0;
  std::size_t looked_to = 0;
  std::size_t a = 0;
  while (a + kProbeWindow <= n) {
    const std::size_t period = PeriodAt(data, a);
    if (period == 0) {
      a += kProbeStep;
      continue;
    }
    std::size_t start = a, end = a + kProbeWindow;
    while (start > 0 && data[start - 1] == data[start - 1 + period]) --start;
    while (end < n && data[end] == data[end - period]) ++end;
    a = end;
    // A run of one byte value is a one-byte key's, found by FindOneByteKey.
    if (period == 1 || end - start < kLeastRun) continue;
    std::array<std::uint8_t, kMostKey> key{};  // by absolute phase: key[j % period] for byte j
    for (std::size_t j = start; j < start + period; ++j) key[j % period] = data[j];
    const bool same = period == last_period && key == last_key;
    const std::size_t reach = look_back_left >= kLookBack ? kLookBack : kShortLookBack;
    std::size_t from = start > reach ? start - reach : 0;
    if (same) from = std::max(from, looked_to);
    look_back_left -= std::min<std::uint64_t>(look_back_left, start + 1 - std::min(from, start));
    last_key = key;
    last_period = period;
    looked_to = start + 1;
    // The PE starts before the run, or where the run ends when zeros under the same key led up
    // to it.
    // What "M" and "Z" look like under the key, by absolute phase.
    std::array<std::uint8_t, kMostKey> m{}, z{};
    for (std::size_t i = 0; i < period; ++i) {
      m[i] = static_cast<std::uint8_t>(key[i] ^ 'M');
      z[i] = static_cast<std::uint8_t>(key[i] ^ 'Z');
    }
    const auto confirm_at = [&](std::size_t p) -> std::optional<EncodedPe> {
      std::array<std::uint8_t, kMostKey> phased{};
      for (std::size_t i = 0; i < period; ++i) phased[i] = key[(p + i) % period];
      const auto header =
          Confirm(data, Decoder{KeyKind::kRepeatingXor, phased.data(), period, p}, budget);
      if (!header) return std::nullopt;
      return EncodedPe{KeyKind::kRepeatingXor,
                       std::vector<std::uint8_t>(phased.begin(), phased.begin() + period), *header};
    };
    std::size_t p = from;
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen positions at a time: the key's "M" and "Z" laid out from every phase.
    std::array<std::uint8_t, 2 * kMostKey + 2> m_run{}, z_run{};
    for (std::size_t i = 0, phase_i = 0; i < m_run.size(); ++i) {
      m_run[i] = m[phase_i];
      z_run[i] = z[phase_i];
      phase_i = phase_i + 1 == period ? 0 : phase_i + 1;
    }
    for (std::size_t phase = p % period; p + 16 <= start && p + 17 <= n;
         p += 16, phase = (phase + 16) % period) {
      const auto load = [](const std::uint8_t* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      };
      const __m128i hit =
          _mm_and_si128(_mm_cmpeq_epi8(load(data.data() + p), load(m_run.data() + phase)),
                        _mm_cmpeq_epi8(load(data.data() + p + 1), load(z_run.data() + phase + 1)));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
        mask &= mask - 1;
        if (auto found = confirm_at(p + bit)) return found;
      }
    }
#endif
    std::size_t phase = p % period;
    for (; p <= start && p + 1 < n; ++p) {
      const std::size_t next = phase + 1 == period ? 0 : phase + 1;
      if (data[p] == m[phase] && data[p + 1] == z[next]) {
        if (auto found = confirm_at(p)) return found;
      }
      phase = next;
    }
    if (end + 1 < n && data[end] == m[end % period] && data[end + 1] == z[(end + 1) % period]) {
      if (auto found = confirm_at(end)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<EncodedPe> FindEncodedPe(std::span<const std::uint8_t> data) {
  // Bytes decoded to confirm candidates, for both searches: a few times the data.
  std::uint64_t budget = 4 * std::uint64_t{data.size()} + (std::uint64_t{1} << 20);
  if (auto found = FindOneByteKey(data, budget)) return found;
  return FindRepeatingKey(data, budget);
}

std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> data, const EncodedPe& encoded,
                                 std::size_t from, std::size_t n) {
  if (from > data.size() || encoded.key.empty()) return {};
  n = std::min(n, data.size() - from);
  const Decoder decode{encoded.kind, encoded.key.data(), encoded.key.size(), encoded.header.offset};
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = decode(data[from + i], from + i);
  return out;
}

}  // namespace kestrel::deep
