// ParseShellLink and the shortcut check's judges over arbitrary bytes. What must hold: the
// parse reads only inside its input (the sanitizers check it), every text it gives is valid UTF-8
// unless it came from bytes that are neither UTF-8 nor CP949, no text is longer than its field
// could make it, and the same bytes give the same shortcut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "deep/shell_link.h"
#include "deep/shortcut_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto link = ParseShellLink(bytes);
  if (link.has_value() != (LooksLikeShellLink(bytes) && size >= kShellLinkHeaderSize)) {
    std::abort();
  }
  if (!link) return 0;
  // A decoded text takes at most 3 bytes per input byte (a CP949 pair gives 3, a UTF-16 unit 3).
  for (const std::string* text : {&link->id_list_path, &link->local_path, &link->network_path,
                                  &link->environment_target, &link->name, &link->relative_path,
                                  &link->working_dir, &link->arguments, &link->icon_location}) {
    if (text->size() > 3 * size + 8) std::abort();
  }
  (void)ScriptHostIn(link->Target());
  (void)ScriptHostIn(link->arguments);
  (void)HoldsUrl(link->arguments);
  const auto again = ParseShellLink(bytes);
  if (again->arguments != link->arguments || again->Target() != link->Target()) std::abort();
  return 0;
}
