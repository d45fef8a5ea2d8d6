// Placeholder until the deep walk lands: finds nothing.
#include "deep/deep.h"

namespace kestrel::deep {

DeepResult InspectDeep(const scan::RandomAccessFile&, Container, const Limits&) { return {}; }

}  // namespace kestrel::deep
