#include "deep/texts.h"

#include <cstdio>

namespace kestrel::deep {

std::string MiB(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB);
  // Limits below a whole MiB come only from tests and fuzzers; two decimals are enough there.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return text;
}

std::string DepthLimitReason(int max_depth) {
  return "중첩 한도(" + std::to_string(max_depth) + "단계)를 넘는 내장 개체라 열지 않았습니다";
}

std::string BudgetReason(std::uint64_t budget) {
  return "압축 해제 한도(" + MiB(budget) + " MiB)에 이르러 나머지 내용은 검사하지 않았습니다";
}

std::string ContainerCapReason(std::uint64_t cap) {
  return "내장 개체가 너무 커서(" + MiB(cap) + " MiB 초과) 내부를 열지 않았습니다";
}

std::string StreamCapReason(std::uint64_t cap) {
  return "압축 해제된 내용이 " + MiB(cap) + " MiB를 넘어 앞부분만 검사했습니다";
}

std::string OpenedContainerReason(ContainerKind kind) {
  if (kind == ContainerKind::kZip) return "내장 개체(ZIP)를 열어 안쪽 항목까지 검사했습니다";
  return "내장 개체(Compound File)를 열어 안쪽 스트림까지 검사했습니다";
}

std::string PackagedFileReason(std::string_view name, std::uint64_t size) {
  return "OLE 패키지에 포함된 파일 검사: " + std::string(name) + " (" + std::to_string(size) +
         " bytes)";
}

std::string OmittedReason(std::uint64_t critical, std::uint64_t warning, std::uint64_t info) {
  return "이후 심층 탐지 항목 " + std::to_string(critical + warning + info) +
         "개를 생략했습니다 (CRITICAL " + std::to_string(critical) + "개, WARNING " +
         std::to_string(warning) + "개, INFO " + std::to_string(info) + "개)";
}

std::string CutText(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count; ++seen) {
    if (at >= text.size()) return std::string(text);
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A sequence cut off by the end of the text, or with a byte that does not continue it, is
    // taken one byte at a time.
    if (length > text.size() - at) length = 1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) length = 1;
    }
    at += length;
  }
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "\u2026";
}

std::string HyperlinkReason(std::string_view match, std::string_view target,
                            std::string_view text) {
  return "위험한 하이퍼링크 대상 발견 (" + std::string(match) + "): " + CutText(target, 200) +
         ", 표시 텍스트: \"" + CutText(text, 100) + "\"";
}

}  // namespace kestrel::deep

namespace kestrel::deep {

// Objects of Office documents and RTF documents inside objects.

std::string RtfObjectReason(std::string_view class_name) {
  return "RTF 문서에 OLE 개체(" + CutText(class_name, 256) + ")가 들어 있어 안쪽까지 검사했습니다";
}

std::string RtfLinkedObjectReason(std::string_view class_name, std::string_view topic) {
  return "RTF 문서의 연결 개체(" + CutText(class_name, 256) +
         ")가 외부 파일을 가리킵니다: " + CutText(topic, 256);
}

std::string RtfUpdatesReason(std::string_view reason) {
  return std::string(reason) + " (\\objupdate: 문서를 열면 누르지 않아도 개체가 실행됩니다)";
}

std::string MacroReason(std::string_view name) {
  return "매크로 포함: 내장 문서에 VBA 매크로(" + CutText(name, 256) +
         ")가 들어 있습니다: 매크로를 허용하면 문서를 열 때 실행될 수 있습니다";
}

std::string RemoteTemplateReason(std::string_view kind, std::string_view url) {
  return "원격 서식 파일 삽입(" + CutText(kind, 256) +
         "): 문서를 열면 외부 주소에서 내용을 불러와 실행할 수 있습니다: " + CutText(url, 256);
}

std::string ExternalHyperlinkReason(std::string_view url) {
  return "외부 하이퍼링크: " + CutText(url, 256);
}

std::string ExternalReferenceReason(std::string_view kind, std::string_view url) {
  return "외부 참조(" + CutText(kind, 256) + "): " + CutText(url, 256);
}

}  // namespace kestrel::deep
