// What the deep pass's tests share: running it over bytes, and findings written compactly.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

#include "deep/deep.h"
#include "detect/detect.h"
#include "scan/file.h"
#include "scan/scan.h"
#include "support/test_files.h"

namespace kestrel::deep {

// A finding without its hex excerpt, which the rows that care check apart.
struct Seen {
  std::string name;
  std::string level;
  std::string reason;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.name << " | " << s.level << " | " << s.reason << "}";
  }
};

// Whether a finding only says which embedded object was opened, or which file a package holds.
inline bool SaysWhatWasOpened(const detect::DetectionDetail& f) {
  return f.RiskLevel == "INFO" && (f.Reason.starts_with("내장 개체(") ||
                                   f.Reason.starts_with("OLE 패키지에 포함된 파일 검사: "));
}

// The findings without their hex excerpts, and without the INFO lines that say what was opened
// (InspectDeep.SaysWhatEachObjectIs checks those).
inline std::vector<Seen> Compact(const std::vector<detect::DetectionDetail>& findings) {
  std::vector<Seen> seen;
  for (const auto& f : findings) {
    if (!SaysWhatWasOpened(f)) seen.push_back({f.StreamName, f.RiskLevel, f.Reason});
  }
  return seen;
}

inline DeepResult Deep(const testing::Bytes& bytes, Container container,
                       const Limits& limits = {}) {
  const scan::MemoryFile file(bytes);
  return InspectDeep(file, container, limits);
}

inline std::vector<Seen> Default(const testing::Bytes& bytes, Container container) {
  const scan::MemoryFile file(bytes);
  const scan::ScanResult result =
      container == Container::kHwp ? scan::ScanHWP(file) : scan::ScanHWPX(file);
  return Compact(result.findings);
}

// "MZ" and a short repeating pattern: an executable to the detector, cheap to compress.
inline testing::Bytes Executable(std::size_t n = 300) {
  testing::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7) % 251);
  b[0] = 'M';
  b[1] = 'Z';
  return b;
}

inline std::string Path(std::initializer_list<std::string_view> steps) {
  std::string path;
  for (std::string_view step : steps) {
    if (!path.empty()) path += kPathSeparator;
    path += step;
  }
  return path;
}

inline constexpr std::string_view kHiddenExecutable = "실행 파일(PE/DLL - MZ Header) 은닉 발견";
inline constexpr std::string_view kEps = "EPS(PostScript) 취약점 벡터 발견";
inline constexpr std::string_view kScript = "스크립트 실행 코드 패턴 발견";
inline std::string RecordReason(std::string_view where) {
  return "비정상적인 레코드 구조: 문서 뷰어의 파서를 노린 공격일 수 있습니다 (" +
         std::string(where) + ")";
}
inline std::string LinkReason(std::string_view match) {
  return "악성 링크/커맨드 패턴 발견 (" + std::string(match) + ")";
}

}  // namespace kestrel::deep
