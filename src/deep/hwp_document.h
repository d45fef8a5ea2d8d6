// The deep pass over an HWP 5 document (a compound file).
#pragma once

#include <optional>
#include <string_view>

#include "deep/context.h"
#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::deep {

// Reads the FileHeader, then walks the document's streams in the default walk's order: in a
// compressed document every stream but the FileHeader is raw-inflated and examined, and one that
// does not inflate to its end is examined as stored too (not judged again); in an uncompressed one
// the stored bytes are searched as text, opened as containers and read by the object checks, but
// not judged again. DocInfo and the sections are marked as record streams (Place::hwp_records).
// Streams that the header says are encrypted are left alone. Returns the compound file's opening
// failure, if any.
[[nodiscard]] std::optional<scan::Error> InspectHwpDocument(Context& context,
                                                            const scan::RandomAccessFile& file);

// An HWP document embedded in an object (a compound file whose FileHeader reads as an HWP
// document's), walked as InspectHwpDocument walks one, its paths under `prefix` and its objects
// one level below `depth`; none of its bytes count as judged by the default walk. False, with
// nothing added, when `file` is no such document (it is then walked as any compound file).
[[nodiscard]] bool InspectEmbeddedHwpDocument(Context& context, const scan::RandomAccessFile& file,
                                              std::string_view prefix, int depth);

}  // namespace kestrel::deep
