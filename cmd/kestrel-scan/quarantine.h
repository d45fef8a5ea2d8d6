// Quarantine: files with a danger verdict (or caution too, when asked) are copied or moved into a
// folder under a name made from their SHA-256, so that a triage desk can keep them apart.
#pragma once

#include <string>

#include "report/report.h"
#include "scan/file.h"

namespace kestrel::cli {

struct QuarantineRequest {
  std::string folder;  // UTF-8; created when missing
  bool move = false;   // remove the original once the copy is whole and the original unchanged
};

// What happened to one file; `error` is empty on success.
struct QuarantineOutcome {
  std::string name;      // the name in the folder: <sha256> and the original extension
  bool already = false;  // a file of that name was there: it is not overwritten
  std::string error;     // why it failed, for the error line ("cannot create ...: <reason>")
};

// Writes the bytes of `file` (read through the analysis's own handle, so the copy is the file the
// report describes) into request.folder as <sha256><.ext>, where .ext is the original path's
// extension when it is 1 to 8 ASCII letters or digits (no name from the file itself reaches the
// file system). The copy is created exclusively with mode 0600 (no execute bit; on Windows it is
// marked as coming from the Internet), never overwriting. Safe to call from several threads.
[[nodiscard]] QuarantineOutcome Quarantine(const QuarantineRequest& request,
                                           const std::string& original_path,
                                           const scan::RandomAccessFile& file,
                                           const std::string& sha256);

// After the analysed file is closed: with request.move, removes the original path, but only when
// it still holds the bytes whose digest is `sha256` (else the copy stays and `out.error` says why);
// then appends a line to request.folder/manifest.jsonl: the original path (escaped as in the
// report), the SHA-256, the verdict, what was done and the name. Nothing when `out` failed.
void FinishQuarantine(const QuarantineRequest& request, const std::string& original_path,
                      const std::string& sha256, const char* verdict, QuarantineOutcome& out);

}  // namespace kestrel::cli
