#include "deep/link_target.h"

namespace kestrel::deep {

std::optional<Judgement> JudgeLinkTarget(std::string_view /*target*/, std::string_view /*shown*/) {
  return std::nullopt;
}

}  // namespace kestrel::deep
