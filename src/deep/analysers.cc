#include "deep/analysers.h"

#include <array>

#include "deep/script_object.h"

namespace kestrel::deep {
namespace {

// One row per check, in the order they run.
constexpr std::array<Analyser, 1> kAnalysers = {
    CheckScript,  // script code: what it does (script_object.h)
};

}  // namespace

void RunAnalysers(Context& context, const Object& object) {
  for (const Analyser analyse : kAnalysers) {
    if (context.budget_out) return;
    analyse(context, object);
  }
}

}  // namespace kestrel::deep
