// The object check for the record structure of HWP 5 streams (Place::hwp_records).
#pragma once

#include "deep/analysers.h"

namespace kestrel::deep {

// One WARNING for a whole record stream that departs from the record structure (WalkRecords),
// with the offset of the first departure and the count of all. Streams held only in part are
// left alone: their last record is cut by the cap, not by the writer.
void CheckRecordStructure(Context& context, const Object& object);

}  // namespace kestrel::deep
