// The list of files to analyse, from the operands: files as given, folders walked.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/path_filter.h"
#include "scan/error.h"

namespace kestrel::batch {

struct Input {
  std::string path;  // UTF-8, as given or as found in a walk ("dir/sub/x.hwp", "dir\\sub\\x.hwp")
  bool standard_input = false;
  // Set when the input is known to fail before it is opened: why, in the words of the error line
  // on standard error ("is a folder (use -r to scan folders)", "cannot read folder: ...").
  std::string problem;
  scan::ErrorCode problem_code = scan::ErrorCode::kReadFailed;  // its kind, when `problem` is set
  // Found in a walk of a folder or read from a file list, rather than named on the command line:
  // such a file is analysed only when its first bytes say it is a document (unless --all-files).
  bool by_content = false;
};

// One input per operand, in order; with `recursive`, a folder becomes the files under it, sorted
// by path (bytes of the UTF-8 text), folders that cannot be listed included as failed inputs.
// Symbolic links to files are taken as files; links to folders met in a walk are walked only with
// `follow_symlinks` (an operand is walked even when it is a link), and a folder already walked
// (through a link or a loop) is not walked again.
// Every file found is listed whatever its kind (FIFOs and devices too): the analysis rejects it.
// Files found in walks are kept only when `filter` selects their path below the folder given.
// Found paths are the folder as given, then the names joined with the platform's separator ('\\'
// on Windows). On Windows, folders are listed through the wide API in the long path form (no
// MAX_PATH limit; "\\?\" and UNC operands work), and an operand whose last step holds '*' or '?'
// becomes the entries it matches in its folder, sorted, each walked or taken like an operand (no
// match: the operand stays as given, and is then not found), as Windows programs expand their own.
[[nodiscard]] std::vector<Input> ExpandOperands(const std::vector<std::string>& operands,
                                                bool recursive, bool follow_symlinks,
                                                const PathFilter& filter = {});

// The paths of a file list: one per line (a trailing carriage return dropped, empty lines
// skipped), or separated by NUL with `null_separated`. Reads `list` to its end.
[[nodiscard]] std::vector<std::string> ReadFileList(std::FILE* list, bool null_separated);

// UTF-8 text to a path and back, on every platform (std::string would mean the ANSI code page on
// Windows).
[[nodiscard]] std::filesystem::path PathOf(const std::string& utf8);
[[nodiscard]] std::string Utf8Of(const std::filesystem::path& path);

}  // namespace kestrel::batch
