// Builds the Office and RTF objects that documents embed, for tests: RTF text with OLE objects
// whose \objdata is padded the ways droppers pad it, OLE1 objects, relationship parts, Office Open
// XML packages, compound files with a class id, and \x01CompObj streams. Everything is inert:
// names and class ids only, never a working object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/cfb_writer.h"
#include "support/test_files.h"

namespace kestrel::testing {

// How the hexadecimal text of \objdata is laid out.
enum class HexPadding {
  kPlain,         // one run of digits
  kLineBreaks,    // CR LF after every 7 digits (an odd count: pairs are split across lines)
  kBlanks,        // blanks and tabs between digits
  kGroupNoise,    // empty groups and {\*\name 00ff} groups between digits
  kControlWords,  // control words with and without parameters between digits (\par, \dfrxst1)
  kOddNibble,     // a stray digit at the very end
  kEverything,    // all of the above at once, upper-case digits
};

// The hexadecimal text of `data` laid out as `padding` says.
std::string ObjdataHex(const Bytes& data, HexPadding padding);

struct RtfObjectSpec {
  std::string class_name;  // \objclass text; none when empty
  Bytes data;              // the \objdata bytes
  HexPadding padding = HexPadding::kPlain;
  bool updates = false;  // \objupdate
};

// An RTF document with a paragraph of text and the objects, each {\object\objemb...}.
Bytes RtfDocument(const std::vector<RtfObjectSpec>& objects);

// An OLE1 embedded object (version 0x0501, format id 2) of class `class_name` holding `native`.
Bytes Ole1Embedded(std::string_view class_name, const Bytes& native);
// An OLE1 linked object (format id 1) of class `class_name` linking to `topic`.
Bytes Ole1Linked(std::string_view class_name, std::string_view topic);
// The native data of an OLE1 "Package" object: an \x01Ole10Native stream without its size.
Bytes Ole1PackagePayload(std::string_view label, std::string_view path, const Bytes& data);

// One relationship of a .rels part.
struct RelSpec {
  std::string type_kind;  // the last segment of the transitional type URI, e.g. "hyperlink"
  std::string target;     // written as given (escape it yourself)
  bool external = false;
};
// A relationships part holding `relationships` with Ids rId1, rId2, ...
std::string RelsXml(const std::vector<RelSpec>& relationships);

// A Word document package: [Content_Types].xml, _rels/.rels, word/document.xml, and one more
// entry per pair of `extra` (name, content), e.g. word/_rels/settings.xml.rels.
Bytes Docx(const std::vector<std::pair<std::string, Bytes>>& extra);

// {0002CE02-0000-0000-C000-000000000046}, Equation Editor 3.0's class id as a CLSID field holds it.
inline constexpr std::array<std::uint8_t, 16> kEquationClsid = {
    0x02, 0xCE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// A compound file of `entries` (as WriteCfb takes them) whose entry at directory position
// `position` has `clsid`.
Bytes CompoundFileWithClsid(const std::vector<CfbEntry>& entries, std::uint32_t position,
                            const std::array<std::uint8_t, 16>& clsid);

// A \x01CompObj stream naming the user type `user_type` and the ProgID `prog_id`.
Bytes CompObj(std::string_view user_type, std::string_view prog_id);

}  // namespace kestrel::testing
