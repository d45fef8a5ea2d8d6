// The cascade: the rules in their order, with the texts of their findings.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "detect/content_analyzer.h"
#include "detect/detect.h"
#include "detect/detect_internal.h"

namespace kestrel::detect {
namespace {

// ---- Texts of the findings. ----
constexpr std::string_view kReasonHiddenExecutable = "실행 파일(PE/DLL - MZ Header) 은닉 발견";
constexpr std::string_view kReasonCompressedExecutable =
    "압축 해제된 데이터 내부에서 실행 파일 발견";
constexpr std::string_view kReasonDisguisedScript =
    "이미지로 위장된 악성 스크립트(JScript/PowerShell) 발견";
constexpr std::string_view kReasonNonStandardImage = "비표준 이미지 포맷 (특이사항 없음)";
constexpr std::string_view kReasonHighDensityPrefix =
    "알 수 없는 고밀도 데이터 (Shellcode 의심, Entropy: ";
constexpr std::string_view kReasonDllPrefix = "의심스러운 DLL 파일 (Entropy: ";
constexpr std::string_view kReasonEps = "EPS(PostScript) 취약점 벡터 발견";
constexpr std::string_view kReasonScript = "스크립트 실행 코드 패턴 발견";
constexpr std::string_view kReasonLinkPrefix = "악성 링크/커맨드 패턴 발견 (";

// ---- Literals of the rules. ----
constexpr std::array<std::string_view, 6> kImageExtensions = {".jpg", ".jpeg", ".png",
                                                              ".gif", ".bmp",  ".wmf"};
constexpr std::array<std::string_view, 8> kKnownStreamFragments = {
    "section", "bindata",  "prvtext",    "prvimage",
    "docinfo", "bodytext", "fileheader", "summaryinfo"};

bool IsImageName(std::string_view lower) {
  return std::any_of(kImageExtensions.begin(), kImageExtensions.end(),
                     [&](std::string_view ext) { return lower.ends_with(ext); });
}

bool HasKnownStreamFragment(std::string_view lower) {
  return std::any_of(kKnownStreamFragments.begin(), kKnownStreamFragments.end(),
                     [&](std::string_view f) { return lower.find(f) != std::string_view::npos; });
}

DetectionDetail Finding(std::string_view name, std::string_view level, std::string reason,
                        std::string hex) {
  return DetectionDetail{std::string(name), std::string(level), std::move(reason), std::move(hex)};
}

}  // namespace

ContentFacts AnalyzeContent(std::span<const std::uint8_t> data, const DetectOptions& options) {
  return ContentAnalyzer(options).Finish(data);
}

std::optional<DetectionDetail> JudgeContent(std::string_view name, const ContentFacts& f) {
  if (f.isPE) {
    return Finding(name, kCritical, std::string(kReasonHiddenExecutable), f.rawExcerpt);
  }
  if (f.inflatedIsPE) {
    return Finding(name, kCritical, std::string(kReasonCompressedExecutable), f.inflatedExcerpt);
  }
  const std::string lower = lowerName(name);
  const bool image = IsImageName(lower);
  if (image && !f.rawHasImageSignature && !f.inflatedHasImageSignature) {
    if (f.hasScriptMarker) {
      return Finding(name, kCritical, std::string(kReasonDisguisedScript), f.rawExcerpt);
    }
    return Finding(name, kInfo, std::string(kReasonNonStandardImage), f.rawExcerpt);
  }
  if (f.entropy > kHighDensityEntropy) {
    if (!image && !HasKnownStreamFragment(lower)) {
      return Finding(name, kWarning,
                     std::string(kReasonHighDensityPrefix) + formatEntropy(f.entropy) + ")",
                     f.rawExcerpt);
    }
  } else if (f.entropy > kDllEntropy && lower.find(".dll") != std::string::npos) {
    return Finding(name, kWarning, std::string(kReasonDllPrefix) + formatEntropy(f.entropy) + ")",
                   f.rawExcerpt);
  }
  if (f.startsWithPostScript || lower.ends_with(".eps")) {
    return Finding(name, kCritical, std::string(kReasonEps), f.rawExcerpt);
  }
  if (f.hasScriptMarker) {
    return Finding(name, kCritical, std::string(kReasonScript), f.rawExcerpt);
  }
  if (f.linkMatch) {
    return Finding(name, kCritical, std::string(kReasonLinkPrefix) + *f.linkMatch + ")",
                   f.rawExcerpt);
  }
  return std::nullopt;
}

std::optional<DetectionDetail> CheckStreamContent(std::string_view name,
                                                  std::span<const std::uint8_t> data,
                                                  const DetectOptions& options) {
  return JudgeContent(name, AnalyzeContent(data, options));
}
}  // namespace kestrel::detect
