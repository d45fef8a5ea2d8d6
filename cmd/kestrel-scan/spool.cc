#include "spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/messages.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrel::cli {

using batch::Tr;
namespace {

std::string Reason() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

bool SeekTo(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// An anonymous file in the user's temporary folder: TMPDIR (else /tmp) on POSIX, GetTempPath on
// Windows (whose tmpfile() writes into the root of the drive, where users may not write). It is
// gone when closed, or when the process ends.
std::FILE* AnonymousTemporaryFile() {
#ifdef _WIN32
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return nullptr;
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(folder, L"kst", 0, name) == 0) return nullptr;
  // T: kept in memory while it can be; D: deleted when closed.
  return _wfopen(name, L"w+bTD");
#else
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  pattern += "/kestrel-stdin-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  ::unlink(pattern.c_str());
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) ::close(fd);
  return f;
#endif
}

}  // namespace

scan::Result<std::unique_ptr<SpooledFile>> SpooledFile::Spool(std::FILE* in) {
  errno = 0;
  std::FILE* f = AnonymousTemporaryFile();
  if (f == nullptr) return scan::Error(Tr("cannot create a temporary file: {0}", {Reason()}));
  std::unique_ptr<SpooledFile> spooled(new SpooledFile(f, 0));
  std::vector<char> buf(1 << 16);
  for (;;) {
    errno = 0;
    std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && std::fwrite(buf.data(), 1, n, f) != n) {
      return scan::Error(Tr("cannot write the temporary file: {0}", {Reason()}));
    }
    spooled->size_ += n;
    if (n < buf.size()) {
      if (std::ferror(in) != 0)
        return scan::Error(Tr("cannot read standard input: {0}", {Reason()}));
      break;
    }
  }
  errno = 0;
  if (std::fflush(f) != 0)
    return scan::Error(Tr("cannot write the temporary file: {0}", {Reason()}));
  return spooled;
}

SpooledFile::~SpooledFile() { std::fclose(file_); }

scan::Result<std::size_t> SpooledFile::ReadAt(std::uint64_t offset,
                                              std::span<std::uint8_t> buf) const {
  if (offset >= size_) return std::size_t{0};
  std::lock_guard<std::mutex> lock(mu_);
  errno = 0;
  if (!SeekTo(file_, offset)) return scan::Error("read standard input: " + Reason());
  std::size_t n = std::fread(buf.data(), 1, buf.size(), file_);
  if (n < buf.size() && std::ferror(file_) != 0) {
    std::clearerr(file_);
    return scan::Error("read standard input: " + Reason());
  }
  return n;
}

}  // namespace kestrel::cli
