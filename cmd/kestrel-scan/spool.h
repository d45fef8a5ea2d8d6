// Standard input kept in an anonymous temporary file, so that a document of any size can be
// analysed with bounded memory and read at any offset, as the scanners need.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>

#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::cli {

class SpooledFile final : public scan::RandomAccessFile {
 public:
  // Copies `in` (opened for bytes: see BinaryStandardInput) to its end into a temporary file that
  // has no name (std::tmpfile: removed by the system when it is closed or the process ends).
  // Errors: "cannot create a temporary file: ...", "cannot read standard input: ...", "cannot write
  // the temporary file: ...".
  [[nodiscard]] static scan::Result<std::unique_ptr<SpooledFile>> Spool(std::FILE* in);

  [[nodiscard]] scan::Result<std::size_t> ReadAt(std::uint64_t offset,
                                                 std::span<std::uint8_t> buf) const override;
  [[nodiscard]] scan::Result<std::uint64_t> Size() const override { return size_; }

  ~SpooledFile() override;

 private:
  SpooledFile(std::FILE* f, std::uint64_t size) : file_(f), size_(size) {}

  std::FILE* file_;
  std::uint64_t size_;
  mutable std::mutex mu_;  // a FILE has one position: reads take turns
};

}  // namespace kestrel::cli
