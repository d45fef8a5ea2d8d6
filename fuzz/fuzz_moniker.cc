// ParseOleLink and the remote-target judge over arbitrary bytes: an \x01Ole stream with its
// monikers. What must hold: the parse reads only inside its input, gives at most
// kMaxOleLinkTargets targets, none empty and none twice, and the same bytes give the same targets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deep/ole_link.h"
#include "deep/ole_link_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto link = ParseOleLink(bytes);
  if (!link) return 0;
  if (link->targets.size() > kMaxOleLinkTargets) std::abort();
  for (std::size_t i = 0; i < link->targets.size(); ++i) {
    if (link->targets[i].empty()) std::abort();
    if (std::count(link->targets.begin(), link->targets.end(), link->targets[i]) != 1) std::abort();
    (void)IsRemoteTarget(link->targets[i]);
  }
  if (ParseOleLink(bytes)->targets != link->targets) std::abort();
  return 0;
}
