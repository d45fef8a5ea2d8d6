// Links judged by where they lead: the targets of hyperlink fields, field commands, external
// relationships of embedded Office documents, OLE link monikers and references to external files.
#pragma once

#include <optional>
#include <string_view>

#include "deep/judgement.h"

namespace kestrel::deep {

// Judges one link target (UTF-8, unescaped). `shown`: the text the document shows for it, empty
// when it shows none. Nothing when the target is no link worth a line.
//
// The first rule that applies decides (the words are one table, link_target.cc):
// - a link/command word of the default checks anywhere in it (javascript:, vbscript:, file://,
//   powershell:, cmd:, /bin/sh): CRITICAL, "위험한 하이퍼링크 대상 발견 (<word>): ...";
// - a URI scheme that hands the target to a Windows program (ms-msdt:, search-ms:, ms-word:...),
//   a UNC or WebDAV path (\\host\share, \\host@SSL\..., //host/..., file:\\host\...), a command
//   interpreter or script host as the program it names (cmd, powershell, mshta, rundll32...), an
//   executable or script by its extension (.exe .scr .js .hta .lnk ..., after trailing dots and
//   blanks, in a URL's path only), or a path under a user's temporary or AppData folders:
//   CRITICAL, "위험한 링크 대상 발견 (<what>): <target>, 표시 텍스트: "<shown>": <why>";
// - any other http, https, ftp or mailto target (or one that starts with "www."): INFO, listed.
// Words are compared without regard to ASCII case, after %XX escapes are decoded once; the
// target and the shown text are quoted as written, cut to 200 and 100 characters.
// How the target is reached: when the user follows the link (a hyperlink), or by the viewer
// itself as the document opens (a linked image or file), which only the reason's sentence tells.
enum class LinkUse { kFollowed, kFetched };
[[nodiscard]] std::optional<Judgement> JudgeLinkTarget(std::string_view target,
                                                       std::string_view shown,
                                                       LinkUse use = LinkUse::kFollowed);

}  // namespace kestrel::deep
