// The whole-output Deflate decoder against zlib's inflate over arbitrary bytes: the same outcome,
// the same bytes, and the compressed bytes it says it used must be enough to decode them again.
// The first three bytes choose the room for the output and how the input is handed over.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "scan/inflate.h"

namespace {

using kestrel::scan::InflateOutcome;
using kestrel::scan::InflateStatus;

struct Decoded {
  InflateStatus status;
  std::vector<std::uint8_t> bytes;
};

Decoded Zlib(std::span<const std::uint8_t> in, std::size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(limit + 1);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(limit);
  int ret = Z_OK;
  do {
    ret = inflate(&zs, Z_NO_FLUSH);
  } while (ret == Z_OK && zs.avail_out > 0 && zs.avail_in > 0);
  const std::size_t produced = limit - zs.avail_out;
  inflateEnd(&zs);
  out.resize(produced);
  InflateStatus status = InflateStatus::kTruncated;
  if (ret == Z_STREAM_END) {
    status = InflateStatus::kEnd;
  } else if (ret == Z_DATA_ERROR) {
    status = InflateStatus::kCorrupt;
  } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
    std::abort();
  } else if (produced == limit) {
    status = InflateStatus::kOutputFull;
  }
  return {status, std::move(out)};
}

// Hands the input over in pieces of a chosen size.
class PieceSource final : public kestrel::scan::InflateSource {
 public:
  PieceSource(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  kestrel::scan::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), piece_, data_.size()});
    std::memcpy(buffer.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Room from 0 to about 1 MiB, most often small enough to end inside the stream.
  const std::size_t limit = (std::size_t{data[0]} << 8 | data[1]) * (data[2] >> 4 | 1);
  const std::size_t piece = (data[2] & 15) == 0 ? SIZE_MAX : (data[2] & 15) * 7;
  const std::span<const std::uint8_t> in(data + 3, size - 3);

  const Decoded want = Zlib(in, limit);
  std::vector<std::uint8_t> out(limit);
  PieceSource source(in, piece);
  const InflateOutcome got = kestrel::scan::InflateRaw(source, in.size(), out);
  if (got.status != want.status || got.produced != want.bytes.size() ||
      !std::equal(want.bytes.begin(), want.bytes.end(), out.begin()) ||
      got.input_used > in.size()) {
    std::abort();
  }
  if (got.status == InflateStatus::kOutputFull) {
    std::vector<std::uint8_t> again(limit);
    const InflateOutcome o = kestrel::scan::InflateRaw(in.first(got.input_used), again);
    if (o.produced != got.produced || !std::equal(again.begin(), again.end(), out.begin())) {
      std::abort();
    }
  }
  return 0;
}
