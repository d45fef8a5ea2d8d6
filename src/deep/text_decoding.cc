#include "deep/text_decoding.h"

#include "deep/cp949.h"

namespace kestrel::deep {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DecodeWhole(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  if (auto decoded = Cp949ToUtf8(bytes)) return std::move(*decoded);
  return std::string(bytes);
}

void PutUtf16(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = bytes[2 * i] | static_cast<char32_t>(bytes[2 * i + 1]) << 8;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const char32_t low = bytes[2 * i + 2] | static_cast<char32_t>(bytes[2 * i + 3]) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        PutUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    PutUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
}

}  // namespace

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    char32_t c;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += length;
  }
  return true;
}

std::string DecodeAnsi(std::string_view bytes) {
  if (bytes.size() <= kMaxNameBytes) return DecodeWhole(bytes);
  constexpr std::size_t kHalf = kMaxNameBytes / 2;
  return DecodeWhole(bytes.substr(0, kHalf)) + std::string(kEllipsis) +
         DecodeWhole(bytes.substr(bytes.size() - kHalf));
}

std::string DecodeUtf16Le(std::span<const std::uint8_t> bytes) {
  std::string out;
  if (bytes.size() / 2 <= kMaxNameBytes) {
    PutUtf16(out, bytes);
    return out;
  }
  constexpr std::size_t kHalf = kMaxNameBytes;  // bytes: kMaxNameBytes / 2 units
  PutUtf16(out, bytes.first(kHalf));
  out += kEllipsis;
  PutUtf16(out, bytes.subspan((bytes.size() & ~std::size_t{1}) - kHalf, kHalf));
  return out;
}

}  // namespace kestrel::deep
