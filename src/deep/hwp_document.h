// The deep pass over an HWP 5 document (a compound file).
#pragma once

#include <optional>

#include "deep/context.h"
#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::deep {

// Reads the FileHeader, then walks the document's streams in the default walk's order: in a
// compressed document DocInfo, BodyText/Section*, ViewText/Section*, BinData/* and Scripts/* are
// raw-inflated and examined; in an uncompressed one their stored bytes are searched as text and
// opened as containers, but not judged again. Streams that the header says are encrypted are left
// alone. Returns the compound file's opening failure, if any.
[[nodiscard]] std::optional<scan::Error> InspectHwpDocument(Context& context,
                                                            const scan::RandomAccessFile& file);

}  // namespace kestrel::deep
