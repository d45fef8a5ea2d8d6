// Object check: an object whose bytes are a Windows shortcut (shell link). One that runs a
// command interpreter or script host, by its target or its arguments, or whose arguments hold a
// URL, is CRITICAL; any other shortcut inside a document is a WARNING. The arguments are also
// judged as script text that runs by itself.
#pragma once

#include <optional>
#include <string_view>

#include "deep/analysers.h"
#include "deep/context.h"

namespace kestrel::deep {

void CheckShortcut(Context& context, const Object& object);

// The command interpreter or script host that `text` (a path, or a command line) names as a
// program: cmd, powershell, mshta, wscript, rundll32, certutil, ... (its name without ".exe",
// lower case), or nothing.
[[nodiscard]] std::optional<std::string_view> ScriptHostIn(std::string_view text);

// Whether `text` holds a URL (a scheme of letters and "://"), carets and backticks (the escape
// characters of cmd and PowerShell) ignored.
[[nodiscard]] bool HoldsUrl(std::string_view text);

}  // namespace kestrel::deep
