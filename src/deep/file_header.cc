#include "deep/file_header.h"

#include <array>
#include <string_view>

namespace kestrel::deep {
namespace {

constexpr std::string_view kSignature = "HWP Document File";
constexpr std::size_t kSignatureField = 32;

// By bit number, as the HWP 5 format document lists the FileHeader properties.
constexpr std::array<std::string_view, 18> kPropertyNames = {"압축",
                                                             "암호 설정",
                                                             "배포용 문서",
                                                             "스크립트 저장",
                                                             "DRM 보안",
                                                             "XML 템플릿 저장",
                                                             "문서 이력 관리",
                                                             "전자 서명",
                                                             "공인 인증서 암호화",
                                                             "전자 서명 예비 저장",
                                                             "공인 인증서 DRM",
                                                             "CCL 문서",
                                                             "모바일 최적화",
                                                             "개인 정보 보안",
                                                             "변경 추적",
                                                             "공공누리(KOGL)",
                                                             "동영상 컨트롤",
                                                             "차례 필드"};

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

std::optional<FileHeader> ParseFileHeader(std::span<const std::uint8_t> stream) {
  if (stream.size() < kFileHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i < kSignatureField; ++i) {
    const std::uint8_t expected =
        i < kSignature.size() ? static_cast<std::uint8_t>(kSignature[i]) : 0;
    if (stream[i] != expected) return std::nullopt;
  }
  return FileHeader{Le32(stream, 32), Le32(stream, 36)};
}

std::string VersionText(std::uint32_t version) {
  return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "." +
         std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
}

std::string PropertyNames(std::uint32_t properties) {
  if (properties == 0) return "속성 없음";
  std::string names;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((properties & (1u << bit)) == 0) continue;
    if (!names.empty()) names += ", ";
    if (bit < kPropertyNames.size()) {
      names += kPropertyNames[bit];
    } else {
      names += "속성 비트 " + std::to_string(bit);
    }
  }
  return names;
}

std::string HeaderReason(const FileHeader& header) {
  return "HWP " + VersionText(header.version) + " 문서 (" + PropertyNames(header.properties) + ")";
}

}  // namespace kestrel::deep
