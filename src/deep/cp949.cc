#include "deep/cp949.h"

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif __has_include(<iconv.h>)
#include <iconv.h>

#include <cerrno>
#define KESTREL_HAVE_ICONV 1
#endif

namespace kestrel::deep {

#if defined(_WIN32)

std::optional<std::string> Cp949ToUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
  const int in = static_cast<int>(bytes.size());
  // MB_ERR_INVALID_CHARS: a sequence that is not CP949 fails instead of becoming U+003F.
  const int units = MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, bytes.data(), in, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::vector<wchar_t> wide(static_cast<std::size_t>(units));
  if (MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, bytes.data(), in, wide.data(), units) !=
      units) {
    return std::nullopt;
  }
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), size, nullptr, nullptr);
  return out;
}

#elif defined(KESTREL_HAVE_ICONV)

std::optional<std::string> Cp949ToUtf8(std::string_view bytes) {
  // glibc names the code page "CP949" (an alias of its UHC converter).
  const iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Each CP949 byte gives at most 3 bytes of UTF-8 (a pair, 2 bytes, gives 3).
  std::string out(bytes.size() * 3 + 4, '\0');
  char* in_at = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

#else

std::optional<std::string> Cp949ToUtf8(std::string_view /*bytes*/) { return std::nullopt; }

#endif

}  // namespace kestrel::deep
