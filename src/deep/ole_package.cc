#include "deep/ole_package.h"

#include <algorithm>
#include <string_view>

#include "deep/runnable_name.h"
#include "deep/text_decoding.h"
#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

using scan::Cursor;

// OLE 1 object header fields.
constexpr std::uint32_t kOle1Version = 0x00000501;
constexpr std::uint32_t kOle1Embedded = 2;
// A class name longer than this is no class name (the registry caps them far below).
constexpr std::uint32_t kMaxClassName = 256;

// The bytes up to the next NUL, and the NUL; the cursor fails when there is none.
std::string_view CString(Cursor& at) {
  Cursor peek = at;
  const std::span<const std::uint8_t> rest = peek.Take(peek.remaining());
  const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  const auto text = at.Take(static_cast<std::size_t>(nul - rest.begin()));
  (void)at.Take(1);
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes before the first NUL.
std::span<const std::uint8_t> BeforeNul(std::span<const std::uint8_t> bytes) {
  const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
}

// A DWORD count of UTF-16 units and the units; nothing when they are not all there.
std::optional<std::string> Utf16Field(Cursor& at) {
  const std::uint32_t units = at.U32();  // declared; not trusted
  const auto bytes = at.Take(std::uint64_t{units} * 2);
  if (!at.ok()) return std::nullopt;
  // The units end in a NUL, when a writer counts it.
  std::size_t end = 0;
  while (end + 1 < bytes.size() && (bytes[end] | bytes[end + 1]) != 0) end += 2;
  return DecodeUtf16Le(bytes.first(end));
}

}  // namespace

std::optional<PackagedFile> ParsePackageNative(std::span<const std::uint8_t> native) {
  Cursor at(native);
  (void)at.U16();  // 2 in every packager; other values are read the same
  const std::string_view label = CString(at);
  const std::string_view source = CString(at);
  (void)at.U32();
  const std::uint32_t temp_length = at.U32();  // declared; not trusted
  const auto temp = at.Take(temp_length);
  const std::uint32_t data_size = at.U32();  // declared; not trusted
  if (!at.ok()) return std::nullopt;

  PackagedFile file;
  file.label = DecodeAnsi(label);
  file.source_path = DecodeAnsi(source);
  file.temp_path = DecodeAnsi(AsText(BeforeNul(temp)));
  file.declared_size = data_size;
  file.cut_short = data_size > at.remaining();
  file.data = at.Take(std::min<std::uint64_t>(data_size, at.remaining()));
  if (!file.cut_short) {
    // Newer packagers repeat the names in UTF-16 after the data; they are what Windows shows.
    Cursor wide = at;
    const auto label16 = Utf16Field(wide);
    const auto temp16 = label16 ? Utf16Field(wide) : std::nullopt;
    const auto source16 = temp16 ? Utf16Field(wide) : std::nullopt;
    if (source16) {
      if (!label16->empty()) file.label = *label16;
      if (!temp16->empty()) file.temp_path = *temp16;
      if (!source16->empty()) file.source_path = *source16;
    }
  }
  file.name = file.label;
  if (file.name.empty()) file.name = std::string(BaseName(file.source_path));
  if (file.name.empty()) file.name = std::string(BaseName(file.temp_path));
  // A package always names its file; bytes of another object that happen to parse rarely do.
  if (file.name.empty()) return std::nullopt;
  return file;
}

std::optional<PackagedFile> ParseOlePackage(std::span<const std::uint8_t> stream) {
  Cursor at(stream);
  (void)at.U32();  // the native data's size; not trusted (the stream's end bounds it)
  if (!at.ok()) return std::nullopt;
  return ParsePackageNative(stream.subspan(at.offset()));
}

std::optional<Ole1Object> ParseOle1Object(std::span<const std::uint8_t> bytes) {
  Cursor at(bytes);
  const std::uint32_t version = at.U32();
  const std::uint32_t format = at.U32();
  if (!at.ok() || version != kOle1Version || format != kOle1Embedded) return std::nullopt;
  const std::uint32_t class_length = at.U32();  // declared; not trusted
  if (class_length == 0 || class_length > kMaxClassName) return std::nullopt;
  Ole1Object object;
  object.class_name = std::string(AsText(BeforeNul(at.Take(class_length))));
  const std::uint32_t topic_length = at.U32();
  (void)at.Take(topic_length);
  const std::uint32_t item_length = at.U32();
  (void)at.Take(item_length);
  const std::uint32_t native_size = at.U32();  // declared; not trusted
  if (!at.ok() || object.class_name.empty()) return std::nullopt;
  object.cut_short = native_size > at.remaining();
  object.native = at.Take(std::min<std::uint64_t>(native_size, at.remaining()));
  return object;
}

}  // namespace kestrel::deep
