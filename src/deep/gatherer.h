// Takes the bytes of one stream or entry as they are read (or inflated) and keeps what the deep
// pass needs of them: the detector's facts of the first Limits::stream_cap bytes, and the bytes
// themselves: an embedded container up to container_cap, anything else up to stream_cap (the
// object checks read it, the text searches too). Every byte taken
// counts against Limits::inflated_budget; the byte that uses it up ends the taking for the whole
// pass, with one finding that says so.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deep/context.h"
#include "detect/content_analyzer.h"

namespace kestrel::deep {

enum class ContainerKind { kNone, kCompoundFile, kPrefixedCompoundFile, kZip };

// What a stream's first bytes say it is: a compound file (D0 CF 11 E0 A1 B1 1A E1) at 0 or after
// a 4-byte size prefix, or a ZIP archive (50 4B 03 04).
[[nodiscard]] ContainerKind ContainerKindOf(std::span<const std::uint8_t> head);

struct Wants {
  bool facts = true;        // the detector's facts
  bool containers = true;   // the bytes of an embedded container
  bool text = false;        // the bytes, as text to be searched
  bool utf16_text = false;  // the bytes, when they begin as UTF-16LE text does
  bool whole = false;       // all the bytes, up to container_cap (an OLE package to be parsed)
};

struct Gathered {
  std::optional<detect::ContentFacts> facts;  // of the first stream_cap bytes, when wanted
  ContainerKind container = ContainerKind::kNone;
  std::vector<std::uint8_t> held;  // the bytes kept (at least the first 12 that were taken)
  bool held_whole = false;         // `held` is the whole content
  bool text = false;               // held as text
  std::uint64_t length = 0;        // bytes taken; past stream_cap when the content is longer
  bool over_stream_cap = false;
  // The containers around this one held so much that less than container_cap was left for it.
  bool room_short = false;
  // Bytes of `held` counted in Context::held; whoever ends up with them gives them back.
  std::uint64_t reserved = 0;
};

class Gatherer {
 public:
  Gatherer(Context& context, std::string path, Wants wants, std::uint64_t size_hint = 0);
  Gatherer(const Gatherer&) = delete;
  Gatherer& operator=(const Gatherer&) = delete;
  ~Gatherer();

  // Takes the next bytes. False when nothing more is wanted (the caller stops reading).
  bool Add(std::span<const std::uint8_t> chunk);
  [[nodiscard]] bool wants_more() const noexcept { return wants_more_; }
  // Whether any byte was taken.
  [[nodiscard]] bool empty() const noexcept { return gathered_.length == 0; }
  [[nodiscard]] Gathered Finish();

 private:
  void Decide();
  void Release();

  Context& context_;
  std::string path_;
  Wants wants_;
  std::uint64_t size_hint_;
  std::optional<detect::ContentAnalyzer> analyzer_;
  Gathered gathered_;
  bool decided_ = false;
  bool holds_container_ = false;
  std::uint64_t hold_limit_ = 0;
  std::uint64_t counted_hold_ = 0;  // what this gatherer added to context.held
  bool wants_more_ = true;
};

}  // namespace kestrel::deep
