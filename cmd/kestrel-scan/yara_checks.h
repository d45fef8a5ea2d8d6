// --yara: the analyst's rules as checks of the deep pass (deep::Hooks): over the document itself,
// every object it takes out as decoded, and every script's normalised text. Each match is a deep
// finding at the object's path (CRITICAL for threat_level >= 7 or a tag "malicious", otherwise
// WARNING, its evidence the object's first bytes); a scan that runs past its time-out is a
// WARNING finding of its own, never a silent skip.
#pragma once

#include <string>
#include <vector>

#include "deep/deep.h"
#include "rules/rules.h"

namespace kestrel::cli {

// One match, for JSON deep.yara.
struct YaraHit {
  std::string path;     // the object's path, deep::kWholeDocument for the document
  std::string subject;  // "document", "object" or "script-text"
  rules::Match match;
};

class YaraChecks {
 public:
  YaraChecks(const rules::RuleSet& rules, int timeout_seconds)
      : rules_(rules), timeout_(timeout_seconds) {}

  // Sets the three checks of `hooks`; they record their matches here (one document at a time).
  void Install(deep::Hooks& hooks);
  [[nodiscard]] const std::vector<YaraHit>& hits() const noexcept { return hits_; }

 private:
  std::vector<detect::DetectionDetail> Findings(const std::string& path, const char* subject,
                                                const rules::ScanOutcome& outcome,
                                                std::span<const std::uint8_t> evidence);

  const rules::RuleSet& rules_;
  int timeout_;
  std::vector<YaraHit> hits_;
};

}  // namespace kestrel::cli
