// The script normaliser and the script verdict over arbitrary text. The first byte chooses the
// language (its low three bits) and how the script starts (the next two); the rest is the text.
//
// What must hold whatever the input: the normalised text grows by at most the normaliser's cap of
// expansions; normalising is deterministic; a judgement has one of the three levels and quotes at
// most 120 characters of evidence, and CRITICAL only for script that runs by itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "deep/script_check.h"
#include "deep/script_normaliser.h"
#include "detect/detect.h"

namespace {

using kestrel::deep::ScriptLanguage;
using kestrel::deep::ScriptStart;

constexpr ScriptLanguage kLanguages[] = {ScriptLanguage::kUnknown, ScriptLanguage::kJScript,
                                         ScriptLanguage::kVbScript, ScriptLanguage::kPowerShell,
                                         ScriptLanguage::kBatch};
constexpr ScriptStart kStarts[] = {ScriptStart::kByItself, ScriptStart::kWhenCalled,
                                   ScriptStart::kWithDocument};

// Characters (code points; invalid bytes one each) of UTF-8 text.
std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ScriptLanguage language = kLanguages[(data[0] & 7) % std::size(kLanguages)];
  const ScriptStart start = kStarts[((data[0] >> 3) & 3) % std::size(kStarts)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string normalised = kestrel::deep::NormaliseScript(text, language);
  if (normalised.size() > text.size() + kestrel::deep::NormaliseCap(text.size())) std::abort();
  if (kestrel::deep::NormaliseScript(text, language) != normalised) std::abort();

  const auto judged = kestrel::deep::JudgeScriptText(text, start, language);
  if (!judged) return 0;
  namespace detect = kestrel::detect;
  if (judged->level != detect::kCritical && judged->level != detect::kWarning &&
      judged->level != detect::kInfo) {
    std::abort();
  }
  if (judged->level == detect::kCritical && start == ScriptStart::kWhenCalled) std::abort();
  constexpr std::string_view kEvidence = "; 근거: \"";
  const std::size_t at = judged->reason.find(kEvidence);
  if (at == std::string::npos || judged->reason.back() != '"') std::abort();
  const std::string_view evidence =
      std::string_view(judged->reason)
          .substr(at + kEvidence.size())
          .substr(0, judged->reason.size() - at - kEvidence.size() - 1);
  if (Characters(evidence) > 120) std::abort();
  return 0;
}
