#include "scan/file.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kestrel::scan {
namespace {

#ifdef _WIN32
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string out;
  if (len > 0 && buf != nullptr) {
    while (len > 0 && (buf[len - 1] == L'\r' || buf[len - 1] == L'\n' || buf[len - 1] == L' ')) {
      --len;
    }
    int n =
        WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      out.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    }
  }
  if (buf != nullptr) LocalFree(buf);
  if (out.empty()) out = "system error " + std::to_string(code);
  return out;
}
#else
std::string SystemMessage(int code) { return std::strerror(code); }
#endif

// Folders, FIFOs, sockets and devices are refused when opened.
constexpr std::string_view kNotRegular = "not a regular file";

Error OsError(const char* op, const std::string& path, const std::string& message, ErrorCode code) {
  return Error(std::string(op) + " " + path + ": " + message, code, message);
}

#ifdef _WIN32
ErrorCode OpenCode(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ErrorCode::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorCode::kPermissionDenied;
    default:
      return ErrorCode::kOpenFailed;
  }
}
#else
ErrorCode OpenCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorCode::kPermissionDenied;
    case EISDIR:
      return ErrorCode::kIsFolder;
    default:
      return ErrorCode::kOpenFailed;
  }
}
#endif

}  // namespace

#ifdef _WIN32
std::wstring LongPathForm(const std::string& utf8) {
  std::wstring w = Widen(utf8);
  if (w.empty() || w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}
#endif

#ifdef _WIN32

Result<File> File::Open(const std::string& path) {
  // Paths near MAX_PATH open in their long form, whatever the system's long-path setting.
  std::wstring wide = Widen(path);
  if (wide.size() >= MAX_PATH - 12) wide = LongPathForm(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Windows refuses to open a folder as a file, with "access denied".
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return OsError("open", path, SystemMessage(err), ErrorCode::kIsFolder);
    }
    return OsError("open", path, SystemMessage(err), OpenCode(err));
  }
  // Only files on disk: a pipe, console or other device would block the first read.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return OsError("open", path, std::string(kNotRegular), ErrorCode::kNotRegularFile);
  }
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return OsError("open", path, SystemMessage(err), ErrorCode::kOpenFailed);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return OsError("open", path, std::string(kNotRegular), ErrorCode::kIsFolder);
  }
  return File(path, h);
}

void File::Close() noexcept {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

Result<std::uint64_t> File::Size() const {
  LARGE_INTEGER size;
  if (handle_ == nullptr)
    return OsError("stat", path_, "file already closed", ErrorCode::kReadFailed);
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    return OsError("stat", path_, SystemMessage(GetLastError()), ErrorCode::kReadFailed);
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  if (handle_ == nullptr)
    return OsError("read", path_, "file already closed", ErrorCode::kReadFailed);
  std::size_t done = 0;
  while (done < buf.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size() - done, 1u << 30));
    OVERLAPPED ov{};
    std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buf.data() + done, want, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return OsError("read", path_, SystemMessage(err), ErrorCode::kReadFailed);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

#else

Result<File> File::Open(const std::string& path) {
  // Non-blocking, so that opening a FIFO without a writer (or a device that waits for a carrier)
  // returns at once; the type is checked before any read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsError("open", path, SystemMessage(errno), OpenCode(errno));
  File file(path, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return OsError("open", path, SystemMessage(errno), ErrorCode::kOpenFailed);
  }
  if (!S_ISREG(st.st_mode)) {
    return OsError("open", path, std::string(kNotRegular),
                   S_ISDIR(st.st_mode) ? ErrorCode::kIsFolder : ErrorCode::kNotRegularFile);
  }
  // Reads of a regular file never wait; the flag is dropped so that no file system or lock
  // turns a read into EAGAIN.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return OsError("open", path, SystemMessage(errno), ErrorCode::kOpenFailed);
  }
  return file;
}

void File::Close() noexcept {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

bool File::is_open() const noexcept { return handle_ >= 0; }

Result<std::uint64_t> File::Size() const {
  if (handle_ < 0) return OsError("stat", path_, SystemMessage(EBADF), ErrorCode::kReadFailed);
  struct stat st {};
  if (::fstat(handle_, &st) != 0) {
    return OsError("stat", path_, SystemMessage(errno), ErrorCode::kReadFailed);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  if (handle_ < 0) return OsError("read", path_, SystemMessage(EBADF), ErrorCode::kReadFailed);
  std::size_t done = 0;
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  while (done < buf.size()) {
    std::uint64_t at = offset + done;
    if (offset > kMaxOffset || at > kMaxOffset) break;  // no byte lies that far: end of file
    std::size_t want = std::min<std::size_t>(buf.size() - done, std::size_t{1} << 30);
    ssize_t got = ::pread(handle_, buf.data() + done, want, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path_, SystemMessage(errno), ErrorCode::kReadFailed);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

#endif

File::File(File&& other) noexcept
    : RandomAccessFile(std::move(other)),
      path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() { Close(); }

Result<std::size_t> MemoryFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  if (offset >= bytes_.size()) return std::size_t{0};
  std::size_t n =
      std::min<std::size_t>(buf.size(), bytes_.size() - static_cast<std::size_t>(offset));
  if (n > 0) std::memcpy(buf.data(), bytes_.data() + offset, n);
  return n;
}

}  // namespace kestrel::scan
