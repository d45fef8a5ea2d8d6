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
// decoded bytes are then examined one level deeper under that step, so that the walk's checks
// judge them (an OLE 1 Package or embedded container: package_check.h). An embedded object whose
// header that check does not read (a version other than 0x0501) has its payload inspected here
// the same way, under "objdata <n>" › its class name (a Package: InspectPackage).
void CheckRtfObjects(Context& context, const Object& object);

}  // namespace kestrel::deep
