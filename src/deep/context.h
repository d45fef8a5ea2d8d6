// The state of one deep pass: its limits, the findings so far and what the bounds have used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deep/deep.h"
#include "detect/detect.h"

namespace kestrel::deep {

struct Context {
  explicit Context(const Limits& l) : limits(l), zip_entries_left(l.nested_zip_entries) {}

  Limits limits;
  std::vector<detect::DetectionDetail> findings;
  // Bytes taken out of streams and entries for analysis, and compressed bytes read to inflate
  // them, all levels together (Limits::inflated_budget), and whether it ran out: nothing more is
  // read then.
  std::uint64_t budget_used = 0;
  bool budget_out = false;
  // Set with budget_out when Limits::deadline has passed.
  bool timed_out = false;
  // Bytes of embedded containers held in memory right now (at most two container_caps).
  std::uint64_t held = 0;
  // Central directory headers of nested ZIP archives still allowed (Limits::nested_zip_entries).
  std::uint64_t zip_entries_left = 0;
  // Bytes of script text judged by the script check so far (it bounds them per file).
  std::uint64_t script_text = 0;
  // The path being inspected, for the text of a memory failure.
  std::string where;
  // The default section's findings, and the positions among them of those that the deep pass
  // explains (explained.h).
  std::span<const detect::DetectionDetail> defaults;
  std::vector<std::size_t> explained;

  // Takes up to `n` bytes of the budget for `path` and returns how many it got: fewer only when
  // the budget runs out, which is said once, at that path.
  std::uint64_t Spend(std::uint64_t n, std::string_view path);

  // Findings past Limits::max_findings, counted by level, and where the first of them was.
  struct Omitted {
    std::uint64_t critical = 0, warning = 0, info = 0;
    std::string first_path;
  } omitted;

  void Add(std::string_view path, std::string_view level, std::string reason, std::string hex) {
    if (findings.size() < limits.max_findings) {
      findings.push_back(detect::DetectionDetail{std::string(path), std::string(level),
                                                 std::move(reason), std::move(hex)});
      return;
    }
    if (omitted.critical + omitted.warning + omitted.info == 0) omitted.first_path = path;
    if (level == detect::kCritical) {
      ++omitted.critical;
    } else if (level == detect::kWarning) {
      ++omitted.warning;
    } else {
      ++omitted.info;
    }
  }

  // Adds the findings of `other` after these, and counts what either left out.
  void Merge(Context&& other) {
    for (detect::DetectionDetail& d : other.findings) {
      Add(d.StreamName, d.RiskLevel, std::move(d.Reason), std::move(d.HexDump));
    }
    const Omitted& o = other.omitted;
    if (o.critical + o.warning + o.info == 0) return;
    if (omitted.critical + omitted.warning + omitted.info == 0) omitted.first_path = o.first_path;
    omitted.critical += o.critical;
    omitted.warning += o.warning;
    omitted.info += o.info;
  }

  // The findings, with the count of those left out as the last one.
  [[nodiscard]] std::vector<detect::DetectionDetail> TakeFindings();
};

// `prefix` and `step` joined by kPathSeparator (just `step` at the top).
[[nodiscard]] inline std::string JoinPath(std::string_view prefix, std::string_view step) {
  if (prefix.empty()) return std::string(step);
  std::string path(prefix);
  path += kPathSeparator;
  path += step;
  return path;
}

// A step of a path: a name without its leading characters below U+0020 (the \x01 and \x05 that
// start the names of OLE's own streams).
[[nodiscard]] inline std::string_view Step(std::string_view name) {
  while (!name.empty() && static_cast<unsigned char>(name.front()) < 0x20) name.remove_prefix(1);
  return name;
}

}  // namespace kestrel::deep
