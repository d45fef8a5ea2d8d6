#include "deep/gatherer.h"

#include <algorithm>
#include <array>

#include "deep/texts.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

constexpr std::array<std::uint8_t, 8> kCfbSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                       0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<std::uint8_t, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};
// Enough to tell every kind of container (a size prefix and the compound-file signature).
constexpr std::size_t kHeadBytes = 12;

bool StartsWithAt(std::span<const std::uint8_t> data, std::size_t at,
                  std::span<const std::uint8_t> signature) {
  return data.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(),
                    data.begin() + static_cast<std::ptrdiff_t>(at));
}

// UTF-16LE text, as its first bytes show it: a byte-order mark, or ASCII with NUL high bytes.
bool HeadLooksUtf16(std::span<const std::uint8_t> head) {
  if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE) return true;
  if (head.size() < kHeadBytes) return false;
  for (std::size_t i = 0; i < kHeadBytes; i += 2) {
    if (head[i] == 0 || head[i] >= 0x80 || head[i + 1] != 0) return false;
  }
  return true;
}

}  // namespace

std::uint64_t Context::Spend(std::uint64_t n, std::string_view path) {
  if (budget_out) return 0;
  if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline) {
    budget_out = true;
    timed_out = true;
    Add(path, detect::kWarning, UnopenedReason(kWhyTimeout), "");
    return 0;
  }
  const std::uint64_t left = limits.inflated_budget - budget_used;
  if (n > left) {
    n = left;
    budget_out = true;
    Add(path, detect::kWarning, BudgetReason(limits.inflated_budget), "");
  }
  budget_used += n;
  return n;
}

ContainerKind ContainerKindOf(std::span<const std::uint8_t> head) {
  if (StartsWithAt(head, 0, kCfbSignature)) return ContainerKind::kCompoundFile;
  if (StartsWithAt(head, 4, kCfbSignature)) return ContainerKind::kPrefixedCompoundFile;
  if (StartsWithAt(head, 0, kZipSignature)) return ContainerKind::kZip;
  return ContainerKind::kNone;
}

Gatherer::Gatherer(Context& context, std::string path, Wants wants, std::uint64_t size_hint)
    : context_(context), path_(std::move(path)), wants_(wants), size_hint_(size_hint) {
  if (wants_.facts) analyzer_.emplace();
  hold_limit_ = kHeadBytes;
}

Gatherer::~Gatherer() { Release(); }

void Gatherer::Release() {
  context_.held -= counted_hold_;
  counted_hold_ = 0;
}

void Gatherer::Decide() {
  decided_ = true;
  const Limits& limits = context_.limits;
  if (wants_.containers) gathered_.container = ContainerKindOf(gathered_.held);
  if (gathered_.container != ContainerKind::kNone || wants_.whole) {
    holds_container_ = true;
    // The size prefix is not part of the container.
    const std::uint64_t prefix =
        gathered_.container == ContainerKind::kPrefixedCompoundFile ? 4 : 0;
    const std::uint64_t most = 2 * limits.container_cap;
    const std::uint64_t room = context_.held >= most ? 0 : most - context_.held;
    gathered_.room_short = room < limits.container_cap;
    hold_limit_ = std::min(limits.container_cap, room) + prefix;
  } else {
    // Every other object is held up to the analysed length too: the object checks read it.
    gathered_.text = wants_.text || (wants_.utf16_text && HeadLooksUtf16(gathered_.held));
    hold_limit_ = limits.stream_cap;
  }
  // Room for all of it at once: no copy while it grows, and pages the content never reaches are
  // never touched.
  if (hold_limit_ > kHeadBytes) {
    const std::uint64_t room = size_hint_ > 0 ? std::min(size_hint_, hold_limit_) : hold_limit_;
    gathered_.held.reserve(static_cast<std::size_t>(room));
  }
}

bool Gatherer::Add(std::span<const std::uint8_t> chunk) {
  if (!wants_more_) return false;
  if (context_.budget_out) {
    wants_more_ = false;
    return false;
  }
  const Limits& limits = context_.limits;
  chunk = chunk.first(static_cast<std::size_t>(context_.Spend(chunk.size(), path_)));

  while (!chunk.empty()) {
    const std::uint64_t at = gathered_.length;
    // Up to the head first, so that what the content is is known before most of it is held.
    std::size_t take = chunk.size();
    if (!decided_ && at < kHeadBytes)
      take = std::min<std::size_t>(take, kHeadBytes - static_cast<std::size_t>(at));
    const auto part = chunk.first(take);
    chunk = chunk.subspan(take);
    if (analyzer_ && at < limits.stream_cap) {
      analyzer_->Add(part.first(
          static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), limits.stream_cap - at))));
    }
    if (at < hold_limit_) {
      const auto kept = part.first(
          static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), hold_limit_ - at)));
      gathered_.held.insert(gathered_.held.end(), kept.begin(), kept.end());
      if (holds_container_) {
        context_.held += kept.size();
        counted_hold_ += kept.size();
      }
    }
    gathered_.length += part.size();
    if (!decided_ && gathered_.length >= kHeadBytes) Decide();
  }

  std::uint64_t wanted = decided_ ? hold_limit_ : kHeadBytes;
  // Everything that is not a container is read up to the analysed length: the object checks read
  // even what the default walk has judged already.
  if (!holds_container_) wanted = std::max(wanted, limits.stream_cap);
  // One byte past a cap shows that the content goes on beyond it.
  if (gathered_.length > wanted || context_.budget_out) wants_more_ = false;
  return wants_more_;
}

Gathered Gatherer::Finish() {
  if (!decided_) Decide();
  if (analyzer_) gathered_.facts = analyzer_->Finish();
  gathered_.held_whole = gathered_.held.size() == gathered_.length;
  gathered_.over_stream_cap = gathered_.length > context_.limits.stream_cap;
  gathered_.reserved = counted_hold_;
  counted_hold_ = 0;
  return std::move(gathered_);
}

}  // namespace kestrel::deep
