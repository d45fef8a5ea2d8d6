#include "extract.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "batch/inputs.h"
#include "batch/messages.h"
#include "new_file.h"
#include "report/display_text.h"

namespace kestrel::cli {

namespace fs = std::filesystem;
using batch::PathOf;
using batch::Tr;

void Extractor::Take(const deep::DeepObject& object, std::span<const std::uint8_t> bytes) {
  if (!error_.empty()) return;
  const fs::path folder = PathOf(folder_);
  std::error_code ec;
  if (!folder_made_) {
    fs::create_directories(folder, ec);
    if (ec) {
      error_ = Tr("cannot create the extraction folder: {0}", {ec.message()});
      return;
    }
    folder_made_ = true;
  }
  // The digest is made of hex digits only: nothing of the document is in the name.
  const std::string name = object.sha256 + ".bin";
  bool exists = false;
  if (bytes.size() > budget - written_) {
    error_ = Tr("not extracted: {0} would pass the limit of {1} bytes per document",
                {name, std::to_string(budget)});
    return;
  }
  NewFile file;
  std::string why;
  if (!file.Create(folder / name, exists, why)) {
    if (!exists) {
      error_ = Tr("cannot create {0} in the extraction folder: {1}", {name, why});
      return;
    }
  } else {
    const bool ok = file.Write(bytes);
    if (!file.Close() || !ok) {
      fs::remove(folder / name, ec);
      error_ = Tr("cannot write {0} in the extraction folder", {name});
      return;
    }
    MarkFromInternet(folder / name);
    written_ += bytes.size();
  }
  nlohmann::ordered_json line;
  line["document"] = report::DisplayText(document_);
  line["path"] = report::DisplayText(object.path);
  line["kind"] = object.kind;
  line["detail"] = report::DisplayText(object.detail);
  line["size"] = object.size;
  line["whole"] = object.whole;
  line["sha256"] = object.sha256;
  line["name"] = report::DisplayText(object.name);
  line["file"] = name;
  if (!AppendLine(
          folder / "manifest.jsonl",
          line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n")) {
    error_ = Tr("cannot write the extraction manifest");
  }
}

}  // namespace kestrel::cli
