#include "console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: shellapi.h needs its types.
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrel::cli {
namespace {

std::FILE* FileOf(Stream s) { return s == Stream::kOut ? stdout : stderr; }

#ifdef _WIN32
std::wstring ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), 0x7FFFFFFF));
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, w.data(), n);
  return w;
}

HANDLE HandleOf(Stream s) {
  return GetStdHandle(s == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(Stream s) {
  DWORD mode = 0;
  HANDLE h = HandleOf(s);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}
#endif

}  // namespace

void InitConsole() {
#ifdef _WIN32
  // Line feeds only, on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool ReaderGone(int error) {
  if (error == EPIPE) return true;
#ifdef _WIN32
  return error == EINVAL && GetFileType(HandleOf(Stream::kOut)) == FILE_TYPE_PIPE;
#else
  return false;
#endif
}

std::FILE* BinaryStandardInput() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  return stdin;
}

bool Write(Stream stream, std::string_view utf8) {
  if (utf8.empty()) return true;
#ifdef _WIN32
  if (IsConsole(stream)) {
    // Bytes that are not UTF-8 show as U+FFFD; the text of a file or pipe is never altered.
    if (!Flush(stream)) return false;
    const std::wstring w = ToWide(utf8);
    HANDLE h = HandleOf(stream);
    // Older consoles refuse very long writes: a few KiB at a time.
    constexpr std::size_t kChunk = 8192;
    for (std::size_t at = 0; at < w.size();) {
      std::size_t n = std::min(kChunk, w.size() - at);
      // Keep a surrogate pair together.
      if (n > 1 && at + n < w.size() && w[at + n - 1] >= 0xD800 && w[at + n - 1] <= 0xDBFF) --n;
      DWORD written = 0;
      if (WriteConsoleW(h, w.data() + at, static_cast<DWORD>(n), &written, nullptr) == 0 ||
          written == 0) {
        return false;
      }
      at += written;
    }
    return true;
  }
#endif
  std::FILE* f = FileOf(stream);
  return std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size() && std::ferror(f) == 0;
}

bool Flush(Stream stream) {
  std::FILE* f = FileOf(stream);
  return std::fflush(f) == 0 && std::ferror(f) == 0;
}

bool IsTerminal(Stream stream) {
#ifdef _WIN32
  return IsConsole(stream);
#else
  return ::isatty(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
#endif
}

std::FILE* OpenForReading(const std::string& utf8_path) {
#ifdef _WIN32
  return _wfopen(ToWide(utf8_path).c_str(), L"rb");
#else
  return std::fopen(utf8_path.c_str(), "rb");
#endif
}

std::FILE* OpenForAppending(const std::string& utf8_path) {
#ifdef _WIN32
  return _wfopen(ToWide(utf8_path).c_str(), L"ab");
#else
  return std::fopen(utf8_path.c_str(), "ab");
#endif
}

bool SameTerminal() {
  if (!IsTerminal(Stream::kOut) || !IsTerminal(Stream::kErr)) return false;
#ifdef _WIN32
  return true;  // a process has one console
#else
  struct stat out {
  }, err{};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_rdev == err.st_rdev;
#endif
}

namespace {
volatile std::sig_atomic_t interrupt_signal = 0;
extern "C" void RecordInterrupt(int signal) { interrupt_signal = signal; }
}  // namespace

void WatchInterrupts() {
  std::signal(SIGINT, RecordInterrupt);
  std::signal(SIGTERM, RecordInterrupt);
#ifndef _WIN32
  // A signal blocked by whoever started the process would wait unseen: take it now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

int InterruptSignal() { return static_cast<int>(interrupt_signal); }

}  // namespace kestrel::cli
