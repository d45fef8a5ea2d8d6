#include "batch/inputs.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "batch/messages.h"
#include "scan/file.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace kestrel::batch {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
#endif

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsSeparator(folder.back())) return folder + name;
#ifdef _WIN32
  if (folder.size() == 2 && folder[1] == ':') return folder + name;  // "C:" is C's current folder
#endif
  return folder + kSeparator + name;
}

// One entry of a folder listing.
struct Entry {
  std::string name;  // UTF-8
  bool folder = false;
  bool link = false;  // a symbolic link (POSIX) or any reparse point (Windows)
};

struct Listing {
  std::vector<Entry> entries;
  std::string error;  // set when the folder could not be read (entries may hold what came first)
};

#ifdef _WIN32
std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string out = len > 0 && buf != nullptr ? Narrow(buf) : "";
  if (buf != nullptr) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out.empty() ? "system error " + std::to_string(code) : out;
}

// The names of a folder through FindFirstFileExW on the long form of its path, so that folders
// deeper than MAX_PATH are listed (the C++ library's iterator lists the wrong folder there).
// `pattern` is "*" for every entry, or a wildcard of the last step.
Listing ListWide(const std::string& folder, const std::string& pattern) {
  Listing out;
  const std::wstring query = scan::LongPathForm(Join(folder.empty() ? "." : folder, pattern));
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND || pattern == "*") out.error = SystemText(error);
    return out;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    Entry e;
    e.name = Narrow(data.cFileName);
    e.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.entries.push_back(std::move(e));
  } while (FindNextFileW(h, &data));
  const DWORD error = GetLastError();
  FindClose(h);
  if (error != ERROR_NO_MORE_FILES) out.error = SystemText(error);
  return out;
}

// The identity of a folder (volume and file index), or "" when it cannot be opened.
std::string FolderIdentity(const std::string& folder) {
  HANDLE h = CreateFileW(scan::LongPathForm(folder).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesW(scan::LongPathForm(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An operand with '*' or '?' in its last step becomes the names it matches in its folder, sorted,
// each after the operand's folder as typed (cmd passes wildcards on: the program expands them).
// No match, or wildcards in a folder step, leave the operand as it is.
std::vector<std::string> ExpandWildcards(const std::string& op) {
  std::size_t cut = op.size();
  while (cut > 0 && !IsSeparator(op[cut - 1]) && op[cut - 1] != ':') --cut;
  const std::string last = op.substr(cut);
  const bool long_form = op.rfind("\\\\?\\", 0) == 0;
  if (last.find_first_of("*?") == std::string::npos) return {op};
  if (op.find_first_of("*?", long_form ? 4 : 0) < cut) return {op};
  const std::string folder = op.substr(0, cut);
  Listing listing = ListWide(folder.empty() ? "." : folder, last);
  std::vector<std::string> names;
  for (Entry& e : listing.entries) names.push_back(std::move(e.name));
  if (names.empty()) return {op};
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + name;
  return names;
}
#else
Listing ListWide(const std::string& folder, const std::string& /*pattern*/) {
  Listing out;
  std::error_code ec;
  fs::directory_iterator it(PathOf(folder), ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    Entry e;
    e.name = Utf8Of(entry.path().filename());
    e.link = entry.is_symlink(type_ec);
    e.folder = entry.is_directory(type_ec);  // follows a link
    out.entries.push_back(std::move(e));
  }
  if (ec) out.error = ec.message();
  return out;
}

std::string FolderIdentity(const std::string& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(PathOf(folder), ec);
  return ec ? std::string() : Utf8Of(canonical);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(PathOf(path), ec);
}

std::vector<std::string> ExpandWildcards(const std::string& op) { return {op}; }
#endif

// Walks `root` (a folder) with an explicit stack: no recursion on deep trees.
void Walk(const std::string& root, bool follow_symlinks, const PathFilter& filter,
          std::vector<Input>& found) {
  std::set<std::string> walked;  // identities of the folders walked so far
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::string identity = FolderIdentity(folder);
    if (!identity.empty() && !walked.insert(identity).second) continue;

    Listing listing = ListWide(folder, "*");
    if (listing.entries.empty() && !listing.error.empty()) {
      found.push_back({folder, false, Tr("cannot read folder: {0}", {listing.error})});
      continue;
    }
    for (const Entry& entry : listing.entries) {
      std::string path = Join(folder, entry.name);
      if (entry.folder && (!entry.link || follow_symlinks)) {
        pending.push_back(std::move(path));
      } else if (!entry.folder) {
        // The path below the folder given, '/' between its steps.
        std::string relative = path.substr(std::min(path.size(), root.size()));
        while (!relative.empty() && IsSeparator(relative.front())) relative.erase(0, 1);
        std::replace(relative.begin(), relative.end(), kSeparator, '/');
        if (!filter.Selects(relative)) continue;
        Input in{std::move(path), false, ""};
        in.by_content = true;
        found.push_back(std::move(in));
      }
    }
    if (!listing.error.empty()) {
      found.push_back({folder, false, Tr("cannot read folder: {0}", {listing.error})});
    }
  }
}

}  // namespace

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const fs::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::vector<Input> ExpandOperands(const std::vector<std::string>& operands, bool recursive,
                                  bool follow_symlinks, const PathFilter& filter) {
  std::vector<Input> inputs;
  for (const std::string& given : operands) {
    if (given == "-") {
      inputs.push_back({given, true, ""});
      continue;
    }
    for (const std::string& op : ExpandWildcards(given)) {
      const bool folder = !op.empty() && IsFolder(op);
      if (!folder) {
        inputs.push_back({op, false, ""});
      } else if (!recursive) {
        inputs.push_back(
            {op, false, Tr("is a folder (use -r to scan folders)"), scan::ErrorCode::kIsFolder});
      } else {
        std::vector<Input> found;
        Walk(op, follow_symlinks, filter, found);
        std::sort(found.begin(), found.end(),
                  [](const Input& a, const Input& b) { return a.path < b.path; });
        for (Input& in : found) inputs.push_back(std::move(in));
      }
    }
  }
  return inputs;
}

std::vector<std::string> ReadFileList(std::FILE* list, bool null_separated) {
  std::vector<std::string> paths;
  std::string current;
  const char end = null_separated ? '\0' : '\n';
  auto flush = [&] {
    if (!null_separated && !current.empty() && current.back() == '\r') current.pop_back();
    if (!current.empty()) paths.push_back(std::move(current));
    current.clear();
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), list);
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == end) {
        flush();
      } else {
        current += buf[i];
      }
    }
    if (n < buf.size()) break;
  }
  flush();
  return paths;
}

}  // namespace kestrel::batch
