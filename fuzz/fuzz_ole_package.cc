// The package readers over arbitrary bytes: an Ole10Native stream, a package's native data and an
// OLE 1 object, and the name judge over what they give. What must hold: every span they give lies
// inside the input, a package always has a name, its data is never longer than it declared, and
// it is marked cut short exactly when the data is shorter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deep/ole_package.h"
#include "deep/runnable_name.h"

namespace {

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void Check(const std::optional<kestrel::deep::PackagedFile>& file,
           std::span<const std::uint8_t> input) {
  if (!file) return;
  if (file->name.empty() || !Inside(file->data, input)) std::abort();
  if (file->data.size() > file->declared_size) std::abort();
  if (file->cut_short != (file->data.size() < file->declared_size)) std::abort();
  for (const std::string* name : {&file->name, &file->temp_path, &file->source_path}) {
    (void)kestrel::deep::JudgeRunnableName(*name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::deep;
  const std::span<const std::uint8_t> bytes(data, size);
  Check(ParseOlePackage(bytes), bytes);
  Check(ParsePackageNative(bytes), bytes);
  if (const auto object = ParseOle1Object(bytes)) {
    if (object->class_name.empty() || !Inside(object->native, bytes)) std::abort();
    Check(ParsePackageNative(object->native), bytes);
  }
  return 0;
}
