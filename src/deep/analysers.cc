#include "deep/analysers.h"

#include <array>

#include "deep/relationships_check.h"
#include "deep/rtf_check.h"

namespace kestrel::deep {
namespace {

// One row per check, in the order they run.
constexpr std::array<Analyser, 2> kAnalysers = {
    CheckRtfObjects,
    CheckRelationships,
};

}  // namespace

void RunAnalysers(Context& context, const Object& object) {
  for (const Analyser analyse : kAnalysers) {
    if (context.budget_out) return;
    analyse(context, object);
  }
}

}  // namespace kestrel::deep
