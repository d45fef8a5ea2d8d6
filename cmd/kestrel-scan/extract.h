// --extract: the objects the deep section lists, written out of one document for an analyst.
// Each object's bytes (as digested: all of it, or its first bytes when it goes on past the caps)
// go into the folder as <sha256>.bin, and a line for it is appended to manifest.jsonl there:
// the document's path, the object's path, its kind and detail, its size, whether it is whole, its
// SHA-256, the name the document gave it (paths and names escaped as in the report) and the file
// name. No name from a document reaches the file system: the file is named by the digest alone.
// Files are created with mode 0600 (on Windows marked as coming from the Internet) and never
// overwritten: an object whose file is there already (the same bytes) gets its manifest line only.
// The folder is created when missing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "deep/deep.h"

namespace kestrel::cli {

class Extractor {
 public:
  // `folder`: UTF-8; `document`: the path of the document the objects come from, for the manifest.
  Extractor(std::string folder, std::string document)
      : folder_(std::move(folder)), document_(std::move(document)) {}

  // Writes one object (deep::Hooks::on_object). After the first failure nothing more is written.
  // At most `budget` bytes are written for one document (the deep pass's inflated budget bounds
  // what it lists already; this one holds whatever the pass's limits are).
  void Take(const deep::DeepObject& object, std::span<const std::uint8_t> bytes);

  // Why writing failed, for the error line; empty when every object was written.
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

  std::uint64_t budget = deep::Limits{}.inflated_budget;

 private:
  std::string folder_;
  std::string document_;
  bool folder_made_ = false;
  std::uint64_t written_ = 0;
  std::string error_;
};

}  // namespace kestrel::cli
