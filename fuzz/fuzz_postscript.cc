// The PostScript tokenizer and judge over arbitrary bytes: the first byte picks the object's name
// (a PostScript name, an image name, another), the rest is the object.
//
// What must hold whatever the input: every token lies inside the program, after the one before
// it, and reading ends (each call moves forward); a string token decodes; a found program lies
// inside the object; the judgement has one of the three levels and a reason, a drawing is INFO,
// at most kMaxPsStages stages come back, and the same input gives the same judgement again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "deep/postscript_check.h"
#include "deep/postscript_tokenizer.h"
#include "detect/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  if (size == 0) return 0;
  constexpr std::string_view kNames[] = {"BIN0001.eps", "BIN0001.ps", "BIN0001.jpg", "BIN0001.bin",
                                         deep::kPsStageStep};
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  deep::PsTokenizer tokens(text);
  std::size_t end_of_last = 0;
  while (const auto t = tokens.Next()) {
    if (t->offset < end_of_last || t->offset >= text.size()) std::abort();
    if (t->text.data() < text.data() || t->text.data() + t->text.size() > text.data() + text.size())
      std::abort();
    end_of_last = t->offset + 1;
    if (tokens.position() <= t->offset) std::abort();
    if (t->kind == deep::PsTokenKind::kString) (void)deep::DecodeLiteralString(t->text);
    if (t->kind == deep::PsTokenKind::kHexString) (void)deep::DecodeHexString(t->text);
    if (t->kind == deep::PsTokenKind::kAscii85String) (void)deep::DecodeAscii85(t->text);
    if (t->kind == deep::PsTokenKind::kNumber) (void)deep::PsInteger(t->text);
  }

  const auto program = deep::FindPostScript(name, bytes);
  if (!program) return 0;
  if (program->data() < text.data() ||
      program->data() + program->size() > text.data() + text.size())
    std::abort();
  const deep::PsVerdict verdict = deep::JudgePostScript(*program);
  if (verdict.level != detect::kCritical && verdict.level != detect::kWarning &&
      verdict.level != detect::kInfo)
    std::abort();
  if (verdict.reason.empty() || verdict.stages.size() > deep::kMaxPsStages) std::abort();
  if (verdict.drawing && verdict.level != detect::kInfo) std::abort();
  const deep::PsVerdict again = deep::JudgePostScript(*program);
  if (again.reason != verdict.reason || again.stages != verdict.stages) std::abort();
  return 0;
}
