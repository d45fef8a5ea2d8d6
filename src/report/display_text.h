// Text from a document or the file system, made safe to print on one report line.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::report {

// Returns `raw` (a path or an entry name, bytes as stored) as it is printed in a report: text that
// cannot break the line, move the cursor, change the terminal or reorder the text around it, and
// that is always valid UTF-8. Text without control or format characters and with valid UTF-8 is
// returned unchanged. The escape form is documented in README.md ("Names in reports").
[[nodiscard]] std::string DisplayText(std::string_view raw);

}  // namespace kestrel::report
