// CP949 (Unified Hangul Code, the ANSI code page of Korean Windows) to UTF-8, through the
// platform's own converter: MultiByteToWideChar(949) on Windows, iconv elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::deep {

// The UTF-8 form of CP949 bytes. Nothing when a byte sequence is not CP949 (a lead byte without
// its trail byte, a pair that names no character) or when the platform has no CP949 converter.
[[nodiscard]] std::optional<std::string> Cp949ToUtf8(std::string_view bytes);

}  // namespace kestrel::deep
