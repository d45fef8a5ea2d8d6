// Script code judged by what it does: the text is normalised (the obfuscation tricks undone) and
// searched for the indicators of running programs, downloading, decoding and running, dropping
// files and persistence.
#pragma once

#include <optional>
#include <string_view>

#include "deep/judgement.h"

namespace kestrel::deep {

// How the script comes to run: by itself (an auto-run handler with a body, a packaged script that
// runs when the object is opened, a shortcut's arguments) or only when something calls it.
enum class ScriptStart { kByItself, kWhenCalled };

// Judges script text (UTF-8). Nothing when it holds no indicator.
[[nodiscard]] std::optional<Judgement> JudgeScriptText(std::string_view text, ScriptStart start);

}  // namespace kestrel::deep
