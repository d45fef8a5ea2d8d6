#include "new_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrel::cli {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

bool NewFile::Create(const fs::path& path, bool& exists, std::string& why) {
  const HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    exists = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
    why = std::system_category().message(static_cast<int>(e));
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool NewFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(AsHandle(handle_), bytes.data(), want, &done, nullptr) || done == 0) {
      return false;
    }
    bytes = bytes.subspan(done);
  }
  return true;
}

bool NewFile::Close() {
  const bool ok = handle_ == -1 || CloseHandle(AsHandle(handle_)) != 0;
  handle_ = -1;
  return ok;
}

void MarkFromInternet(const fs::path& path) {
  const std::wstring stream = path.wstring() + L":Zone.Identifier";
  HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  static const char kZone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  DWORD done = 0;
  WriteFile(h, kZone, sizeof kZone - 1, &done, nullptr);
  CloseHandle(h);
}
#else
bool NewFile::Create(const fs::path& path, bool& exists, std::string& why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    exists = errno == EEXIST;
    why = std::strerror(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool NewFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool NewFile::Close() {
  const bool ok = handle_ < 0 || ::close(static_cast<int>(handle_)) == 0;
  handle_ = -1;
  return ok;
}

void MarkFromInternet(const fs::path&) {}
#endif

NewFile::~NewFile() { (void)Close(); }

bool AppendLine(const fs::path& path, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
#ifdef _WIN32
  std::FILE* f = _wfopen(path.wstring().c_str(), L"ab");
#else
  std::FILE* f = std::fopen(path.c_str(), "ab");
#endif
  if (f == nullptr) return false;
  const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace kestrel::cli
