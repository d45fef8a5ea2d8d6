// Builds HWP 5 documents for tests the way the word processor stores their parts: a FileHeader
// with a given version and properties, streams inside their storages (BodyText, BinData,
// Scripts, ...), raw-deflated when the document is compressed; body text records with hyperlink
// fields; OLE packages; compound files embedded behind HWP's 4-byte size prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.h"

namespace kestrel::testing {

// The FileHeader stream: signature, version (MM nn PP rr), properties, and the reserved rest.
Bytes HwpFileHeader(std::uint32_t version = 0x05000300, std::uint32_t properties = 1);

// One stream of a document: `storage` is the storage it lies in ("" for the root).
struct HwpPart {
  std::u16string storage;
  std::u16string name;
  Bytes data;
};

// A compound file holding the parts, in order; storages are made as they are first named, and a
// storage's streams are listed in the order given.
Bytes BuildCompoundFile(const std::vector<HwpPart>& parts);

// An HWP document: a FileHeader of `version` and `properties`, then the parts, each raw-deflated
// when properties bit 0 (compressed) is set.
Bytes BuildHwp(const std::vector<HwpPart>& parts, std::uint32_t properties = 1,
               std::uint32_t version = 0x05000300);

// UTF-16LE bytes of UTF-16 text.
Bytes Utf16Le(std::u16string_view text);

// One body text record: header DWORD (tag, level, size; 0xFFF and a DWORD for large ones).
Bytes HwpRecord(unsigned tag, unsigned level, const Bytes& payload);

// A body text section with one paragraph whose text is `before`, a hyperlink field showing
// `shown` with the command `command` (as stored, escapes included), and `after`.
Bytes HyperlinkSection(std::u16string_view command, std::u16string_view shown,
                       std::u16string_view before = u"See ", std::u16string_view after = u".");

// An OLE package stream (\x01Ole10Native) carrying `data` as the file `label` from `path` (the
// temporary path too).
Bytes OlePackage(std::string_view label, std::string_view path, const Bytes& data);

// A package with each field given: names as stored (ANSI bytes), the data size field when it is
// not the data's size, and the UTF-16 names newer packagers append after the data.
struct OlePackageFields {
  std::string label{};
  std::string source_path{};
  std::string temp_path{};
  Bytes data{};
  std::optional<std::uint32_t> declared_size{};
  bool utf16_names = false;
  std::u16string label16{}, temp_path16{}, source_path16{};
};
Bytes OlePackage(const OlePackageFields& fields);
// The package's native data alone (what an OLE 1 object holds): the stream without its size.
Bytes OlePackageNative(const OlePackageFields& fields);

// A BinData item holding an embedded compound file: its size as a DWORD, then the file.
Bytes PrefixedCompoundFile(const Bytes& compound_file);

}  // namespace kestrel::testing
