// Links judged by where they lead: the targets of hyperlink fields, field commands, external
// relationships of embedded Office documents, OLE link monikers and references to external files.
#pragma once

#include <optional>
#include <string_view>

#include "deep/judgement.h"

namespace kestrel::deep {

// Judges one link target (UTF-8, unescaped). `shown`: the text the document shows for it, empty
// when it shows none. Nothing when the target is no link worth a line.
[[nodiscard]] std::optional<Judgement> JudgeLinkTarget(std::string_view target,
                                                       std::string_view shown);

}  // namespace kestrel::deep
