/*
 * Parses the package stream strictly front to back: FieldReader holds the position, and each read
 * either advances it or fails and leaves it where it was. ParseOlePackage gives up at the first
 * failed read, so a result means that all the fields were present. The returned data is a view
 * into the stream given, which must outlive it, while the name is a copy.
 */
#include "deep/ole_package.h"

#include <algorithm>
#include <string_view>

namespace kestrel::deep {
namespace {

// Bounds-checked reads of the package's fields, in order.
class FieldReader {
 public:
  // Invariant: at_ <= bytes_.size(), so the remaining length, bytes_.size() - at_, never wraps.
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> Dword() {
    if (bytes_.size() - at_ < 4) return std::nullopt;
    const std::uint32_t v = std::uint32_t{bytes_[at_]} | std::uint32_t{bytes_[at_ + 1]} << 8 |
                            std::uint32_t{bytes_[at_ + 2]} << 16 |
                            std::uint32_t{bytes_[at_ + 3]} << 24;
    at_ += 4;
    return v;
  }
  bool Skip(std::size_t n) {
    if (bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::string_view> CString() {
    const auto rest = bytes_.subspan(at_);
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    // A string without its NUL fails; the rest of the stream is not taken as text.
    if (nul == rest.end()) return std::nullopt;
    const auto length = static_cast<std::size_t>(nul - rest.begin());
    at_ += length + 1;
    return std::string_view(reinterpret_cast<const char*>(rest.data()), length);
  }
  std::optional<std::span<const std::uint8_t>> Take(std::uint64_t n) {
    // Compared in 64 bits before the cast, so a huge declared size is refused and not shortened.
    if (n > bytes_.size() - at_) return std::nullopt;
    const auto part = bytes_.subspan(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return part;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::string Ansi(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      // One replacement per byte, so a two-byte character of which both bytes are 0x80 or above
      // shows as two.
      out += "\uFFFD";
    }
  }
  return out;
}

}  // namespace

std::optional<PackagedFile> ParseOlePackage(std::span<const std::uint8_t> stream) {
  FieldReader fields(stream);
  if (!fields.Dword() || !fields.Skip(2)) return std::nullopt;  // total size (not trusted), WORD
  const auto label = fields.CString();
  const auto source = label ? fields.CString() : std::nullopt;
  if (!source || !fields.Dword()) return std::nullopt;
  const auto temp_length = fields.Dword();  // declared; not trusted
  // The temporary path is read only to step over it; a length of zero is accepted.
  if (!temp_length || !fields.Take(*temp_length)) return std::nullopt;
  const auto data_size = fields.Dword();  // declared; not trusted
  if (!data_size) return std::nullopt;
  const auto data = fields.Take(*data_size);
  if (!data) return std::nullopt;
  std::string name = Ansi(*label);
  if (name.empty()) {
    // Either slash separates: "C:\tmp\a.exe" gives "a.exe". A path that ends in a slash leaves the
    // name empty.
    const std::size_t slash = source->find_last_of("\\/");
    name = Ansi(slash == std::string_view::npos ? *source : source->substr(slash + 1));
  }
  // A package always names its file; bytes of another object that happen to parse rarely do.
  if (name.empty()) return std::nullopt;
  return PackagedFile{std::move(name), *data};
}

}  // namespace kestrel::deep
