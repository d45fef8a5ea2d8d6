// OLE1 objects (MS-OLEDS ObjectHeader and EmbeddedObject/LinkedObject): the form in which RTF's
// \objdata, and older writers' object streams, store an object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::deep {

inline constexpr std::uint32_t kOle1Linked = 1;
inline constexpr std::uint32_t kOle1Embedded = 2;

struct Ole1Object {
  std::uint32_t version = 0;    // OLEVersion, not checked: writers vary it
  std::uint32_t format_id = 0;  // kOle1Linked or kOle1Embedded
  std::string class_name;       // ClassName, e.g. "Package", "Equation.3", "Word.Document.8"
  std::string topic;            // TopicName: for a linked object, the file it links to
  std::string item;             // ItemName
  // An embedded object's NativeData: its declared size bounded by the bytes present (a declared
  // size past the end takes what is there and sets `cut`).
  std::span<const std::uint8_t> native;
  bool cut = false;
};

// Reads OLEVersion, FormatID, then ClassName, TopicName and ItemName (each a DWORD length, its
// terminating NUL included, and that many bytes; the text is taken up to its first NUL), then for
// an embedded object NativeDataSize and NativeData. Nothing when the format id is neither linked
// nor embedded, a name's declared length runs past the data or is above 64 KiB, or the class name
// is empty: such bytes are no OLE1 object. Names are kept as the bytes written (ANSI).
[[nodiscard]] std::optional<Ole1Object> ParseOle1Object(std::span<const std::uint8_t> bytes);

}  // namespace kestrel::deep
