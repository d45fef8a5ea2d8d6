// What an OLE package carries, judged: a packaged file that Windows runs (by the name of its
// label, either path, or by its content) is CRITICAL whatever else it holds; any other file is
// said (INFO) and examined in turn one level deeper, as the walk examines any object.
#pragma once

#include "deep/analysers.h"
#include "deep/context.h"
#include "deep/ole_package.h"
#include "deep/walk.h"

namespace kestrel::deep {

// Judges `file`, the package read from the object at `package` (its \x01Ole10Native stream or
// an OLE 1 object), and examines its data under `package` › its name. False when the data was not
// examined because of the depth limit (a finding at `package` says so; its names are judged
// still), so that the caller examines the package's own bytes instead.
bool InspectPackage(Context& context, const Place& package, const PackagedFile& file);

// Object check: an object whose bytes are an OLE 1 embedded object (as RTF's \objdata holds
// them). A "Package" is inspected as above; the native data of any other class is examined in
// turn when it is a container.
void CheckOle1Object(Context& context, const Object& object);

}  // namespace kestrel::deep
