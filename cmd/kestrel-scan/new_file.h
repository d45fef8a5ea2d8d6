// Files that kestrel-scan writes out of what it analyses (quarantined copies, extracted objects):
// created only when the name is free, with mode 0600 (no execute bit), never overwriting, and on
// Windows marked as coming from the Internet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrel::cli {

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();
  // Creates `path` for writing, exclusively (a symbolic link there is not followed). False with
  // the system's reason in `why` on failure; `exists` when the name was taken.
  bool Create(const std::filesystem::path& path, bool& exists, std::string& why);
  // Writes all of `bytes`; false when the system refuses.
  bool Write(std::span<const std::uint8_t> bytes);
  // False when closing fails (the data may not all be written). Closing twice is harmless.
  bool Close();

 private:
  std::intptr_t handle_ = -1;  // the file descriptor, or the Windows HANDLE
};

// On Windows, the mark that Windows gives files downloaded from the Internet (opening the file
// warns first); nothing elsewhere.
void MarkFromInternet(const std::filesystem::path& path);

// Appends `line` to the file at `path` (created when missing), one writer at a time in this
// process. False when it cannot be opened or written.
bool AppendLine(const std::filesystem::path& path, const std::string& line);

}  // namespace kestrel::cli
