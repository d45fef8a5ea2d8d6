// Builds the OLE structures that objects carry besides packages: OLE 1 objects (as RTF's
// \objdata holds them), \x01Ole streams of linked objects with their monikers, and Windows
// shortcuts (shell links).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.h"

namespace kestrel::testing {

// An OLE 1 embedded object: version 0x0501, format 2, the class name, empty topic and item, and
// the native data (its size field `declared_size` when it is not 0).
Bytes Ole1Object(std::string_view class_name, const Bytes& native, std::uint32_t declared_size = 0);

// Monikers as OLE persists them: the class identifier, then the moniker's data.
Bytes FileMoniker(std::string_view ansi_path, std::u16string_view unicode_path = {});
Bytes UrlMoniker(std::u16string_view url);
Bytes CompositeMoniker(const std::vector<Bytes>& monikers);

// An OLEStream (\x01Ole): version 0x02000001, flags (1: linked), no reserved moniker, then the
// relative and absolute source monikers (each with its size in bytes before it; an empty one is
// left out with a size of 0), the class indicator and the rest of the fields.
Bytes OleLinkStream(const Bytes& relative, const Bytes& absolute, bool linked = true);

// A shell link. `id_list`: a volume ("C:\\") and then file entries, each with an 8.3 name made
// from its long name and a long name in a version 9 extension block. Strings are UTF-16 when
// `unicode`, else ANSI bytes (given as UTF-8 or as code page bytes, stored as they are).
struct ShellLinkFields {
  std::vector<std::string> id_list{};
  std::string local_base_path{};  // with the common path suffix below
  std::string network_name{};     // \\server\share
  std::string path_suffix{};
  std::string name{}, relative_path{}, working_dir{}, arguments{}, icon_location{};
  std::string environment_target{};
  bool unicode = true;
};
Bytes ShellLinkFile(const ShellLinkFields& fields);

}  // namespace kestrel::testing
