// An analyst's own YARA rules (libyara), run over what the deep pass takes out.
// RuleSet::Load reads a compiled rules file (as yarac writes it), a rule source file, or every
// .yar and .yara file of a folder (in name order, each in a namespace of its own name). Matches
// carry the rule's name, tags and its `description` and `threat_level` meta when present. Scans
// are bounded by a time-out in seconds; a scan that runs past it says so (ScanOutcome::timed_out)
// with the matches found before. One RuleSet is shared read-only by any number of threads (at
// most 32 scan at once; the others wait: libyara's own limit).
// Without libyara in the build, Available() is false and Load fails with kNotAvailable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::rules {

struct Match {
  std::string rule;
  std::vector<std::string> tags;
  std::string description;                   // the `description` meta, or ""
  std::optional<std::int64_t> threat_level;  // the `threat_level` meta, when an integer
  // threat_level >= 7 or a tag "malicious" (in any case).
  [[nodiscard]] bool Critical() const;
};

struct ScanOutcome {
  std::vector<Match> matches;
  bool timed_out = false;
  std::string error;  // libyara's failure other than a time-out, as "yara: error <code>"
};

// The message of Load's failure without libyara.
inline constexpr std::string_view kNotAvailable = "YARA is not available in this build";

class RuleSet {
 public:
  [[nodiscard]] static bool Available();
  // The error of a source that does not compile reads "<file>:<line>: <message>" (the first
  // error); of a path that cannot be read, "<path>: <reason>".
  [[nodiscard]] static scan::Result<RuleSet> Load(const std::string& path);

  RuleSet(RuleSet&&) noexcept;
  RuleSet& operator=(RuleSet&&) noexcept;
  ~RuleSet();

  [[nodiscard]] ScanOutcome Scan(std::span<const std::uint8_t> bytes, int timeout_seconds) const;
  // The file, read a block at a time (1 MiB, each with the next 64 KiB after it, so that a
  // string across a block's end is found): memory stays bounded whatever its size.
  [[nodiscard]] ScanOutcome ScanFile(const scan::RandomAccessFile& file, int timeout_seconds) const;

 private:
  struct State;
  explicit RuleSet(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrel::rules
