#include "deep/executable_check.h"

#include "deep/executable_header.h"
#include "deep/texts.h"
#include "deep/xor_key.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

void CheckTruncated(Context& context, const Object& object, const ExecutableHeader& header) {
  if (header.format != ExecutableFormat::kPe || header.offset > object.length) return;
  // The object's own length, not only the bytes held of it, is what the header must fit.
  const std::uint64_t there = object.length - header.offset;
  if (header.declared_size <= there) return;
  context.Add(object.place.path, detect::kWarning,
              TruncatedExecutableReason(header.offset, header.declared_size, there),
              detect::hexExcerpt(object.bytes.subspan(header.offset)));
}

}  // namespace

void CheckExecutables(Context& context, const Object& object) {
  const std::span<const std::uint8_t> bytes = object.bytes;
  for (const ExecutableHeader& header : FindExecutables(bytes, kMostExecutablesListed)) {
    const auto at = bytes.subspan(header.offset);
    // The cascade's first rule names a PE at the start.
    if (header.offset != 0 || header.format != ExecutableFormat::kPe) {
      context.Add(object.place.path, detect::kCritical, ExecutableReason(header),
                  detect::hexExcerpt(at));
    }
    CheckTruncated(context, object, header);
  }
  if (const auto encoded = FindEncodedPe(bytes)) {
    context.Add(object.place.path, detect::kCritical, EncodedExecutableReason(*encoded),
                detect::hexExcerpt(bytes.subspan(encoded->header.offset)));
    CheckTruncated(context, object, encoded->header);
  }
}

}  // namespace kestrel::deep
