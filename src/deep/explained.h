// Default findings that the deep pass explains. The default walk judges an object by its stored
// bytes; where the deep pass opens the object behind a finding of the default section and finds a
// well-formed object of a known benign kind with nothing inside, it says so in an INFO line under
// the object's path and records which default finding it explains (Context::explained). Two
// findings are explained today:
// - the dense-data WARNING on a compound file of a known kind (a chart, a Word document) whose
//   streams are only that kind's own and in which the walk found no WARNING or CRITICAL;
// - the EPS CRITICAL on an object whose whole PostScript program is a drawing (postscript_check.h)
//   and that carries no preview sections besides it.
// A default finding is matched by the object's name and the hex of its first stored bytes, and
// only when no other default finding has that name, so that one benign object never explains the
// finding of another one named like it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deep/analysers.h"
#include "deep/context.h"
#include "deep/gatherer.h"
#include "deep/walk.h"

namespace kestrel::deep {

// What the findings looked like before the walk of a container began.
struct FindingsMark {
  std::size_t listed = 0;
  std::uint64_t omitted_alarms = 0;  // WARNING and CRITICAL findings left out
};
[[nodiscard]] FindingsMark MarkFindings(const Context& context);

// After the walk of the container in `content` at `place`, from `mark` on.
void ExplainContainer(Context& context, const Place& place, const Gathered& content,
                      const FindingsMark& mark);

// After `object` was judged a drawing.
void ExplainDrawing(Context& context, const Object& object);

}  // namespace kestrel::deep
