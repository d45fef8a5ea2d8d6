// Windows shortcuts (shell links, .lnk): what a shortcut runs and with what. Reads the header,
// the link target ID list (the shell items that spell a file system path), the link info (local
// and network paths), the string data and the environment variable block of the extra data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::deep {

// The header's size field (0x4C) and class identifier, 00021401-0000-0000-C000-000000000046.
inline constexpr std::size_t kShellLinkHeaderSize = 0x4C;

struct ShellLink {
  // All UTF-8: UTF-16 fields decoded, ANSI ones through DecodeAnsi.
  std::string id_list_path;        // the volume and the file entries of the ID list, '\' between
  std::string local_path;          // link info: local base path and common path suffix
  std::string network_path;        // link info: network share name and common path suffix
  std::string environment_target;  // the extra data's target, as written (%windir%\...)
  std::string name;                // string data: the description
  std::string relative_path;
  std::string working_dir;
  std::string arguments;
  std::string icon_location;
  bool cut_short = false;  // a section ran past the end of the bytes; the rest was not read

  // What the shortcut runs: the first of local_path, network_path, environment_target,
  // id_list_path and relative_path that is not empty; empty when none is.
  [[nodiscard]] const std::string& Target() const;
};

// Whether `bytes` begin as a shell link does (header size and class identifier).
[[nodiscard]] bool LooksLikeShellLink(std::span<const std::uint8_t> bytes);

// Reads the shell link at the start of `bytes`. Nothing when they do not begin as one; a section
// that runs past their end ends the reading there (cut_short) with what was read before it.
[[nodiscard]] std::optional<ShellLink> ParseShellLink(std::span<const std::uint8_t> bytes);

}  // namespace kestrel::deep
