// The header of an OLE1 object (MS-OLEDS ObjectHeader and EmbeddedObject/LinkedObject), the form
// in which RTF's \objdata stores an object, read as the judgement of an RTF object needs it: any
// version, linked objects and their topic too. (What an embedded object's native data carries is
// read by ole_package.h's ParseOle1Object and judged by package_check.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::deep {

inline constexpr std::uint32_t kOle1HeaderLinked = 1;
inline constexpr std::uint32_t kOle1HeaderEmbedded = 2;

struct Ole1Header {
  std::uint32_t version = 0;    // OLEVersion, not checked: writers vary it
  std::uint32_t format_id = 0;  // kOle1HeaderLinked or kOle1HeaderEmbedded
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
[[nodiscard]] std::optional<Ole1Header> ParseOle1Header(std::span<const std::uint8_t> bytes);

}  // namespace kestrel::deep
