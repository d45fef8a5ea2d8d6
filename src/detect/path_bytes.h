// A run of bytes pieced together from windows of several buffers, read without copying it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "detect/detect.h"

namespace kestrel::detect {

// The bytes of a path laid end to end, handed out in runs that each lie inside one buffer.
class PathBytes {
 public:
  // One buffer, whole.
  explicit PathBytes(std::span<const std::uint8_t> data) {
    if (!data.empty()) parts_.push_back({data.data(), data.size(), 1, 0});
    size_ = data.size();
  }
  // Pieces that each lie inside their buffer; empty ones are left out.
  PathBytes(std::span<const std::span<const std::uint8_t>> buffers, std::span<const Piece> pieces) {
    for (const Piece& piece : pieces) {
      if (piece.length == 0 || piece.repeat == 0) continue;
      parts_.push_back(
          {buffers[piece.buffer].data() + piece.start, piece.length, piece.repeat, size_});
      size_ += piece.length * piece.repeat;
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // The bytes from `from` on, as far as `limit` or the end of the repetition that holds `from`.
  [[nodiscard]] std::span<const std::uint8_t> Run(std::size_t from, std::size_t limit) const {
    auto part = std::upper_bound(parts_.begin(), parts_.end(), from,
                                 [](std::size_t at, const Part& p) { return at < p.at; });
    --part;  // from < size_, so some part starts at or before it
    const std::size_t offset = (from - part->at) % part->length;
    return {part->data + offset, std::min(part->length - offset, limit - from)};
  }

  // A piece taken more than once, seen from a place where one of its repetitions starts, with at
  // least one more after it: the piece's length, where its first repetition starts and where its
  // last ends.
  struct Repetitions {
    std::size_t length = 0;
    std::size_t first = 0;
    std::size_t end = 0;
  };
  [[nodiscard]] std::optional<Repetitions> RepetitionAt(std::size_t at) const {
    if (at >= size_) return std::nullopt;
    auto part = std::upper_bound(parts_.begin(), parts_.end(), at,
                                 [](std::size_t where, const Part& p) { return where < p.at; });
    --part;
    if (part->repeat < 2 || (at - part->at) % part->length != 0) return std::nullopt;
    return Repetitions{part->length, part->at, part->at + part->length * part->repeat};
  }

  // Copies bytes [from, to) into `out`.
  void Copy(std::size_t from, std::size_t to, std::uint8_t* out) const {
    while (from < to) {
      const std::span<const std::uint8_t> run = Run(from, to);
      std::memcpy(out, run.data(), run.size());
      out += run.size();
      from += run.size();
    }
  }

 private:
  struct Part {
    const std::uint8_t* data;
    std::size_t length;
    std::size_t repeat;
    std::size_t at;  // where its first repetition starts in the path
  };
  std::vector<Part> parts_;
  std::size_t size_ = 0;
};

}  // namespace kestrel::detect
