// Script text with its obfuscation undone, for the indicator search: each trick is undone by one
// pass over a copy of the text, in a fixed order, and the passes are run again (at most
// kNormaliseRounds times) while they change something, so that a decoded stage is normalised too.
//
// The passes, in order:
// - batch caret escapes (p^o^w^e^r -> power) and `set` variables (%name%, !name!, %name:~a,b%),
//   expanded line by line with the values set so far;
// - escapes: \uXXXX, \u{X...}, \xXX, \\, %uXXXX, %XX (unescape, decodeURIComponent);
// - character codes: String.fromCharCode(...), Chr(...)/ChrW(...)/ChrB(...), [char]N and
//   [char[]](...), each turned into a string literal;
// - string literal concatenation: "a" + "b", "a" & 'b', across line breaks and VBScript's " _";
// - reversed strings: when the script calls a reverse (reverse(), StrReverse, [array]::Reverse),
//   every literal of four characters or more is appended reversed;
// - base64: the argument of PowerShell's -EncodedCommand (and its prefixes -e, -ec, -enc, ...),
//   of FromBase64String('...') and atob('...'), decoded in place when it is text (UTF-16LE or
//   printable bytes);
// - PowerShell back-ticks (I`E`X -> IEX).
// Case tricks are left to the search, which compares without ASCII case.
//
// Every pass is linear in its input and writes at most `cap` bytes of expansions (a `set`
// variable, a reversed literal); past that it copies its input as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::deep {

// Which passes apply: batch carets and variables only to batch text, back-ticks only to
// PowerShell, single-quoted literals not to VBScript (whose comments start with '); kUnknown
// (a command line, a shortcut's arguments) takes every pass.
enum class ScriptLanguage { kUnknown, kJScript, kVbScript, kPowerShell, kBatch };

inline constexpr int kNormaliseRounds = 3;

// The expansion room a text of `size` bytes gets: twice its size and 64 KiB.
[[nodiscard]] constexpr std::size_t NormaliseCap(std::size_t size) noexcept {
  return 2 * size + 64 * 1024;
}

// `text` (UTF-8) with the tricks undone. Never fails; text without tricks comes back unchanged.
// At most two texts of the size of the result are held at once (the one taken and a pass's output).
[[nodiscard]] std::string NormaliseScript(std::string_view text, ScriptLanguage language);
// The same, taking the text, so that no copy of it is held besides.
[[nodiscard]] std::string NormaliseOwnedScript(std::string text, ScriptLanguage language);

}  // namespace kestrel::deep
