#include "deep/xor_key.h"

#include <algorithm>
#include <array>

namespace kestrel::deep {
namespace {

constexpr std::size_t kLfanewField = 0x3C;
// e_lfanew of the images that encoders carry: past the 64-byte DOS header, within a few pages.
constexpr std::uint32_t kLeastLfanew = 0x40;
constexpr std::uint32_t kMostLfanew = 64 * 1024;
// Enough decoded bytes for any header ReadExecutableAt confirms: e_lfanew, the COFF header, the
// largest optional header and 96 section headers.
constexpr std::size_t kHeaderWindow = kMostLfanew + 24 + 65535 + 96 * 40;

// The repeating-key search: probes every kProbeStep bytes whether the next kProbeWindow repeat
// with a period of 2 to kMostKey; a run that does must be kLeastRun long. A zero run of 31 bytes
// or more is met by some probe (the DOS header's are 35).
constexpr std::size_t kMostKey = 16;
constexpr std::size_t kProbeStep = 8;
constexpr std::size_t kProbeWindow = 24;
constexpr std::size_t kLeastRun = 31;
// How far before a run the PE's start is looked for: the header's padding ends within a page of
// it. Past the look-back budget (a few times the data, for data full of short repeats), runs
// are looked back from only by kShortLookBack, which still covers the DOS header's run.
constexpr std::size_t kLookBack = 4096;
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
std::optional<ExecutableHeader> Confirm(std::span<const std::uint8_t> data, const Decoder& decode) {
  const std::size_t at = decode.at;
  if (data.size() - at < kLfanewField + 4) return std::nullopt;
  std::uint32_t lfanew = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t j = at + kLfanewField + i;
    lfanew |= std::uint32_t{decode(data[j], j)} << (8 * i);
  }
  if (lfanew < kLeastLfanew || lfanew > kMostLfanew || data.size() - at < lfanew + 4u) {
    return std::nullopt;
  }
  static constexpr std::array<std::uint8_t, 4> kSignature = {'P', 'E', 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t j = at + lfanew + i;
    if (decode(data[j], j) != kSignature[i]) return std::nullopt;
  }
  const std::size_t n = std::min(data.size() - at, kHeaderWindow);
  std::vector<std::uint8_t> window(n);
  for (std::size_t i = 0; i < n; ++i) window[i] = decode(data[at + i], at + i);
  auto header = ReadExecutableAt(window, 0);
  if (!header || header->format != ExecutableFormat::kPe) return std::nullopt;
  header->offset = at;
  header->truncated = header->declared_size > data.size() - at;
  return header;
}

std::optional<EncodedPe> FindOneByteKey(std::span<const std::uint8_t> data) {
  constexpr std::uint8_t kXorMz = 'M' ^ 'Z';
  constexpr auto kAddMz = static_cast<std::uint8_t>('M' - 'Z');
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    const std::uint8_t a = data[i], b = data[i + 1];
    std::array<std::pair<KeyKind, std::uint8_t>, 3> tries{};
    std::size_t count = 0;
    if ((a ^ b) == kXorMz && (a ^ 'M') != 0) {
      tries[count++] = {KeyKind::kXor, static_cast<std::uint8_t>(a ^ 'M')};
    }
    if (static_cast<std::uint8_t>(a - b) == kAddMz && a != 'M') {
      tries[count++] = {KeyKind::kAdd, static_cast<std::uint8_t>(a - 'M')};
    }
    if (const std::uint8_t r = kRolOfM[a]; r != 0 && Ror(b, r) == 'Z') {
      tries[count++] = {KeyKind::kRol, r};
    }
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint8_t key = tries[t].second;
      if (auto header = Confirm(data, Decoder{tries[t].first, &key, 1, i})) {
        return EncodedPe{tries[t].first, {key}, *header};
      }
    }
  }
  return std::nullopt;
}

// The least period (1 to kMostKey) with which the kProbeWindow bytes at `a` repeat, or 0.
std::size_t PeriodAt(std::span<const std::uint8_t> data, std::size_t a) {
  for (std::size_t period = 1; period <= kMostKey; ++period) {
    std::size_t j = 0;
    while (j + period < kProbeWindow && data[a + j] == data[a + j + period]) ++j;
    if (j + period >= kProbeWindow) return period;
  }
  return 0;
}

std::optional<EncodedPe> FindRepeatingKey(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  std::uint64_t look_back_left = 4 * std::uint64_t{n} + (1u << 20);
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
    const auto try_at = [&](std::size_t p) -> std::optional<EncodedPe> {
      if (p + 1 >= n || (data[p] ^ key[p % period]) != 'M' ||
          (data[p + 1] ^ key[(p + 1) % period]) != 'Z') {
        return std::nullopt;
      }
      std::array<std::uint8_t, kMostKey> phased{};
      for (std::size_t i = 0; i < period; ++i) phased[i] = key[(p + i) % period];
      const auto header = Confirm(data, Decoder{KeyKind::kRepeatingXor, phased.data(), period, p});
      if (!header) return std::nullopt;
      return EncodedPe{KeyKind::kRepeatingXor,
                       std::vector<std::uint8_t>(phased.begin(), phased.begin() + period), *header};
    };
    for (std::size_t p = from; p <= start; ++p) {
      if (auto found = try_at(p)) return found;
    }
    if (auto found = try_at(end)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EncodedPe> FindEncodedPe(std::span<const std::uint8_t> data) {
  if (auto found = FindOneByteKey(data)) return found;
  return FindRepeatingKey(data);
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
