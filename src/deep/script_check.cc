#include "deep/script_check.h"

namespace kestrel::deep {

std::optional<Judgement> JudgeScriptText(std::string_view /*text*/, ScriptStart /*start*/) {
  return std::nullopt;
}

}  // namespace kestrel::deep
