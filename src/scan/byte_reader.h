// The one bounds-checked little-endian reader through which both container readers decode every
// header. All offsets and lengths that come from a file are checked here, never by pointer
// arithmetic elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace kestrel::scan {

// Overflow-checked arithmetic on values that a file controls. An overflow is a malformed file.
[[nodiscard]] constexpr std::optional<std::uint64_t> CheckedAdd(std::uint64_t a,
                                                                std::uint64_t b) noexcept {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
  return a + b;
}
[[nodiscard]] constexpr std::optional<std::uint64_t> CheckedMul(std::uint64_t a,
                                                                std::uint64_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

// A read-only view of bytes with little-endian field access. Every accessor checks its bounds as
// `n <= size - offset` and returns nothing when the field does not lie wholly inside the view.
class ByteReader {
 public:
  constexpr ByteReader() noexcept = default;
  constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] constexpr std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] constexpr std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  [[nodiscard]] constexpr bool Contains(std::uint64_t offset, std::uint64_t n) const noexcept {
    return offset <= bytes_.size() && n <= bytes_.size() - offset;
  }

  // The sub-range [offset, offset + n), or nothing when it does not fit.
  [[nodiscard]] constexpr std::optional<ByteReader> Sub(std::uint64_t offset,
                                                        std::uint64_t n) const noexcept {
    if (!Contains(offset, n)) return std::nullopt;
    return ByteReader(
        bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
  }
  [[nodiscard]] constexpr std::optional<std::span<const std::uint8_t>> Span(
      std::uint64_t offset, std::uint64_t n) const noexcept {
    if (!Contains(offset, n)) return std::nullopt;
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
  }

  [[nodiscard]] constexpr std::optional<std::uint8_t> U8(std::uint64_t offset) const noexcept {
    if (!Contains(offset, 1)) return std::nullopt;
    return bytes_[static_cast<std::size_t>(offset)];
  }
  [[nodiscard]] constexpr std::optional<std::uint16_t> U16(std::uint64_t offset) const noexcept {
    return Load<std::uint16_t>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint32_t> U32(std::uint64_t offset) const noexcept {
    return Load<std::uint32_t>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint64_t> U64(std::uint64_t offset) const noexcept {
    return Load<std::uint64_t>(offset);
  }

  // Unchecked forms for fields of a record whose size was checked once when it was taken with
  // Sub(). They still refuse (return 0) rather than read outside the view.
  [[nodiscard]] constexpr std::uint16_t Le16(std::uint64_t offset) const noexcept {
    return U16(offset).value_or(0);
  }
  [[nodiscard]] constexpr std::uint32_t Le32(std::uint64_t offset) const noexcept {
    return U32(offset).value_or(0);
  }
  [[nodiscard]] constexpr std::uint64_t Le64(std::uint64_t offset) const noexcept {
    return U64(offset).value_or(0);
  }

 private:
  template <typename T>
  [[nodiscard]] constexpr std::optional<T> Load(std::uint64_t offset) const noexcept {
    if (!Contains(offset, sizeof(T))) return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v = static_cast<T>(
          v |
          static_cast<T>(static_cast<T>(bytes_[static_cast<std::size_t>(offset) + i]) << (8 * i)));
    }
    return v;
  }

  std::span<const std::uint8_t> bytes_;
};

// Sequential reads of a record's fields, in order: each read advances the offset; the first read
// that does not fit sticks, and every read after it returns 0 (or an empty span) without moving,
// so that a parser checks ok() once after the fields it needs.
class Cursor {
 public:
  constexpr explicit Cursor(std::span<const std::uint8_t> bytes, std::size_t offset = 0) noexcept
      : reader_(bytes),
        offset_(offset <= bytes.size() ? offset : bytes.size()),
        ok_(offset <= bytes.size()) {}

  [[nodiscard]] constexpr bool ok() const noexcept { return ok_; }
  [[nodiscard]] constexpr std::size_t offset() const noexcept { return offset_; }
  [[nodiscard]] constexpr std::size_t remaining() const noexcept {
    return reader_.size() - offset_;
  }

  constexpr std::uint8_t U8() noexcept { return Read<std::uint8_t>(1); }
  constexpr std::uint16_t U16() noexcept { return Read<std::uint16_t>(2); }
  constexpr std::uint32_t U32() noexcept { return Read<std::uint32_t>(4); }
  constexpr std::uint64_t U64() noexcept { return Read<std::uint64_t>(8); }
  // The next `n` bytes (declared sizes are checked here), or an empty span once failed.
  constexpr std::span<const std::uint8_t> Take(std::uint64_t n) noexcept {
    if (!ok_ || !reader_.Contains(offset_, n)) {
      ok_ = false;
      return {};
    }
    const auto part = reader_.bytes().subspan(offset_, static_cast<std::size_t>(n));
    offset_ += static_cast<std::size_t>(n);
    return part;
  }
  constexpr bool Skip(std::uint64_t n) noexcept {
    (void)Take(n);
    return ok_;
  }

 private:
  template <typename T>
  constexpr T Read(std::size_t n) noexcept {
    const auto part = Take(n);
    if (part.empty()) return 0;
    return LoadLe<T>(part);
  }
  template <typename T>
  static constexpr T LoadLe(std::span<const std::uint8_t> part) noexcept {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v = static_cast<T>(v | static_cast<T>(static_cast<T>(part[i]) << (8 * i)));
    }
    return v;
  }

  ByteReader reader_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace kestrel::scan
