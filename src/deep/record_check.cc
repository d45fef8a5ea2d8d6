#include "deep/record_check.h"

#include "deep/hwp_records.h"
#include "deep/texts.h"
#include "detect/texts.h"

namespace kestrel::deep {

void CheckRecordStructure(Context& context, const Object& object) {
  if (!object.place.hwp_records || !object.whole) return;
  const RecordWalk walk = WalkRecords(object.bytes);
  if (!walk.first) return;
  context.Add(object.place.path, detect::kWarning, RecordStructureReason(walk),
              detect::hexExcerpt(object.bytes.subspan(walk.first_offset)));
}

}  // namespace kestrel::deep
