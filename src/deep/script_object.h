// Which objects hold script code, the text of that code, and the object check that judges it
// (JudgeScriptText). Script is:
// - a stream of an HWP document's Scripts storage (Place::script_storage): UTF-16LE strings, each
//   after its length in code units as a DWORD (the header script, the source script, ...), up to
//   a length of FFFFFFFF; a stream not laid out so is read as text;
// - an HWPX part under Scripts/;
// - the SCRIPTCODE elements of an HML part (the HWP XML format): their text, the XML entities and
//   CDATA sections undone;
// - a file named .js .vbs .hta .ps1 .bat .cmd .wsf, or whose content begins as a batch file
//   (@echo off), a Windows Script File (<job) or an HTML application (<hta:application);
//   packaged in an OLE package, it runs when the object is opened.
// Text is UTF-16LE when it has the byte-order mark FF FE or reads as UTF-16LE (LooksUtf16), else
// UTF-8 or a legacy code page, taken as it stands (a UTF-8 byte-order mark dropped).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "deep/analysers.h"
#include "deep/script_check.h"

namespace kestrel::deep {

struct ScriptSource {
  std::string text;  // UTF-8
  ScriptLanguage language = ScriptLanguage::kUnknown;
  ScriptStart start = ScriptStart::kWhenCalled;
};

// Whether the object at `place` holding `bytes` is script, by the rules above.
[[nodiscard]] bool IsScriptObject(const Place& place, std::span<const std::uint8_t> bytes);

// The script the object holds, or nothing when it is not script.
[[nodiscard]] std::optional<ScriptSource> ScriptOf(const Place& place,
                                                   std::span<const std::uint8_t> bytes);

// Bytes of script text judged per file: past them, one WARNING at the script where they ran out
// says that the rest was not judged (the check runs at tens of MiB per second, the cascade at
// gigabytes).
inline constexpr std::uint64_t kScriptTextBudget = std::uint64_t{32} << 20;

// The object check: judges the script an object holds, in a finding at its path.
void CheckScript(Context& context, const Object& object);

}  // namespace kestrel::deep
