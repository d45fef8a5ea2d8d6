#include "deep/analysers.h"

#include <array>

namespace kestrel::deep {
namespace {

// One row per check, in the order they run.
constexpr std::array<Analyser, 0> kAnalysers = {};

}  // namespace

void RunAnalysers(Context& context, const Object& object) {
  for (const Analyser analyse : kAnalysers) {
    if (context.budget_out) return;
    analyse(context, object);
  }
}

}  // namespace kestrel::deep
