#include "report/display_text.h"

namespace kestrel::report {

// Placeholder until the escaping lands: names are printed as stored.
std::string DisplayText(std::string_view raw) { return std::string(raw); }

}  // namespace kestrel::report
