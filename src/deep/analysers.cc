#include "deep/analysers.h"

#include <array>

#include "deep/postscript_check.h"

namespace kestrel::deep {
namespace {

// One row per check, in the order they run.
constexpr std::array<Analyser, 1> kAnalysers = {
    CheckPostScript,  // PostScript by its content (postscript_check.h)
};

}  // namespace

void RunAnalysers(Context& context, const Object& object) {
  for (const Analyser analyse : kAnalysers) {
    if (context.budget_out) return;
    analyse(context, object);
  }
}

}  // namespace kestrel::deep
