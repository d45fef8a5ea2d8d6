// The object check for RTF documents: the OLE objects their \objdata destinations embed.
#pragma once

#include "deep/analysers.h"
#include "deep/context.h"

namespace kestrel::deep {

// For an object that reads as RTF (LooksRtf), each of its OLE objects (at most 256) gets one
// finding under the object's path › "objdata <n>":
//   - CRITICAL kReasonEquationEditor when the \objclass or the OLE1 class name is "Equation.3";
//   - WARNING kReasonRtfObjdataMalformed when the bytes are no OLE1 object;
//   - WARNING RtfLinkedObjectReason for a linked OLE1 object (its topic also goes to
//     JudgeLinkTarget);
//   - INFO RtfObjectReason (the class) otherwise;
// raised one level, its text extended by RtfUpdatesReason, when the group has \objupdate. The
// object's bytes are then examined one level deeper under that step: an embedded object's native
// data (a compound file is walked), a Package's packaged file under its name (PackagedFileReason
// first, as for an \x01Ole10Native stream), or the decoded bytes themselves when they are no OLE1
// object.
void CheckRtfObjects(Context& context, const Object& object);

}  // namespace kestrel::deep
