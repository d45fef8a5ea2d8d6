// The list of files to analyse, from the operands: files as given, folders walked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scan/error.h"

namespace kestrel::cli {

struct Input {
  std::string path;  // UTF-8, as given or as found in a walk ("dir/sub/x.hwp")
  bool standard_input = false;
  // Set when the input is known to fail before it is opened: why, in the words of the error line
  // on standard error ("is a folder (use -r to scan folders)", "cannot read folder: ...").
  std::string problem;
  scan::ErrorCode problem_code = scan::ErrorCode::kReadFailed;  // its kind, when `problem` is set
};

// One input per operand, in order; with `recursive`, a folder becomes the files under it, sorted
// by path (bytes of the UTF-8 text), folders that cannot be listed included as failed inputs.
// Symbolic links to files are taken as files; links to folders met in a walk are walked only with
// `follow_symlinks` (an operand is walked even when it is a link), and a folder already walked
// (through a link or a loop) is not walked again.
// Every file found is listed whatever its kind (FIFOs and devices too): the analysis rejects it.
[[nodiscard]] std::vector<Input> ExpandOperands(const std::vector<std::string>& operands,
                                                bool recursive, bool follow_symlinks);

// UTF-8 text to a path and back, on every platform (std::string would mean the ANSI code page on
// Windows).
[[nodiscard]] std::filesystem::path PathOf(const std::string& utf8);
[[nodiscard]] std::string Utf8Of(const std::filesystem::path& path);

}  // namespace kestrel::cli
