// The object check for the relationships of Office Open XML documents (_rels/*.rels parts),
// wherever the document sits: an HWPX part, an OLE "Package" stream, a packaged file.
#pragma once

#include "deep/analysers.h"
#include "deep/context.h"

namespace kestrel::deep {

// For an object whose step ends in ".rels" (any letter case), each relationship with
// TargetMode="External" (the first 4,096; internal ones, however many,
// are read past):
//   - of kind attachedTemplate, oleObject, frame or subDocument (the last segment of its type, in
//     any letter case): CRITICAL RemoteTemplateReason with its target, the remote template
//     injection of droppers; what JudgeLinkTarget says of the target is added beside it when
//     that is more than INFO;
//   - any other kind: what JudgeLinkTarget says of it, or else INFO ExternalHyperlinkReason (a
//     hyperlink) or ExternalReferenceReason, each target listed once per part.
// Relationships inside the package are not links and give nothing.
void CheckRelationships(Context& context, const Object& object);

}  // namespace kestrel::deep
