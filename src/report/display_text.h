// Text from a document or the file system, made safe to print on one report line.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::report {

// Returns `raw` (a path or an entry name, bytes as stored) as it is printed in a report: text that
// cannot break the line, move the cursor, change the terminal or reorder the text around it, and
// that is always valid UTF-8. Text without control or format characters and with valid UTF-8 is
// returned unchanged. Escapes are ASCII: a control character (C0, DEL, C1), a format character
// (Unicode category Cf) or U+2028/U+2029 becomes \u{XXXX} (its code point, upper-case hex, at least
// four digits); each byte that is not part of well-formed UTF-8 becomes \x{XX}. README.md, "Names
// in reports", documents the form for users.
[[nodiscard]] std::string DisplayText(std::string_view raw);

}  // namespace kestrel::report
