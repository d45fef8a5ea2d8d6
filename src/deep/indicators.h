// Indicators: what a document's links, scripts, shortcuts, packages and relationships point at,
// for an analyst to look up or block (DeepResult::indicators). Kinds:
// - url: a URL with a scheme (http, https, ftp, file, ...; also mailto's address as email);
// - host, ip: the host of a URL, UNC or WebDAV path, as a name or an IPv4 address;
// - unc: \\host\share...; webdav: \\host@SSL\..., \\host@port\... and \\host\DavWWWRoot\...;
// - email: local@domain.tld;
// - path: a file path (a drive path, or a relative one with a backslash);
// - command: a command line (a shortcut's target and arguments).
// Each kind and value is listed once per file, with the path of the object it was first found
// in; past Limits::max_indicators the rest are counted. Values are cut to 1024 bytes. Every
// search is one pass over its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "deep/context.h"
#include "deep/deep.h"

namespace kestrel::deep {

// A string that names one thing: a link's target, a relationship's target, a moniker's path.
void NoteTarget(Context& context, std::string_view where, std::string_view target);
// A file path (a package's source or temporary path, a shortcut's target).
void NotePath(Context& context, std::string_view where, std::string_view path);
// A command line: listed whole, and searched as text.
void NoteCommand(Context& context, std::string_view where, std::string_view command);
// Free text (script code after normalisation): the URLs, UNC paths, e-mail addresses and IPv4
// addresses in it.
void NoteText(Context& context, std::string_view where, std::string_view text);

// Bytes of script text normalised for the indicator search per file (the normaliser runs at tens
// of MiB per second): past them, scripts are searched as they stand.
inline constexpr std::uint64_t kIndicatorTextBudget = std::uint64_t{4} << 20;

// The indicator as analysts share it: schemes hxxp/hxxps/fxp, the last dot of a host (or of an
// e-mail address's domain) as [.]. Paths and commands as they are, their URLs defanged.
[[nodiscard]] std::string Defanged(const DeepIndicator& indicator);

}  // namespace kestrel::deep
