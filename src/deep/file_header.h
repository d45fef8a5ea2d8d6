// The FileHeader stream of an HWP 5 document: its signature, version and properties.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::deep {

inline constexpr std::size_t kFileHeaderSize = 40;  // signature 32, version 4, properties 4

// Bits of the properties DWORD.
inline constexpr std::uint32_t kHeaderCompressed = 1u << 0;
inline constexpr std::uint32_t kHeaderPassword = 1u << 1;
inline constexpr std::uint32_t kHeaderDistribution = 1u << 2;
inline constexpr std::uint32_t kHeaderDrm = 1u << 4;
inline constexpr std::uint32_t kHeaderCertificateDrm = 1u << 10;

struct FileHeader {
  std::uint32_t version = 0;  // MM nn PP rr, the major number in the high byte
  std::uint32_t properties = 0;
};

// Decodes the first 40 bytes of a FileHeader stream. Nothing when there are fewer, or when the
// signature is not "HWP Document File" followed by NULs up to 32 bytes.
[[nodiscard]] std::optional<FileHeader> ParseFileHeader(std::span<const std::uint8_t> stream);

// "M.n.P.r".
[[nodiscard]] std::string VersionText(std::uint32_t version);

// The Korean names of the set property bits, joined by ", ", or "속성 없음" when none is set; an
// unknown bit is "속성 비트 N".
[[nodiscard]] std::string PropertyNames(std::uint32_t properties);

// "HWP <version> 문서 (<property names>)".
[[nodiscard]] std::string HeaderReason(const FileHeader& header);

}  // namespace kestrel::deep
