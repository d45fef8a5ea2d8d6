// Object check: the \x01Ole stream of an OLE object. A moniker that names a file on another
// machine (a UNC or WebDAV path, file://host/, http(s) or ftp) makes the object a remote link:
// CRITICAL, since opening the document or updating the object fetches that file. Every target
// also goes to JudgeLinkTarget (link_target.h), whose judgement is added as it is.
#pragma once

#include <string_view>

#include "deep/analysers.h"
#include "deep/context.h"

namespace kestrel::deep {

void CheckOleLink(Context& context, const Object& object);

// Whether `target` names a file on another machine: \\host\..., //host/..., \\?\UNC\...,
// file://host/..., or an http, https or ftp URL.
[[nodiscard]] bool IsRemoteTarget(std::string_view target);

}  // namespace kestrel::deep
