#include "support/test_files.h"

#include <zlib.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kestrel::testing {
namespace {

Bytes Deflate(std::span<const std::uint8_t> data, int level, int window_bits,
              int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ZlibCompress(std::span<const std::uint8_t> data, int level) {
  return Deflate(data, level, 15);
}

Bytes RawDeflate(std::span<const std::uint8_t> data, int level, int strategy) {
  return Deflate(data, level, -15, strategy);
}

ZlibDecoded ZlibInflateRaw(std::span<const std::uint8_t> in, std::size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  Bytes out(limit + 1);  // zlib wants somewhere to write even with no room
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(limit);
  int ret = Z_OK;
  do {
    ret = inflate(&zs, Z_NO_FLUSH);
  } while (ret == Z_OK && zs.avail_out > 0 && zs.avail_in > 0);
  const std::size_t produced = limit - zs.avail_out;
  inflateEnd(&zs);
  if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END && ret != Z_DATA_ERROR) {
    throw std::runtime_error("inflate");
  }
  out.resize(produced);
  ZlibDecoded d{codec::InflateStatus::kTruncated, std::move(out)};
  if (ret == Z_STREAM_END) {
    d.status = codec::InflateStatus::kEnd;
  } else if (ret == Z_DATA_ERROR) {
    d.status = codec::InflateStatus::kCorrupt;
  } else if (produced == limit) {
    d.status = codec::InflateStatus::kOutputFull;
  }
  return d;
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("kestrel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::span<const std::uint8_t> bytes) const {
  std::filesystem::path p = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

#ifndef _WIN32
std::string TempDir::MakeFifo(std::string_view name) const {
  const std::string p = (path_ / std::string(name)).string();
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + p);
  return p;
}

std::string TempDir::MakeSocket(std::string_view name) const {
  const std::string p = (path_ / std::string(name)).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (p.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + p);
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  if (bound != 0) throw std::runtime_error("bind " + p);
  return p;
}
#endif

std::filesystem::path CorpusDir() {
  std::filesystem::path dir(KESTREL_CORPUS_DIR);
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return {};
}

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kestrel::testing
