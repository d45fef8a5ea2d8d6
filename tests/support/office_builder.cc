#include "support/office_builder.h"

#include "support/hwp_builder.h"
#include "support/zip_writer.h"

namespace kestrel::testing {
namespace {

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A LengthPrefixedAnsiString: its length with the NUL, the text, the NUL.
void PutAnsi(Bytes& out, std::string_view text) {
  Put32(out, static_cast<std::uint32_t>(text.size() + 1));
  Append(out, ToBytes(text));
  out.push_back(0);
}

}  // namespace

std::string ObjdataHex(const Bytes& data, HexPadding padding) {
  const char* digits = padding == HexPadding::kEverything ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  std::size_t n = 0;
  auto digit = [&](unsigned v) {
    hex += digits[v & 0xF];
    ++n;
    switch (padding) {
      case HexPadding::kLineBreaks:
        if (n % 7 == 0) hex += "\r\n";
        break;
      case HexPadding::kBlanks:
        if (n % 3 == 0) hex += n % 2 ? " \t " : " ";
        break;
      case HexPadding::kGroupNoise:
        if (n % 5 == 0) hex += n % 2 ? "{}" : "{\\*\\kestrelnoise 00ff}";
        break;
      case HexPadding::kControlWords:
        if (n % 5 == 0) hex += n % 2 ? "\\par " : "\\dfrxst1 ";
        break;
      case HexPadding::kEverything:
        if (n % 7 == 0) hex += "\r\n";
        if (n % 5 == 0) hex += n % 2 ? "{\\*\\kestrelnoise 00ff}" : "\\dfrxst12 ";
        if (n % 11 == 0) hex += "{}\t";
        break;
      default:
        break;
    }
  };
  for (std::uint8_t b : data) {
    digit(b >> 4);
    digit(b);
  }
  if (padding == HexPadding::kOddNibble || padding == HexPadding::kEverything) hex += "7";
  return hex;
}

Bytes RtfDocument(const std::vector<RtfObjectSpec>& objects) {
  std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\pard\\plain Quarterly report\\par\n";
  for (const RtfObjectSpec& o : objects) {
    rtf += "{\\object\\objemb";
    if (o.updates) rtf += "\\objupdate";
    if (!o.class_name.empty()) rtf += "{\\*\\objclass " + o.class_name + "}";
    rtf += "\\objw2180\\objh300{\\*\\objdata\n" + ObjdataHex(o.data, o.padding) +
           "\n}{\\result {\\pict\\wmetafile8 0100}}}\n";
  }
  rtf += "\\par}\n";
  return ToBytes(rtf);
}

Bytes Ole1Embedded(std::string_view class_name, const Bytes& native) {
  Bytes out;
  Put32(out, 0x00000501);
  Put32(out, 2);
  PutAnsi(out, class_name);
  PutAnsi(out, "");
  PutAnsi(out, "");
  Put32(out, static_cast<std::uint32_t>(native.size()));
  Append(out, native);
  return out;
}

Bytes Ole1Linked(std::string_view class_name, std::string_view topic) {
  Bytes out;
  Put32(out, 0x00000501);
  Put32(out, 1);
  PutAnsi(out, class_name);
  PutAnsi(out, topic);
  PutAnsi(out, "");
  Put32(out, 0);  // no network name
  return out;
}

Bytes Ole1PackagePayload(std::string_view label, std::string_view path, const Bytes& data) {
  const Bytes stream = OlePackage(label, path, data);
  return Bytes(stream.begin() + 4, stream.end());
}

std::string RelsXml(const std::vector<RelSpec>& relationships) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 0;
  for (const RelSpec& r : relationships) {
    xml += "<Relationship Id=\"rId" + std::to_string(++id) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           r.type_kind + "\" Target=\"" + r.target + "\"";
    if (r.external) xml += " TargetMode=\"External\"";
    xml += "/>";
  }
  return xml + "</Relationships>";
}

Bytes Docx(const std::vector<std::pair<std::string, Bytes>>& extra) {
  std::vector<ZipEntrySpec> entries = {
      {.name = "[Content_Types].xml",
       .data = ToBytes("<?xml version=\"1.0\"?><Types "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>")},
      {.name = "_rels/.rels",
       .data = ToBytes(RelsXml({{"officeDocument", "word/document.xml", false}}))},
      {.name = "word/document.xml",
       .data = ToBytes("<?xml version=\"1.0\"?><w:document "
                       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:body><w:p><w:r><w:t>Minutes</w:t></w:r></w:p></w:body></w:document>")},
  };
  for (const auto& [name, data] : extra) entries.push_back({.name = name, .data = data});
  return WriteZip(entries).bytes;
}

Bytes CompoundFileWithClsid(const std::vector<CfbEntry>& entries, std::uint32_t position,
                            const std::array<std::uint8_t, 16>& clsid) {
  CfbFile file = WriteCfb(entries);
  const std::uint64_t at = file.EntryOffset(position) + 80;
  for (std::size_t i = 0; i < clsid.size(); ++i) file.bytes[at + i] = clsid[i];
  return file.bytes;
}

Bytes CompObj(std::string_view user_type, std::string_view prog_id) {
  Bytes out;
  Put32(out, 0xFFFE0001);  // reserved, version
  Put32(out, 0x00000A03);
  out.resize(28, 0);  // reserved
  PutAnsi(out, user_type);
  Put32(out, 0);  // no clipboard format
  PutAnsi(out, prog_id);
  Put32(out, 0x71B239F4);  // Unicode marker
  return out;
}

}  // namespace kestrel::testing
