#include "quarantine.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "batch/inputs.h"
#include "batch/messages.h"
#include "report/display_text.h"
#include "sha256.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrel::cli {

using batch::PathOf;
using batch::Tr;
namespace {

namespace fs = std::filesystem;

std::mutex manifest_mutex;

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

// A file created for writing only if it does not exist yet.
class NewFile {
 public:
  // False with errno-like reason in `why` on failure; `exists` when the name was taken.
  bool Create(const fs::path& path, bool& exists, std::string& why) {
#ifdef _WIN32
    handle_ = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      exists = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
      why = std::system_category().message(static_cast<int>(e));
      return false;
    }
    return true;
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      exists = errno == EEXIST;
      why = std::strerror(errno);
      return false;
    }
    return true;
#endif
  }
  bool Write(std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(handle_, bytes.data(), want, &done, nullptr) || done == 0) return false;
      bytes = bytes.subspan(done);
    }
    return true;
#else
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
#endif
  }
  bool Close() {
#ifdef _WIN32
    const bool ok = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
#else
    const bool ok = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return ok;
#endif
  }
  ~NewFile() { (void)Close(); }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

#ifdef _WIN32
// The mark that Windows gives files downloaded from the Internet: opening the copy warns first.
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
#endif

bool AppendLine(const fs::path& path, const std::string& line) {
  std::lock_guard<std::mutex> lock(manifest_mutex);
#ifdef _WIN32
  std::FILE* f = _wfopen(path.wstring().c_str(), L"ab");
#else
  std::FILE* f = std::fopen(path.c_str(), "ab");
#endif
  if (f == nullptr) return false;
  const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  return std::fclose(f) == 0 && ok;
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
#ifdef _WIN32
    MarkFromInternet(target);
#endif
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
