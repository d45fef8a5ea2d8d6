#include "quarantine.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "batch/inputs.h"
#include "batch/messages.h"
#include "new_file.h"
#include "report/display_text.h"
#include "sha256.h"

namespace kestrel::cli {

using batch::PathOf;
using batch::Tr;
namespace {

namespace fs = std::filesystem;

std::string Extension(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return "";
  for (char& c : ext) {
    const auto u = static_cast<unsigned char>(c);
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))) return "";
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return "." + ext;
}

}  // namespace

QuarantineOutcome Quarantine(const QuarantineRequest& request, const std::string& original_path,
                             const scan::RandomAccessFile& file, const std::string& sha256) {
  QuarantineOutcome out;
  out.name = sha256 + Extension(original_path);
  const fs::path folder = PathOf(request.folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    out.error = Tr("cannot create the quarantine folder: {0}", {ec.message()});
    return out;
  }
  const fs::path target = folder / PathOf(out.name);
  NewFile copy;
  std::string why;
  bool exists = false;
  if (!copy.Create(target, exists, why)) {
    if (!exists) {
      out.error = Tr("cannot create {0} in the quarantine folder: {1}", {out.name, why});
      return out;
    }
    out.already = true;  // the same bytes are there already: the name is their digest
  } else {
    auto size = file.Size();
    bool ok = static_cast<bool>(size);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t at = 0; ok && at < *size;) {
      auto got = file.ReadAt(at, chunk);
      if (!got || *got == 0) {
        ok = false;
        break;
      }
      ok = copy.Write(std::span<const std::uint8_t>(chunk).first(*got));
      at += *got;
    }
    ok = copy.Close() && ok;
    if (!ok) {
      fs::remove(target, ec);
      out.error = Tr("cannot write {0} in the quarantine folder", {out.name});
      return out;
    }
    MarkFromInternet(target);
  }
  return out;
}

void FinishQuarantine(const QuarantineRequest& request, const std::string& original_path,
                      const std::string& sha256, const char* verdict, QuarantineOutcome& out) {
  if (!out.error.empty()) return;
  const fs::path folder = PathOf(request.folder);
  std::error_code ec;
  std::string action = request.move ? "moved" : "copied";
  if (request.move) {
    // The original goes only when it still holds the bytes that were judged.
    std::optional<std::string> now;
    if (auto again = scan::File::Open(original_path)) now = Sha256Hex(*again);
    if (now != sha256) {
      out.error = Tr("not moved: the file changed after it was analysed (the copy is kept)");
      action = "copied";
    } else if (!fs::remove(PathOf(original_path), ec)) {
      out.error =
          Tr("not moved: cannot remove the original: {0} (the copy is kept)", {ec.message()});
      action = "copied";
    }
  }
  nlohmann::ordered_json line;
  line["path"] = report::DisplayText(original_path);
  line["sha256"] = sha256;
  line["verdict"] = verdict;
  line["action"] = action;
  line["name"] = out.name;
  if (!AppendLine(
          folder / "manifest.jsonl",
          line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n") &&
      out.error.empty()) {
    out.error = Tr("cannot write the quarantine manifest");
  }
}

}  // namespace kestrel::cli
