// --include and --exclude: which files of a walked folder are analysed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel::batch {

// Whether `text` matches the shell pattern `pattern`: '*' any run of characters but '/', "**" any
// run of characters '/' included, '?' one character but '/', "[...]" one character of a class
// ("[!...]" or "[^...]" for the others; ranges such as "a-z"), '\' takes the next character as it
// is. Characters are bytes (a Korean name matches itself). Cost: at most the product of the two
// lengths, whatever the pattern.
[[nodiscard]] bool GlobMatch(std::string_view pattern, std::string_view text);

struct PathFilter {
  std::vector<std::string> includes;
  std::vector<std::string> excludes;

  // Whether the file at `relative` (its path below the folder given, '/' between the steps) is
  // analysed: it matches an include (or there is none) and no exclude. A pattern without '/' is
  // matched against the file's name alone, one with '/' against the whole relative path.
  [[nodiscard]] bool Selects(std::string_view relative) const;
};

}  // namespace kestrel::batch
