// Checks of printed text, written independently of the code under test: what a report, a window's
// text or a command's output must never hold.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::testing {

// Empty when `text` is well-formed UTF-8 whose only control character is the line feed and which
// holds no character that moves text around it (line and paragraph separators, bidirectional
// marks, embeddings, overrides and isolates, zero-width characters, byte order marks). Otherwise
// the first fault and its byte offset, for a test's failure message.
std::string PrintableTextFault(std::string_view text);

}  // namespace kestrel::testing
