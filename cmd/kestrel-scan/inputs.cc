#include "inputs.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "messages.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
#ifdef _WIN32
  if (folder.back() == '\\') return folder + name;
#endif
  return folder + "/" + name;
}

// Walks `root` (a folder) with an explicit stack: no recursion on deep trees.
void Walk(const std::string& root, bool follow_symlinks, const PathFilter& filter,
          std::vector<Input>& found) {
  std::set<fs::path> walked;  // canonical forms of the folders walked so far
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::path canonical = fs::canonical(PathOf(folder), ec);
    if (!ec && !walked.insert(canonical).second) continue;

    fs::directory_iterator it(PathOf(folder), ec);
    if (ec) {
      found.push_back({folder, false, Tr("cannot read folder: {0}", {ec.message()})});
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::string path = Join(folder, Utf8Of(entry.path().filename()));
      std::error_code type_ec;
      bool link = entry.is_symlink(type_ec);
      bool folder_entry = entry.is_directory(type_ec);  // follows a link
      if (folder_entry && (!link || follow_symlinks)) {
        pending.push_back(std::move(path));
      } else if (!folder_entry) {
        // The path below the folder given, '/' between its steps.
        std::string relative = path.substr(std::min(path.size(), root.size()));
        while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
          relative.erase(0, 1);
        }
#ifdef _WIN32
        for (char& c : relative) {
          if (c == '\\') c = '/';
        }
#endif
        if (!filter.Selects(relative)) continue;
        Input in{std::move(path), false, ""};
        in.by_content = true;
        found.push_back(std::move(in));
      }
    }
    if (ec) found.push_back({folder, false, Tr("cannot read folder: {0}", {ec.message()})});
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
  for (const std::string& op : operands) {
    if (op == "-") {
      inputs.push_back({op, true, ""});
      continue;
    }
    std::error_code ec;
    bool folder = !op.empty() && fs::is_directory(PathOf(op), ec);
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

}  // namespace kestrel::cli
