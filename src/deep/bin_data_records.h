// DocInfo's BIN_DATA records: how each BinData object asks to be stored. A record's property
// word gives its type in bits 0-3 (0 a link, 1 an embedded file, 2 an OLE storage) and its
// compression in bits 4-5 (0 as the FileHeader says, 1 always compressed, 2 never); an embedded
// file or storage then gives its ID, which names its stream: "BIN" and the ID as four upper-case
// hexadecimal digits, then "." and the extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace kestrel::deep {

enum class BinDataCompression { kAsHeader, kAlways, kNever };

// The compression each object ID asks for, from the (inflated) DocInfo stream; IDs whose records
// ask for the FileHeader's way are left out. Records are read in order up to the first that does
// not fit in `doc_info`; a record header's size of 0xFFF is followed by the size as a DWORD.
[[nodiscard]] std::unordered_map<std::uint16_t, BinDataCompression> BinDataCompressions(
    std::span<const std::uint8_t> doc_info);

// The object ID in a BinData stream name ("BIN000A.png" gives 10); nothing for another name.
[[nodiscard]] std::optional<std::uint16_t> BinDataId(std::string_view stream_name);

}  // namespace kestrel::deep
