// PostScript judged by its content: where the program is in an object, what its tokens do, and
// the one check of the object table that puts both together.
//
// A program is found (FindPostScript) after a DOS EPS binary header (C5 D0 D3 C6, with the offset
// and length of its PostScript section), at a "%!" line after blanks within the first KiB, or, in
// an object whose name says PostScript or an image, at its start when the first tokens parse as
// PostScript. JudgePostScript reads its tokens (postscript_tokenizer.h) once, in order, and knows
// two lists: the shapes of exploits (code made from data and run, eexec outside a font, file
// operators and %pipe%, the interpreter's internal operators and the string and procedure tricks
// of the EPS filter exploits), and the closed list of drawing operators. The stages a program
// decodes itself before running them (hex, ASCII85, RunLength, a one-byte XOR key, eexec) are
// handed back to the walk to be judged again, one level deep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deep/analysers.h"
#include "deep/context.h"

namespace kestrel::deep {

// The step under which a decoded stage is examined; an object of that name is PostScript without
// a header, and the stages it decodes are not decoded again.
inline constexpr std::string_view kPsStageStep = "PostScript 복호화 단계";

// The PostScript program in an object named `name`, or nothing.
[[nodiscard]] std::optional<std::string_view> FindPostScript(std::string_view name,
                                                             std::span<const std::uint8_t> bytes);

struct PsVerdict {
  std::string_view level;  // detect::kCritical, kWarning or kInfo
  std::string reason;
  // The whole program parsed and ran only operators of the drawing list (its procedures too).
  bool drawing = false;
  // Decoded programs it would run (at most kMaxPsStages), to be judged again.
  std::vector<std::string> stages;
};

inline constexpr std::size_t kMaxPsStages = 4;

// Judges one program. `whole`: the text is all of it (a program cut short never counts as a
// drawing).
[[nodiscard]] PsVerdict JudgePostScript(std::string_view program, bool whole = true);

// The object check: the finding of the program in `object`, if it holds one, and its stages.
void CheckPostScript(Context& context, const Object& object);

}  // namespace kestrel::deep
