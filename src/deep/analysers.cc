#include "deep/analysers.h"

#include <array>

#include "deep/executable_check.h"
#include "deep/ole_link_check.h"
#include "deep/package_check.h"
#include "deep/postscript_check.h"
#include "deep/record_check.h"
#include "deep/relationships_check.h"
#include "deep/rtf_check.h"
#include "deep/script_object.h"
#include "deep/shortcut_check.h"

namespace kestrel::deep {
namespace {

// One row per check, in the order they run.
constexpr std::array<Analyser, 9> kAnalysers = {
    CheckOle1Object,       // OLE 1 objects: packages and embedded containers (package_check.h)
    CheckShortcut,         // Windows shortcuts (shortcut_check.h)
    CheckOleLink,          // the monikers of \x01Ole streams (ole_link_check.h)
    CheckExecutables,      // PE, ELF and Mach-O anywhere, encoded PE (executable_check.h)
    CheckRecordStructure,  // the record structure of HWP streams (record_check.h)
    CheckScript,           // script code: what it does (script_object.h)
    CheckPostScript,       // PostScript by its content (postscript_check.h)
    CheckRtfObjects,       // the OLE objects of RTF documents (rtf_check.h)
    CheckRelationships,    // external relationships of Office documents (relationships_check.h)
};

}  // namespace

void RunAnalysers(Context& context, const Object& object) {
  for (const Analyser analyse : kAnalysers) {
    if (context.budget_out) return;
    analyse(context, object);
  }
}

}  // namespace kestrel::deep
