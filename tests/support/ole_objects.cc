#include "support/ole_objects.h"

#include <algorithm>
#include <array>

#include "support/hwp_builder.h"

namespace kestrel::testing {
namespace {

void Put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendCString(Bytes& out, std::string_view text) {
  Append(out, ToBytes(text));
  out.push_back(0);
}

// UTF-8 (the test's own text) to UTF-16, for the fields a shortcut stores in UTF-16.
std::u16string Widen(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      c = lead & 0x07, length = 4;
    } else if (lead >= 0xE0) {
      c = lead & 0x0F, length = 3;
    } else if (lead >= 0xC0) {
      c = lead & 0x1F, length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

constexpr std::array<std::uint8_t, 16> kFileMonikerClsid = {0x03, 0x03, 0, 0, 0, 0, 0, 0,
                                                            0xC0, 0,    0, 0, 0, 0, 0, 0x46};
constexpr std::array<std::uint8_t, 16> kUrlMonikerClsid = {
    0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11, 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr std::array<std::uint8_t, 16> kCompositeMonikerClsid = {0x09, 0x03, 0, 0, 0, 0, 0, 0,
                                                                 0xC0, 0,    0, 0, 0, 0, 0, 0x46};
constexpr std::array<std::uint8_t, 16> kShellLinkClsid = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0,
                                                          0xC0, 0,    0,    0, 0, 0, 0, 0x46};
// My Computer, the root of a local path's ID list.
constexpr std::array<std::uint8_t, 16> kMyComputerClsid = {
    0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

Bytes IdItem(const Bytes& data) {
  Bytes item;
  Put16(item, static_cast<std::uint32_t>(data.size() + 2));
  Append(item, data);
  return item;
}

Bytes FileEntryItem(std::string_view long_name, bool last) {
  Bytes data = {static_cast<std::uint8_t>(last ? 0x32 : 0x31), 0};
  Put32(data, 0);  // file size
  Put32(data, 0);  // modification time
  Put16(data, last ? 0x20 : 0x10);
  // An 8.3 name: the long name's ASCII letters, cut.
  std::string short_name;
  for (char c : long_name) {
    if (static_cast<unsigned char>(c) < 0x80 && short_name.size() < 12) short_name += c;
  }
  AppendCString(data, short_name);
  if (data.size() % 2 != 0) data.push_back(0);
  const std::u16string wide = Widen(long_name);
  Bytes block;
  Put16(block, 0);  // size, set below
  Put16(block, 9);
  Put32(block, 0xBEEF0004);
  Put32(block, 0);  // creation time
  Put32(block, 0);  // access time
  Put16(block, 0x2E);
  Put16(block, 0);
  block.resize(block.size() + 16, 0);  // file reference, unknown
  Put16(block, 0);                     // localized name size
  Put32(block, 0);
  Put32(block, 0);
  Append(block, Utf16Le(wide));
  Put16(block, 0);
  Put16(block, static_cast<std::uint32_t>(data.size() + 2));  // where the block starts
  block[0] = static_cast<std::uint8_t>(block.size());
  block[1] = static_cast<std::uint8_t>(block.size() >> 8);
  Append(data, block);
  return IdItem(data);
}

void PutStringData(Bytes& out, std::string_view text, bool unicode) {
  if (unicode) {
    const std::u16string wide = Widen(text);
    Put16(out, static_cast<std::uint32_t>(wide.size()));
    Append(out, Utf16Le(wide));
  } else {
    Put16(out, static_cast<std::uint32_t>(text.size()));
    Append(out, ToBytes(text));
  }
}

}  // namespace

Bytes Ole1Object(std::string_view class_name, const Bytes& native, std::uint32_t declared_size) {
  Bytes out;
  Put32(out, 0x00000501);
  Put32(out, 2);
  Put32(out, static_cast<std::uint32_t>(class_name.size() + 1));
  AppendCString(out, class_name);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, declared_size != 0 ? declared_size : static_cast<std::uint32_t>(native.size()));
  Append(out, native);
  return out;
}

Bytes FileMoniker(std::string_view ansi_path, std::u16string_view unicode_path) {
  Bytes out(kFileMonikerClsid.begin(), kFileMonikerClsid.end());
  Put16(out, 0);
  Put32(out, static_cast<std::uint32_t>(ansi_path.size() + 1));
  AppendCString(out, ansi_path);
  Put16(out, 0xFFFF);
  Put16(out, 0xDEAD);
  out.resize(out.size() + 20, 0);
  if (unicode_path.empty()) {
    Put32(out, 0);
  } else {
    const Bytes wide = Utf16Le(unicode_path);
    Put32(out, static_cast<std::uint32_t>(wide.size() + 6));
    Put32(out, static_cast<std::uint32_t>(wide.size()));
    Put16(out, 3);
    Append(out, wide);
  }
  return out;
}

Bytes UrlMoniker(std::u16string_view url) {
  Bytes out(kUrlMonikerClsid.begin(), kUrlMonikerClsid.end());
  const Bytes wide = Utf16Le(url);
  Put32(out, static_cast<std::uint32_t>(wide.size() + 2));
  Append(out, wide);
  Put16(out, 0);
  return out;
}

Bytes CompositeMoniker(const std::vector<Bytes>& monikers) {
  Bytes out(kCompositeMonikerClsid.begin(), kCompositeMonikerClsid.end());
  Put32(out, static_cast<std::uint32_t>(monikers.size()));
  for (const Bytes& m : monikers) Append(out, m);
  return out;
}

Bytes OleLinkStream(const Bytes& relative, const Bytes& absolute, bool linked) {
  Bytes out;
  Put32(out, 0x02000001);
  Put32(out, linked ? 1 : 0);
  Put32(out, 0);  // update option
  Put32(out, 0);  // reserved
  Put32(out, 0);  // no reserved moniker
  for (const Bytes* moniker : {&relative, &absolute}) {
    Put32(out, static_cast<std::uint32_t>(moniker->size()));
    Append(out, *moniker);
  }
  Put32(out, 0xFFFFFFFF);  // class indicator
  out.resize(out.size() + 16, 0);
  Put32(out, 0);  // display name
  Put32(out, 0);
  out.resize(out.size() + 24, 0);  // update times
  return out;
}

Bytes ShellLinkFile(const ShellLinkFields& fields) {
  Bytes out;
  Put32(out, 0x4C);
  Append(out, Bytes(kShellLinkClsid.begin(), kShellLinkClsid.end()));
  std::uint32_t flags = fields.unicode ? 0x80 : 0;
  if (!fields.id_list.empty()) flags |= 0x1;
  if (!fields.local_base_path.empty() || !fields.network_name.empty()) flags |= 0x2;
  if (!fields.name.empty()) flags |= 0x4;
  if (!fields.relative_path.empty()) flags |= 0x8;
  if (!fields.working_dir.empty()) flags |= 0x10;
  if (!fields.arguments.empty()) flags |= 0x20;
  if (!fields.icon_location.empty()) flags |= 0x40;
  if (!fields.environment_target.empty()) flags |= 0x200;
  Put32(out, flags);
  Put32(out, 0x20);             // file attributes
  out.resize(out.size() + 24);  // times
  Put32(out, 0);                // file size
  Put32(out, 0);                // icon index
  Put32(out, 1);                // show command
  out.resize(out.size() + 12);  // hot key, reserved

  if (!fields.id_list.empty()) {
    Bytes list;
    Bytes root = {0x1F, 0x50};
    Append(root, Bytes(kMyComputerClsid.begin(), kMyComputerClsid.end()));
    Append(list, IdItem(root));
    Bytes volume = {0x2F};
    AppendCString(volume, fields.id_list[0]);
    volume.resize(std::max<std::size_t>(volume.size(), 23), 0);
    Append(list, IdItem(volume));
    for (std::size_t i = 1; i < fields.id_list.size(); ++i) {
      Append(list, FileEntryItem(fields.id_list[i], i + 1 == fields.id_list.size()));
    }
    Put16(list, 0);
    Put16(out, static_cast<std::uint32_t>(list.size()));
    Append(out, list);
  }
  if ((flags & 0x2) != 0) {
    const bool local = !fields.local_base_path.empty();
    const bool network = !fields.network_name.empty();
    Bytes info;
    constexpr std::uint32_t kHeader = 0x1C;
    Bytes volume_id;
    Bytes local_path;
    Bytes network_link;
    if (local) {
      Put32(volume_id, 0x11);
      Put32(volume_id, 3);  // fixed drive
      Put32(volume_id, 0x12345678);
      Put32(volume_id, 0x10);
      volume_id.push_back(0);
      AppendCString(local_path, fields.local_base_path);
    }
    if (network) {
      Put32(network_link, static_cast<std::uint32_t>(0x14 + fields.network_name.size() + 1));
      Put32(network_link, 0);
      Put32(network_link, 0x14);
      Put32(network_link, 0);
      Put32(network_link, 0);
      AppendCString(network_link, fields.network_name);
    }
    Bytes suffix;
    AppendCString(suffix, fields.path_suffix);
    const std::uint32_t volume_at = kHeader;
    const std::uint32_t local_at = volume_at + static_cast<std::uint32_t>(volume_id.size());
    const std::uint32_t network_at = local_at + static_cast<std::uint32_t>(local_path.size());
    const std::uint32_t suffix_at = network_at + static_cast<std::uint32_t>(network_link.size());
    const std::uint32_t size = suffix_at + static_cast<std::uint32_t>(suffix.size());
    Put32(info, size);
    Put32(info, kHeader);
    Put32(info, (local ? 1u : 0u) | (network ? 2u : 0u));
    Put32(info, local ? volume_at : 0);
    Put32(info, local ? local_at : 0);
    Put32(info, network ? network_at : 0);
    Put32(info, suffix_at);
    Append(info, volume_id);
    Append(info, local_path);
    Append(info, network_link);
    Append(info, suffix);
    Append(out, info);
  }
  for (const std::string* text : {&fields.name, &fields.relative_path, &fields.working_dir,
                                  &fields.arguments, &fields.icon_location}) {
    if (!text->empty()) PutStringData(out, *text, fields.unicode);
  }
  if (!fields.environment_target.empty()) {
    Bytes block;
    Put32(block, 0x314);
    Put32(block, 0xA0000001);
    Bytes ansi = ToBytes(fields.environment_target);
    ansi.resize(260, 0);
    Append(block, ansi);
    Bytes wide = Utf16Le(Widen(fields.environment_target));
    wide.resize(520, 0);
    Append(block, wide);
    Append(out, block);
  }
  Put32(out, 0);  // terminal block
  return out;
}

}  // namespace kestrel::testing
