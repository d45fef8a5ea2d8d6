// What a check concludes about one thing it read: the level and the finding's text.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::deep {

struct Judgement {
  std::string_view level;  // detect::kCritical, kWarning or kInfo
  std::string reason;      // the finding's text, names already cut to their quoted length
};

}  // namespace kestrel::deep
