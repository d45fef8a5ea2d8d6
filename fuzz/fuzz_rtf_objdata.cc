// The RTF object reader and the OLE1 object reader over arbitrary bytes.
//
// What must hold whatever the input: the scan ends; no object is empty and there are at most as
// many as asked for; the bytes decoded are no more than the input's (hex pairs give half, \bin
// gives its bytes once); a class name is at most kRtfClassMax bytes; and an OLE1 object read from
// an object's bytes (or from the input itself) has native data inside those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deep/ole1_header.h"
#include "deep/rtf_objdata.h"

namespace {

void CheckOle1(std::span<const std::uint8_t> bytes) {
  const auto object = kestrel::deep::ParseOle1Header(bytes);
  if (!object) return;
  if (object->class_name.empty()) std::abort();
  if (!object->native.empty() &&
      (object->native.data() < bytes.data() ||
       object->native.data() + object->native.size() > bytes.data() + bytes.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> input(data, size);
  constexpr std::size_t kMax = 8;
  const auto objects = FindRtfObjects(input, kMax);
  if (objects.size() > kMax) std::abort();
  std::size_t decoded = 0;
  for (const RtfObject& o : objects) {
    if (o.data.empty() || o.class_name.size() > kRtfClassMax) std::abort();
    decoded += o.data.size();
    CheckOle1(o.data);
  }
  if (decoded > size) std::abort();
  CheckOle1(input);
  (void)LooksRtf(input);
  return 0;
}
