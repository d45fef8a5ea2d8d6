#include "deep/ole1_header.h"

#include <algorithm>
#include <string_view>

#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

// Longest name taken: a class name is a ProgID (at most 39 characters), and topics are paths.
constexpr std::uint32_t kNameMax = 64 * 1024;

// A LengthPrefixedAnsiString, up to its first NUL. Fails the cursor when it does not fit.
std::string AnsiString(scan::Cursor& cursor) {
  const std::uint32_t length = cursor.U32();  // declared; not trusted
  if (!cursor.ok() || length > kNameMax) {
    (void)cursor.Take(cursor.remaining() + 1);  // a failure that sticks
    return {};
  }
  const auto bytes = cursor.Take(length);
  const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), nul);
}

}  // namespace

std::optional<Ole1Header> ParseOle1Header(std::span<const std::uint8_t> bytes) {
  scan::Cursor cursor(bytes);
  Ole1Header object;
  object.version = cursor.U32();
  object.format_id = cursor.U32();
  if (!cursor.ok()) return std::nullopt;
  if (object.format_id != kOle1HeaderLinked && object.format_id != kOle1HeaderEmbedded)
    return std::nullopt;
  object.class_name = AnsiString(cursor);
  object.topic = AnsiString(cursor);
  object.item = AnsiString(cursor);
  if (!cursor.ok() || object.class_name.empty()) return std::nullopt;
  if (object.format_id == kOle1HeaderEmbedded) {
    const std::uint32_t size = cursor.U32();  // declared; not trusted
    if (!cursor.ok()) return std::nullopt;
    object.cut = size > cursor.remaining();
    object.native = cursor.Take(std::min<std::uint64_t>(size, cursor.remaining()));
  }
  return object;
}

}  // namespace kestrel::deep
