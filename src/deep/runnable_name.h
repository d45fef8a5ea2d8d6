// File names that Windows runs when they are opened: executables and libraries, scripts,
// shortcuts, and the other kinds the shell hands to a program that runs what they hold.
#pragma once

#include <optional>
#include <string_view>

namespace kestrel::deep {

enum class RunnableKind {
  kExecutable,  // .exe .dll .ocx .sys .scr .pif .com .cpl .msi .msp .xll
  kScript,      // .js .jse .vbs .vbe .wsf .wsh .hta .ps1 .psm1 .bat .cmd .sct
  kShortcut,    // .lnk .url .appref-ms
  kHelp,        // .chm
  kJava,        // .jar
  kRegistry,    // .reg
  kSetup,       // .inf
  kDiskImage,   // .iso .img .vhd .vhdx (mounted on opening; what they hold runs from there)
};

struct RunnableName {
  RunnableKind kind;
  // The name hides its extension: another extension before it (보고서.pdf.exe), blanks or dots
  // before it (문서.hwp      .exe), or a character that reverses the text around it.
  bool disguised = false;
};

// Judges the last step of `path` (after its last '\' or '/'; UTF-8) as Windows reads it: without
// trailing dots and blanks, the extension compared without regard to case. Nothing when the name
// is not one of the kinds above.
[[nodiscard]] std::optional<RunnableName> JudgeRunnableName(std::string_view path);

// The last step of `path`: after its last '\' or '/'.
[[nodiscard]] std::string_view BaseName(std::string_view path);

}  // namespace kestrel::deep
