// A PostScript tokenizer: the program text cut into the tokens the interpreter's scanner makes
// (PostScript Language Reference, 3.2 "Syntax"), without running anything. Linear in the text:
// each byte is looked at a bounded number of times, and nothing nests on the C++ stack (string
// parentheses and procedure braces are counted, not recursed into).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::deep {

enum class PsTokenKind {
  kName,           // an executable name: moveto, exec, .eqproc
  kLiteralName,    // /name (text without the slash)
  kImmediateName,  // //name (text without the slashes)
  kNumber,         // 12, -3.5, 1e3, 16#FF (text as written)
  kString,         // (text) (text: what lies between the outer parentheses, escapes undone later)
  kHexString,      // <4142> (text: between the brackets)
  kAscii85String,  // <~...~> (text: between the delimiters)
  kProcBegin,      // {
  kProcEnd,        // }
  kArrayBegin,     // [
  kArrayEnd,       // ]
  kDictBegin,      // <<
  kDictEnd,        // >>
};

struct PsToken {
  PsTokenKind kind = PsTokenKind::kName;
  std::string_view text;
  std::size_t offset = 0;  // of the token's first byte in the program
};

// Reads tokens one at a time; comments and blanks between them are skipped (a comment's text is
// kept as the last comment seen, for the DSC comments that mark fonts and binary data).
class PsTokenizer {
 public:
  explicit PsTokenizer(std::string_view program) : text_(program) {}

  // The next token, or nothing at the end of the program or at a syntax error (error() then
  // says which; later calls give nothing).
  [[nodiscard]] std::optional<PsToken> Next();

  // Where the next token would start looking (the bytes a `currentfile` reader would get).
  [[nodiscard]] std::size_t position() const noexcept { return at_; }
  // Moves the reading position forward to `offset` (at most the end): data read from
  // `currentfile` by the program is no token.
  void SkipTo(std::size_t offset) noexcept;

  // Empty while the text parses; otherwise the syntax error: "닫히지 않은 문자열",
  // "닫히지 않은 16진 문자열", "16진 문자열에 16진 숫자가 아닌 문자", "닫히지 않은 ASCII85 문자열",
  // "짝이 없는 )", "짝이 없는 >", "짝이 없는 }".
  [[nodiscard]] std::string_view error() const noexcept { return error_; }
  // Open procedure braces at the reading position.
  [[nodiscard]] std::size_t depth() const noexcept { return depth_; }

 private:
  std::optional<PsToken> Fail(std::string_view error);

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::string_view error_;
};

// PostScript's white-space characters: NUL, tab, line feed, form feed, carriage return, blank.
[[nodiscard]] bool IsPsBlank(char c) noexcept;

// The bytes a string token stands for. Literal strings: escapes (\n \r \t \b \f \\ \( \) and
// octal \ddd) undone, a backslash before a line end dropped with it. Hex strings: pairs of hex
// digits, blanks ignored, an odd last digit followed by 0. ASCII85: groups of five digits, `z` for
// four zero bytes, a short last group; nothing for a malformed one (a digit past "s8W-!", a `z`
// inside a group).
[[nodiscard]] std::string DecodeLiteralString(std::string_view text);
[[nodiscard]] std::string DecodeHexString(std::string_view text);
[[nodiscard]] std::optional<std::string> DecodeAscii85(std::string_view text);

// An integer token's value (decimal or radix form such as 16#7A), when it is one that fits.
[[nodiscard]] std::optional<std::int64_t> PsInteger(std::string_view text);

}  // namespace kestrel::deep
