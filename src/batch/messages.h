// kestrel-scan's own messages (errors, help, summary, progress) in the user's language: Korean when
// the locale says Korean, English otherwise. The reports themselves are always Korean.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrel::batch {

// Whether messages are Korean: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// starts with "ko"; on Windows, when none of them is set, the user's interface language is Korean.
[[nodiscard]] bool KoreanMessages();

// The message whose English form is `english`, in the user's language, with "{0}", "{1}", ...
// replaced by `args` in order. A message the table does not hold is given in English.
[[nodiscard]] std::string Tr(std::string_view english,
                             std::initializer_list<std::string_view> args = {});

}  // namespace kestrel::batch
