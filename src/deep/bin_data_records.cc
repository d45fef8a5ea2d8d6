#include "deep/bin_data_records.h"

#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

constexpr std::uint32_t kTagBinData = 0x12;  // HWPTAG_BEGIN + 2
constexpr std::uint32_t kLongSize = 0xFFF;
constexpr std::uint16_t kTypeEmbedding = 1;
constexpr std::uint16_t kTypeStorage = 2;

}  // namespace

std::unordered_map<std::uint16_t, BinDataCompression> BinDataCompressions(
    std::span<const std::uint8_t> doc_info) {
  std::unordered_map<std::uint16_t, BinDataCompression> out;
  scan::Cursor records(doc_info);
  while (records.remaining() > 0) {
    const std::uint32_t header = records.U32();
    std::uint32_t size = header >> 20;
    if (size == kLongSize) size = records.U32();
    const auto body = records.Take(size);
    if (!records.ok()) break;
    if ((header & 0x3FF) != kTagBinData) continue;
    scan::Cursor fields(body);
    const std::uint16_t properties = fields.U16();
    const auto type = static_cast<std::uint16_t>(properties & 0xF);
    if (type != kTypeEmbedding && type != kTypeStorage) continue;
    const std::uint16_t id = fields.U16();
    if (!fields.ok()) continue;
    const unsigned compression = (properties >> 4) & 0x3;
    if (compression == 1) out[id] = BinDataCompression::kAlways;
    if (compression == 2) out[id] = BinDataCompression::kNever;
  }
  return out;
}

std::optional<std::uint16_t> BinDataId(std::string_view stream_name) {
  if (stream_name.size() < 7 || !stream_name.starts_with("BIN")) return std::nullopt;
  std::uint16_t id = 0;
  for (const char c : stream_name.substr(3, 4)) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    id = static_cast<std::uint16_t>(id * 16 + digit);
  }
  if (stream_name.size() > 7 && stream_name[7] != '.') return std::nullopt;
  return id;
}

}  // namespace kestrel::deep
