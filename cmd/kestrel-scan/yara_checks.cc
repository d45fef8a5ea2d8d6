#include "yara_checks.h"

#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/texts.h"

namespace kestrel::cli {

std::vector<detect::DetectionDetail> YaraChecks::Findings(const std::string& path,
                                                          const char* subject,
                                                          const rules::ScanOutcome& outcome,
                                                          std::span<const std::uint8_t> evidence) {
  std::vector<detect::DetectionDetail> findings;
  const bool script = std::string_view(subject) == "script-text";
  const std::string hex = detect::hexExcerpt(evidence);
  for (const rules::Match& m : outcome.matches) {
    findings.push_back(
        {path, std::string(m.Critical() ? detect::kCritical : detect::kWarning),
         deep::YaraMatchReason(m.rule, m.tags, m.description, m.threat_level, script), hex});
    hits_.push_back({path, subject, m});
  }
  if (outcome.timed_out) {
    findings.push_back(
        {path, std::string(detect::kWarning), deep::YaraTimeoutReason(timeout_, script), hex});
  } else if (!outcome.error.empty()) {
    findings.push_back(
        {path, std::string(detect::kWarning), deep::YaraErrorReason(outcome.error), hex});
  }
  return findings;
}

void YaraChecks::Install(deep::Hooks& hooks) {
  hooks.check_document = [this](const scan::RandomAccessFile& file) {
    std::vector<std::uint8_t> head(16);
    const auto got = file.ReadAt(0, head);
    head.resize(got ? *got : 0);
    return Findings(std::string(deep::kWholeDocument), "document", rules_.ScanFile(file, timeout_),
                    head);
  };
  hooks.check_object = [this](const deep::DeepObject& object, std::span<const std::uint8_t> bytes) {
    return Findings(object.path, "object", rules_.Scan(bytes, timeout_), bytes);
  };
  hooks.check_script_text = [this](std::string_view path, std::string_view text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    return Findings(std::string(path), "script-text", rules_.Scan(bytes, timeout_), bytes);
  };
}

}  // namespace kestrel::cli
