// The indicators of what a script does, as one table of data (script_indicators.cc), and the one
// search that finds them in normalised script text.
//
// A row's pattern is lower case and matched without ASCII case. In it, a blank stands for any
// run of blanks and tabs (none too: "cmd /c" matches "cmd/c"), and '~' for a gap of at most
// kIndicatorGap characters on the same line ("certutil~urlcache"). Its flags ask that the match
// start or end at a word boundary (the characters around it are not letters, digits or '_'), or
// that it not follow a '.' (a method of some object: HAction.Execute is the word processor's own
// call, VBScript's Execute statement is not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrel::deep {

enum class IndicatorKind {
  kRuns,         // starts programs
  kDownloads,    // fetches from the network
  kDecodesRuns,  // decodes text and runs it
  kWrites,       // writes or drops files, writes the registry
  kPersists,     // makes something start with Windows or on a schedule
  kAutoRun,      // a document event handler (matched against handler names, not text)
};

inline constexpr std::uint8_t kWordStart = 1;
inline constexpr std::uint8_t kWordEnd = 2;
inline constexpr std::uint8_t kNotMember = 4;

inline constexpr std::size_t kIndicatorGap = 64;

struct Indicator {
  std::string_view pattern;  // lower case; see above
  std::string_view name;     // as the finding names it
  IndicatorKind kind;
  std::string_view level;   // detect::kWarning or kInfo: the level of the indicator alone
  std::string_view reason;  // plain Korean: what it does
  std::uint8_t flags = 0;
};

// The table, in the order a finding lists what it found.
[[nodiscard]] std::span<const Indicator> ScriptIndicators();

struct IndicatorMatch {
  const Indicator* indicator = nullptr;
  std::size_t at = 0;  // byte offset of the first match in the text
};

// The first match of every row of the table except kAutoRun's in `text`, in table order. One
// pass over the text; each position tries only the rows whose pattern starts with its byte.
[[nodiscard]] std::vector<IndicatorMatch> FindIndicators(std::string_view text);

// The kAutoRun row that a function named `name` is, or nullptr: a row whose pattern ends in '_'
// takes every name that starts with it.
[[nodiscard]] const Indicator* AutoRunIndicator(std::string_view name);

}  // namespace kestrel::deep
