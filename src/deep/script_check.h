// Script code judged by what it does: the text is normalised (the obfuscation tricks undone,
// script_normaliser.h) and searched for the indicators of running programs, downloading, decoding
// and running, dropping files and persistence (script_indicators.h).
//
// The verdict is a macro scanner's: code that runs by itself and runs programs, downloads, decodes
// and runs or makes itself start with Windows is CRITICAL; indicators in code that runs only when
// something calls it, and writing files or the registry in code that runs by itself, are WARNING
// (or INFO, for the indicators whose row says so); an auto-run
// handler with a body and no other indicator is INFO; stock templates, empty handlers and scripts
// with no indicator give nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deep/judgement.h"
#include "deep/script_normaliser.h"

namespace kestrel::deep {

// How the script comes to run.
enum class ScriptStart {
  kByItself,    // a packaged script that runs when the object is opened, a shortcut's arguments
  kWhenCalled,  // only when something calls it
  // A document's own script (HWP Scripts, HWPX Scripts/, HML SCRIPTCODE): its document event
  // handlers (OnDocument_Open, ...) with a body and its top-level code run by themselves, the
  // rest when called.
  kWithDocument,
};

// Judges script text (UTF-8). Nothing when it holds no indicator. The reason names the
// indicators found and quotes the normalised text at the one that decided the level (at most
// 120 characters, blanks and line breaks run together).
[[nodiscard]] std::optional<Judgement> JudgeScriptText(
    std::string_view text, ScriptStart start, ScriptLanguage language = ScriptLanguage::kUnknown);
// The same, taking the text, so that no copy of it is held besides (a script of 10 MiB is judged
// with at most three texts of its size held at once).
[[nodiscard]] std::optional<Judgement> JudgeOwnedScriptText(
    std::string text, ScriptStart start, ScriptLanguage language = ScriptLanguage::kUnknown);

}  // namespace kestrel::deep
