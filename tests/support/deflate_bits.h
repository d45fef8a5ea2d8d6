// Deflate data written bit by bit, for fixtures that zlib's compressor would never produce: cut
// codes, hand-made dynamic blocks, long runs in the fixed code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::testing {

// Deflate bits, the first bit of the stream first (the low bit of each byte first).
class DeflateBits {
 public:
  // `n` bits of `value`, low bit first (header fields, extra bits).
  DeflateBits& Put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((value >> i) & 1u);
    return *this;
  }
  // A Huffman codeword of `length` bits, its first (highest) bit first.
  DeflateBits& Code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bit((code >> i) & 1u);
    return *this;
  }
  // Zero bits up to the next byte boundary (before a stored block's lengths).
  DeflateBits& Align() {
    while (count_ % 8 != 0) Bit(0);
    return *this;
  }
  // A whole byte, once aligned (a stored block's content).
  DeflateBits& Byte(std::uint8_t b) { return Put(b, 8); }
  // The fixed code's literal of a byte below 144 (8 bits).
  DeflateBits& Literal(std::uint8_t byte) { return Code(0x30u + byte, 8); }
  // A match of 258 bytes at distance 1 in the fixed code: length symbol 285, distance code 0.
  DeflateBits& Run258() { return Code(0xC5, 8).Code(0, 5); }

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::size_t bit_count() const { return count_; }

 private:
  void Bit(std::uint32_t b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (b << (count_ % 8)));
    ++count_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

// A 512-byte sector that a zlib stream can loop over (a sector chain that loops onto it): a zlib
// header and one fixed Huffman block that never ends: "MZ", twelve more literals and matches of
// 258 bytes at distance 1 that fill the sector to its last bit. The next repetition's bits, its
// header included, read on as symbols of the same block, and every repetition from the second on
// reads the same way: about 80 KB of output from each 512 bytes of input.
inline std::vector<std::uint8_t> LoopingZlibSector() {
  DeflateBits bits;
  bits.Put(0x78, 8).Put(0x01, 8).Put(0, 1).Put(1, 2);
  bits.Literal('M').Literal('Z');
  for (int i = 0; i < 12; ++i) bits.Literal('Z');
  while (bits.bit_count() + 13 <= 4096) bits.Run258();
  std::vector<std::uint8_t> sector = bits.bytes();
  sector.resize(512);  // exactly 4,096 bits already
  return sector;
}

}  // namespace kestrel::testing
