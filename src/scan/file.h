// Read-only files with reads at absolute offsets. The container readers read only through
// RandomAccessFile, so that tests and fuzzers can back them with memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/error.h"

namespace kestrel::scan {

class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;
  virtual ~RandomAccessFile() = default;

  // Reads up to buf.size() bytes from the absolute `offset` into buf and returns the count read:
  // the whole buffer, or fewer only when the file ends first (0 at or past its end). A failure of
  // the operating system gives an Error whose text names the operation and the path, such as
  // "read C:/x.hwp: ...". The file has no current position; concurrent reads do not interfere.
  [[nodiscard]] virtual Result<std::size_t> ReadAt(std::uint64_t offset,
                                                   std::span<std::uint8_t> buf) const = 0;

  // The size of the file in bytes, or an Error naming the operation and the path.
  [[nodiscard]] virtual Result<std::uint64_t> Size() const = 0;

 protected:
  RandomAccessFile(RandomAccessFile&&) = default;
  RandomAccessFile& operator=(RandomAccessFile&&) = default;
};

// A file on disk opened for reading only (never created). Paths are UTF-8; on Windows the file is
// opened through the wide-character API so that Korean paths open. Closed by Close() or on
// destruction, whichever comes first.
class File final : public RandomAccessFile {
 public:
  // Opens `path` read-only, without waiting: only a regular file (on Windows, a file on disk that
  // is not a folder) opens; a folder, FIFO, socket or device fails at once, before any read, with
  // "open PATH: not a regular file". Other failures: "open PATH: <system message>".
  [[nodiscard]] static Result<File> Open(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File() override;

  [[nodiscard]] Result<std::size_t> ReadAt(std::uint64_t offset,
                                           std::span<std::uint8_t> buf) const override;
  [[nodiscard]] Result<std::uint64_t> Size() const override;

  // Closes the file; later reads fail. Closing twice is harmless. The outcome is not reported.
  void Close() noexcept;
  [[nodiscard]] bool is_open() const noexcept;
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
#ifdef _WIN32
  using Handle = void*;
#else
  using Handle = int;
#endif
  File(std::string path, Handle handle) : path_(std::move(path)), handle_(handle) {}

#ifdef _WIN32
  static constexpr Handle kNoHandle = nullptr;
#else
  static constexpr Handle kNoHandle = -1;
#endif
  std::string path_;
  Handle handle_ = kNoHandle;
};

// A file held in memory; the bytes are borrowed and must outlive the object.
class MemoryFile final : public RandomAccessFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] Result<std::size_t> ReadAt(std::uint64_t offset,
                                           std::span<std::uint8_t> buf) const override;
  [[nodiscard]] Result<std::uint64_t> Size() const override { return std::uint64_t{bytes_.size()}; }

 private:
  std::span<const std::uint8_t> bytes_;
};

#ifdef _WIN32
// The path in the form that has no MAX_PATH limit: "\\?\C:\full\path", "\\?\UNC\server\share\x" for
// a UNC path (separators made '\\', "." and ".." resolved, relative to the current folder). A path
// that already starts with "\\?\" is kept as it is; so is a device ("\\.\x").
[[nodiscard]] std::wstring LongPathForm(const std::string& utf8);
#endif

}  // namespace kestrel::scan
