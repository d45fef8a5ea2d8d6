#include "support/hwp_builder.h"

#include <algorithm>
#include <map>

#include "support/cfb_writer.h"

namespace kestrel::testing {
namespace {

void Put16(Bytes& out, std::uint32_t value) {
  const std::size_t at = out.size();
  out.resize(at + 2);
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Append(Bytes& out, const Bytes& more) {
  const std::size_t at = out.size();
  out.resize(at + more.size());
  std::copy(more.begin(), more.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr std::uint32_t kHyperlinkCtrlId = 0x25686C6B;  // '%hlk'

}  // namespace

Bytes HwpFileHeader(std::uint32_t version, std::uint32_t properties) {
  Bytes header = ToBytes("HWP Document File");
  header.resize(32, 0);
  Put32(header, version);
  Put32(header, properties);
  header.resize(256, 0);
  return header;
}

Bytes BuildCompoundFile(const std::vector<HwpPart>& parts) {
  std::vector<CfbEntry> entries = {CfbRoot()};
  std::map<std::u16string, std::uint32_t> storages;   // storage name -> position
  std::map<std::uint32_t, std::uint32_t> last_child;  // parent position -> its last child
  auto link = [&](std::uint32_t parent, std::uint32_t position) {
    if (auto last = last_child.find(parent); last != last_child.end()) {
      entries[last->second].right = position;
    } else {
      entries[parent].child = position;
    }
    last_child[parent] = position;
  };
  for (const HwpPart& part : parts) {
    std::uint32_t parent = 0;
    if (!part.storage.empty()) {
      auto found = storages.find(part.storage);
      if (found == storages.end()) {
        const auto position = static_cast<std::uint32_t>(entries.size());
        entries.push_back(CfbStorage(part.storage, kCfbNoStream));
        link(0, position);
        found = storages.emplace(part.storage, position).first;
      }
      parent = found->second;
    }
    const auto position = static_cast<std::uint32_t>(entries.size());
    entries.push_back(CfbStream(part.name, part.data));
    link(parent, position);
  }
  return WriteCfb(entries).bytes;
}

Bytes BuildHwp(const std::vector<HwpPart>& parts, std::uint32_t properties, std::uint32_t version) {
  std::vector<HwpPart> all = {{u"", u"FileHeader", HwpFileHeader(version, properties)}};
  for (HwpPart part : parts) {
    if ((properties & 1) != 0) part.data = RawDeflate(part.data);
    all.push_back(std::move(part));
  }
  return BuildCompoundFile(all);
}

Bytes Utf16Le(std::u16string_view text) {
  Bytes out;
  for (char16_t unit : text) Put16(out, unit);
  return out;
}

Bytes HwpRecord(unsigned tag, unsigned level, const Bytes& payload) {
  Bytes out;
  const auto size = static_cast<std::uint32_t>(payload.size());
  if (size >= 0xFFF) {
    Put32(out, tag | level << 10 | 0xFFFu << 20);
    Put32(out, size);
  } else {
    Put32(out, tag | level << 10 | size << 20);
  }
  Append(out, payload);
  return out;
}

Bytes HyperlinkSection(std::u16string_view command, std::u16string_view shown,
                       std::u16string_view before, std::u16string_view after) {
  // PARA_TEXT: the field start (an extended control: the character, the ctrl id, 4 more units,
  // the character again), the shown text, the field end (an inline control of 8 units).
  std::u16string text(before);
  text += u'\x03';
  text += static_cast<char16_t>(kHyperlinkCtrlId & 0xFFFF);
  text += static_cast<char16_t>(kHyperlinkCtrlId >> 16);
  text += std::u16string(4, u'\0');
  text += u'\x03';
  text += shown;
  text += u'\x04';
  text += std::u16string(6, u'\0');
  text += u'\x04';
  text += after;
  text += u'\x0D';

  Bytes para_header(22, 0);
  Bytes ctrl;
  Put32(ctrl, kHyperlinkCtrlId);
  Put32(ctrl, 0);                   // properties
  ctrl.resize(ctrl.size() + 1, 0);  // extra properties
  Put16(ctrl, static_cast<std::uint32_t>(command.size()));
  Append(ctrl, Utf16Le(command));
  Put32(ctrl, 0);  // field id

  Bytes section;
  Append(section, HwpRecord(0x42, 0, para_header));
  Append(section, HwpRecord(0x43, 1, Utf16Le(text)));
  Append(section, HwpRecord(0x47, 1, ctrl));
  return section;
}

Bytes OlePackageNative(const OlePackageFields& fields) {
  Bytes body;
  Put16(body, 2);
  Append(body, ToBytes(fields.label));
  body.resize(body.size() + 1, 0);
  Append(body, ToBytes(fields.source_path));
  body.resize(body.size() + 1, 0);
  Put32(body, 0x00030000);
  Put32(body, static_cast<std::uint32_t>(fields.temp_path.size() + 1));
  Append(body, ToBytes(fields.temp_path));
  body.resize(body.size() + 1, 0);
  Put32(body, fields.declared_size.value_or(static_cast<std::uint32_t>(fields.data.size())));
  Append(body, fields.data);
  if (fields.utf16_names) {
    for (const std::u16string* name :
         {&fields.label16, &fields.temp_path16, &fields.source_path16}) {
      Put32(body, static_cast<std::uint32_t>(name->size()));
      Append(body, Utf16Le(*name));
    }
  }
  return body;
}

Bytes OlePackage(const OlePackageFields& fields) {
  const Bytes body = OlePackageNative(fields);
  Bytes stream;
  Put32(stream, static_cast<std::uint32_t>(body.size()));
  Append(stream, body);
  return stream;
}

Bytes OlePackage(std::string_view label, std::string_view path, const Bytes& data) {
  return OlePackage(OlePackageFields{.label = std::string(label),
                                     .source_path = std::string(path),
                                     .temp_path = std::string(path),
                                     .data = data});
}

Bytes PrefixedCompoundFile(const Bytes& compound_file) {
  Bytes out;
  Put32(out, static_cast<std::uint32_t>(compound_file.size()));
  Append(out, compound_file);
  return out;
}

}  // namespace kestrel::testing
