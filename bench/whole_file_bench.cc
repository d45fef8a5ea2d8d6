// Whole-file benchmark, run by `make bench`.
//
// Generates in a temporary folder a 256 MiB HWP compound file, a 256 MiB HWPX package and a folder
// of 1,000 small documents, then measures for each, warm cache, the median of several runs of:
//   (a) report::AnalyzeFile over the file (over every file of the folder, in turn);
//   (b) the floor: opening the file with scan::File and reading, with one ReadAt each, the bytes
//       of every stream or entry the scanner analyses, as they lie in the file (compressed bytes
//       for a Deflate entry), into a buffer of their size, and counting them in a 256-bin
//       histogram;
//   (c) HWPX only: reading the same entries the same way and inflating each Deflate entry with
//       zlib's inflate (raw Deflate, one call into a buffer of the entry's size); a stored entry
//       counts as its read alone.
// Each (case, measurement) runs in a process of its own, so that its peak resident memory
// (ru_maxrss) is its own; AnalyzeFile's is held to 64 MiB per case (marked when over). Throughput is the size of the files over the time taken; the ratios are
// throughput ratios (a/b = time b / time a). The temporary folder is removed at the end.
//
//   whole_file_bench [--keep] [--cpu] [--dir PARENT]
//     --keep  leave the generated files in place
//     --cpu   tabulate the processor time of the measuring process instead of wall time
//     --baseline BINARY
//             also time AnalyzeFile as another build of this benchmark (say, of an earlier
//             commit) runs it, interleaved with this build's passes, and compare the reports
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_files.h"
#include "report/report.h"
#include "scan/file.h"

namespace kestrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kKiB = 1024;
constexpr double kPeakTargetMiB = 64.0;  // AnalyzeFile's peak resident memory, per case

Bytes Prefix(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
const Bytes kJpeg = Prefix({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
const Bytes kPng = Prefix({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});

std::shared_ptr<const Bytes> Share(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

// ---- Histogram of the floor ----

// Eight tables of 32-bit counters, so that equal bytes close together do not wait on each other's
// stores; flushed into 64-bit totals every 1 GiB.
void CountBytes(std::span<const std::uint8_t> data, std::array<std::uint64_t, 256>& totals) {
  constexpr std::size_t kFlush = std::size_t{1} << 30;
  for (std::size_t base = 0; base < data.size(); base += kFlush) {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    const std::uint8_t* p = data.data() + base;
    const std::size_t n = std::min(kFlush, data.size() - base);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      ++t[0][w & 0xFF];
      ++t[1][(w >> 8) & 0xFF];
      ++t[2][(w >> 16) & 0xFF];
      ++t[3][(w >> 24) & 0xFF];
      ++t[4][(w >> 32) & 0xFF];
      ++t[5][(w >> 40) & 0xFF];
      ++t[6][(w >> 48) & 0xFF];
      ++t[7][w >> 56];
    }
    for (; i < n; ++i) ++t[0][p[i]];
    for (std::size_t v = 0; v < 256; ++v) {
      std::uint64_t sum = 0;
      for (const auto& table : t) sum += table[v];
      totals[v] += sum;
    }
  }
}

// ---- Generation ----

// A zlib stream of about `target` bytes: text compressed at level 1 until the output is that big.
Bytes ZlibStreamOfSize(std::uint64_t target, std::uint64_t seed) {
  z_stream zs{};
  deflateInit(&zs, 1);
  Bytes out(static_cast<std::size_t>(target + kMiB));
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  std::uint64_t block = 0;
  while (zs.total_out < target) {
    Bytes text = TextBytes(kMiB, seed * 7919 + block++);
    zs.next_in = text.data();
    zs.avail_in = static_cast<uInt>(text.size());
    deflate(&zs, Z_NO_FLUSH);
  }
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Deflated {
  std::shared_ptr<const Bytes> data;
  std::uint32_t crc32;
  std::uint64_t size;
};

Deflated MakeDeflated(const Bytes& content, int level = 6) {
  return {Share(RawDeflate(content, level)), Crc32(content), content.size()};
}

ZipItem Stored(std::string name, std::unique_ptr<Payload> payload) {
  ZipItem item;
  item.name = std::move(name);
  item.method = 0;
  item.payload = std::move(payload);
  return item;
}

ZipItem DeflatedItem(std::string name, const Deflated& d) {
  ZipItem item;
  item.name = std::move(name);
  item.method = 8;
  item.deflated = d.data;
  item.crc32 = d.crc32;
  item.uncompressed_size = d.size;
  return item;
}

ZipItem SmallDeflated(std::string name, std::size_t size, std::uint64_t seed) {
  return DeflatedItem(std::move(name), MakeDeflated(TextBytes(size, seed)));
}

std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

FileLayout MakeLargeHwp(const std::string& path) {
  std::vector<CfbNode> bindata;
  bindata.push_back(CfbStreamNode(u"BIN0001.jpg", RandomPayload(120 * kMiB, 1, kJpeg)));
  bindata.push_back(CfbStreamNode(u"BIN0002.ole", TextPayload(48 * kMiB, 2)));
  bindata.push_back(
      CfbStreamNode(u"BIN0003.dat", BytesPayload(Share(ZlibStreamOfSize(48 * kMiB, 3)))));
  // Many small streams: images and embedded text, 1 KiB to 64 KiB (those below 4 KiB live in
  // the mini stream).
  Rng rng(4);
  for (std::uint64_t i = 0; i < 2000; ++i) {
    auto size = static_cast<std::uint64_t>(
        std::exp(std::log(1024.0) + std::log(64.0) * static_cast<double>(rng.Below(1000)) / 1000));
    char name[32];
    std::snprintf(name, sizeof name, "BIN%04X.%s", static_cast<unsigned>(i + 4),
                  i % 3 == 2 ? "xml" : "png");
    bindata.push_back(CfbStreamNode(
        U16(name), i % 3 == 2 ? TextPayload(size, 100 + i) : RandomPayload(size, 100 + i, kPng)));
  }
  std::vector<CfbNode> body;
  for (std::uint64_t i = 0; i < 4; ++i) {
    body.push_back(
        CfbStreamNode(U16("Section" + std::to_string(i)), RandomPayload(2 * kMiB, 10 + i)));
  }
  std::vector<CfbNode> scripts;
  scripts.push_back(CfbStreamNode(u"DefaultJScript", RandomPayload(300, 20)));
  scripts.push_back(CfbStreamNode(u"JScriptVersion", RandomPayload(16, 21)));
  std::vector<CfbNode> top;
  top.push_back(CfbStreamNode(u"FileHeader", TextPayload(256, 30)));
  top.push_back(CfbStreamNode(u"DocInfo", RandomPayload(24 * kKiB, 31)));
  top.push_back(CfbStorageNode(u"BodyText", std::move(body)));
  top.push_back(CfbStreamNode(u"\x05HwpSummaryInformation", RandomPayload(600, 32)));
  top.push_back(CfbStorageNode(u"BinData", std::move(bindata)));
  top.push_back(CfbStreamNode(u"PrvText", TextPayload(2 * kKiB, 33)));
  top.push_back(CfbStreamNode(u"PrvImage", RandomPayload(30 * kKiB, 34, kPng)));
  top.push_back(CfbStorageNode(u"Scripts", std::move(scripts)));
  return WriteCfb(path, std::move(top));
}

FileLayout MakeLargeHwpx(const std::string& path) {
  std::vector<ZipItem> items;
  items.push_back(Stored("mimetype", BytesPayload(Share(TextBytes(19, 1)))));
  items.push_back(SmallDeflated("version.xml", 300, 2));
  items.push_back(SmallDeflated("Contents/header.xml", 64 * kKiB, 3));
  items.push_back(SmallDeflated("Contents/section0.xml", 2 * kMiB, 4));
  std::uint64_t total = 0;
  for (const ZipItem& item : items) {
    total += item.method == 8 ? item.deflated->size() : item.payload->size();
  }
  std::uint64_t n = 1;
  // Photographs, stored: 8 x 8 MiB.
  for (int i = 0; i < 8; ++i, ++n) {
    items.push_back(Stored("BinData/image" + std::to_string(n) + ".jpg",
                           RandomPayload(8 * kMiB, 100 + n, kJpeg)));
    total += 8 * kMiB;
  }
  // Images that do not compress, deflated anyway (Deflate stores them in stored blocks): 4 x 8 MiB.
  for (int i = 0; i < 4; ++i, ++n) {
    Deflated d = MakeDeflated(RandomBytes(8 * kMiB, 100 + n, kPng));
    total += d.data->size();
    items.push_back(DeflatedItem("BinData/image" + std::to_string(n) + ".png", d));
  }
  // Bitmaps and embedded text documents, deflated at level 6, 9 MiB each: three of each kind,
  // repeated until the package reaches 256 MiB.
  std::vector<std::pair<std::string, Deflated>> kinds;
  for (std::uint64_t i = 0; i < 3; ++i) {
    kinds.emplace_back(".bmp", MakeDeflated(BitmapBytes(9 * kMiB, 200 + i)));
    kinds.emplace_back(".ole", MakeDeflated(TextBytes(9 * kMiB, 300 + i)));
  }
  const std::uint64_t kTail = 64 * kKiB + 2 * kKiB;
  for (std::size_t k = 0; total + kinds[k % kinds.size()].second.data->size() + kTail <= 256 * kMiB;
       ++k, ++n) {
    const auto& [ext, d] = kinds[k % kinds.size()];
    total += d.data->size();
    items.push_back(DeflatedItem("BinData/item" + std::to_string(n) + ext, d));
  }
  // One more photograph fills the package to 256 MiB.
  if (total + kTail + kMiB < 256 * kMiB) {
    items.push_back(Stored("BinData/image" + std::to_string(n) + ".jpg",
                           RandomPayload(256 * kMiB - total - kTail - 64 * kKiB, 100 + n, kJpeg)));
  }
  items.push_back(Stored("Preview/PrvImage.png", RandomPayload(64 * kKiB, 5, kPng)));
  items.push_back(Stored("Preview/PrvText.txt", TextPayload(2 * kKiB, 6)));
  items.push_back(SmallDeflated("META-INF/container.xml", 400, 7));
  items.push_back(SmallDeflated("settings.xml", 300, 8));
  return WriteZip(path, std::move(items));
}

// Deflated payloads of a few sizes, shared by the small documents.
struct Pools {
  std::vector<Deflated> text, random, bitmap;

  static const Deflated& Pick(const std::vector<Deflated>& pool, std::uint64_t want) {
    const Deflated* best = &pool.front();
    for (const Deflated& d : pool) {
      if (d.size <= want) best = &d;
    }
    return *best;
  }
};

Pools MakePools() {
  Pools p;
  std::uint64_t seed = 1000;
  for (std::size_t size : {4 * kKiB, 16 * kKiB, 64 * kKiB, 256 * kKiB}) {
    p.text.push_back(MakeDeflated(TextBytes(size, ++seed)));
  }
  for (std::size_t size : {8 * kKiB, 32 * kKiB, 128 * kKiB, 512 * kKiB}) {
    p.random.push_back(MakeDeflated(RandomBytes(size, ++seed, kPng)));
    p.bitmap.push_back(MakeDeflated(BitmapBytes(size, ++seed)));
  }
  return p;
}

FileLayout MakeSmallHwp(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  auto part = [&](double f, std::uint64_t at_least) {
    return std::max<std::uint64_t>(at_least,
                                   static_cast<std::uint64_t>(static_cast<double>(size) * f));
  };
  std::vector<CfbNode> body;
  body.push_back(CfbStreamNode(u"Section0", RandomPayload(part(0.25, 2 * kKiB), seed + 1)));
  std::vector<CfbNode> bindata;
  bindata.push_back(CfbStreamNode(u"BIN0001.jpg", RandomPayload(part(0.45, 0), seed + 2, kJpeg)));
  bindata.push_back(CfbStreamNode(u"BIN0002.png", RandomPayload(part(0.15, 0), seed + 3, kPng)));
  std::vector<CfbNode> scripts;
  scripts.push_back(CfbStreamNode(u"DefaultJScript", RandomPayload(200, seed + 4)));
  scripts.push_back(CfbStreamNode(u"JScriptVersion", RandomPayload(16, seed + 5)));
  std::vector<CfbNode> top;
  top.push_back(CfbStreamNode(u"FileHeader", TextPayload(256, seed + 6)));
  top.push_back(CfbStreamNode(u"DocInfo", RandomPayload(part(0.05, 2 * kKiB), seed + 7)));
  top.push_back(CfbStorageNode(u"BodyText", std::move(body)));
  top.push_back(CfbStreamNode(u"\x05HwpSummaryInformation", RandomPayload(500, seed + 8)));
  top.push_back(CfbStorageNode(u"BinData", std::move(bindata)));
  top.push_back(CfbStreamNode(u"PrvText", TextPayload(1500, seed + 9)));
  top.push_back(CfbStreamNode(u"PrvImage", RandomPayload(part(0.05, 1 * kKiB), seed + 10, kPng)));
  top.push_back(CfbStorageNode(u"Scripts", std::move(scripts)));
  return WriteCfb(path, std::move(top));
}

FileLayout MakeSmallHwpx(const std::string& path, std::uint64_t size, std::uint64_t seed,
                         const Pools& pools) {
  auto part = [&](double f) { return static_cast<std::uint64_t>(static_cast<double>(size) * f); };
  std::vector<ZipItem> items;
  items.push_back(Stored("mimetype", BytesPayload(Share(TextBytes(19, 1)))));
  items.push_back(DeflatedItem("version.xml", pools.text[0]));
  items.push_back(DeflatedItem("Contents/header.xml", Pools::Pick(pools.text, part(0.05))));
  items.push_back(DeflatedItem("Contents/section0.xml", Pools::Pick(pools.text, part(0.3))));
  items.push_back(Stored("BinData/image1.jpg", RandomPayload(part(0.5), seed + 1, kJpeg)));
  items.push_back(DeflatedItem("BinData/image2.png", Pools::Pick(pools.random, part(0.2))));
  items.push_back(DeflatedItem("BinData/image3.bmp", Pools::Pick(pools.bitmap, part(0.2))));
  items.push_back(Stored("Preview/PrvImage.png", RandomPayload(part(0.05), seed + 2, kPng)));
  items.push_back(Stored("Preview/PrvText.txt", TextPayload(1500, seed + 3)));
  items.push_back(DeflatedItem("META-INF/container.xml", pools.text[0]));
  return WriteZip(path, std::move(items));
}

std::vector<FileLayout> MakeFolder(const std::string& dir) {
  fs::create_directories(dir);
  Pools pools = MakePools();
  std::vector<FileLayout> layouts;
  Rng rng(77);
  for (int i = 0; i < 1000; ++i) {
    // Sizes spread evenly on a log scale between 20 KiB and 2 MiB.
    double t = static_cast<double>(rng.Below(100000)) / 100000.0;
    auto size = static_cast<std::uint64_t>(std::exp(std::log(20.0 * kKiB) + t * std::log(102.4)));
    char name[64];
    bool hwpx = i % 2 == 1;
    std::snprintf(name, sizeof name, "/doc%04d.%s", i, hwpx ? "hwpx" : "hwp");
    layouts.push_back(
        hwpx ? MakeSmallHwpx(dir + name, size, 5000 + 20 * static_cast<unsigned>(i), pools)
             : MakeSmallHwp(dir + name, size, 5000 + 20 * static_cast<unsigned>(i)));
  }
  return layouts;
}

// ---- Measurement (in the child process) ----

std::uint64_t Fnv(std::uint64_t h, std::string_view s) {
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

struct PassResult {
  std::uint64_t check = 0;  // keeps the work from being optimised away; the reports' hash for (a)
  std::map<std::string, int> outcomes;
};

PassResult AnalyzePass(const std::vector<FileLayout>& files) {
  PassResult r;
  r.check = 0xCBF29CE484222325ull;
  const report::LocalTime fixed{2026, 1, 2, 3, 4, 5};
  for (const FileLayout& f : files) {
    report::Analysis a = report::AnalyzeFileAt(f.path, fixed);
    // The path differs from run to run of the benchmark; hash the report without its path line.
    std::string text = a.text;
    if (auto at = text.find(f.path); at != std::string::npos) text.erase(at, f.path.size());
    r.check = Fnv(r.check, text);
    static const char* kNames[] = {"안전", "주의", "위험", "실패"};
    ++r.outcomes[kNames[static_cast<int>(a.outcome)]];
  }
  return r;
}

std::unique_ptr<std::uint8_t[]> Buffer(std::uint64_t n) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(
      static_cast<std::size_t>(std::max<std::uint64_t>(n, 1)));
}

PassResult FloorPass(const std::vector<FileLayout>& files) {
  PassResult r;
  for (const FileLayout& f : files) {
    auto file = scan::File::Open(f.path);
    if (!file) throw std::runtime_error(file.error().message());
    for (const ByteRange& range : f.ranges) {
      auto buf = Buffer(range.length);
      std::span<std::uint8_t> bytes(buf.get(), static_cast<std::size_t>(range.length));
      auto got = file->ReadAt(range.offset, bytes);
      if (!got || *got != bytes.size()) throw std::runtime_error("short read in the floor");
      std::array<std::uint64_t, 256> counts{};
      CountBytes(bytes, counts);
      r.check += counts[0] + counts[255];
    }
  }
  return r;
}

PassResult ZlibPass(const std::vector<FileLayout>& files) {
  PassResult r;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  for (const FileLayout& f : files) {
    if (!f.zip) continue;
    auto file = scan::File::Open(f.path);
    if (!file) throw std::runtime_error(file.error().message());
    for (const ByteRange& range : f.ranges) {
      auto in = Buffer(range.length);
      std::span<std::uint8_t> bytes(in.get(), static_cast<std::size_t>(range.length));
      auto got = file->ReadAt(range.offset, bytes);
      if (!got || *got != bytes.size()) throw std::runtime_error("short read in the zlib pass");
      if (range.method != 8) {
        r.check += bytes.empty() ? 0u : bytes[0];
        continue;
      }
      auto out = Buffer(range.uncompressed_size);
      inflateReset(&zs);
      zs.next_in = bytes.data();
      zs.avail_in = static_cast<uInt>(bytes.size());
      zs.next_out = out.get();
      zs.avail_out = static_cast<uInt>(range.uncompressed_size);
      if (inflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib inflate failed");
      r.check += out[0];
    }
  }
  inflateEnd(&zs);
  return r;
}

int RunChild(const std::string& mode, const std::string& layout_path, int reps) {
  std::vector<FileLayout> files = LoadLayouts(layout_path);
  auto pass = [&]() {
    if (mode == "analyze") return AnalyzePass(files);
    if (mode == "floor") return FloorPass(files);
    return ZlibPass(files);
  };
  auto cpu_seconds = []() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  // The first pass warms the page cache and the heap and is not timed.
  std::optional<PassResult> first = pass();
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    PassResult r = pass();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - c0;
    if (first && r.check != first->check) {
      std::fprintf(stderr, "pass %d gave another result\n", i);
      return 1;
    }
    if (!first) first = r;
    std::printf("time %.6f %.6f\n", s, cpu);
  }
  if (first) {
    std::printf("check %016" PRIx64 "\n", first->check);
    for (const auto& [name, count] : first->outcomes)
      std::printf("outcome %s %d\n", name.c_str(), count);
  }
  return 0;
}

// ---- The parent ----

struct Measured {
  std::vector<double> times;
  double peak_mib = 0;
  std::string check;
  std::string outcomes;

  [[nodiscard]] double median() const {
    std::vector<double> t = times;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }
  [[nodiscard]] double min() const { return *std::min_element(times.begin(), times.end()); }
  [[nodiscard]] double max() const { return *std::max_element(times.begin(), times.end()); }
};

// Which clock the table shows: wall time (the default), or the process's own processor time (user
// plus system), which other processes on the machine disturb less.
bool g_cpu_clock = false;
// Another build of this benchmark whose AnalyzeFile is measured beside this one's (--baseline).
std::string g_baseline;

// Runs one measuring process: an untimed pass, then `reps` timed ones. Adds its times and peak
// resident memory to `into`.
bool RunMeasurement(const std::string& binary, const std::string& mode,
                    const std::string& layout_path, int reps, Measured& into) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string r = std::to_string(reps);
    execl(binary.c_str(), binary.c_str(), "--child", mode.c_str(), layout_path.c_str(), r.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  std::array<char, 4096> buf{};
  for (;;) {
    ssize_t n = read(fds[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measurement %s with %s failed\n", mode.c_str(), binary.c_str());
    return false;
  }
  std::istringstream lines(out);
  std::string line;
  std::string outcomes;
  while (std::getline(lines, line)) {
    if (line.rfind("time ", 0) == 0) {
      std::istringstream fields(line.substr(5));
      double wall = 0;
      double cpu = 0;
      fields >> wall >> cpu;
      into.times.push_back(g_cpu_clock ? cpu : wall);
    }
    if (line.rfind("check ", 0) == 0) into.check = line.substr(6);
    if (line.rfind("outcome ", 0) == 0) outcomes += (outcomes.empty() ? "" : ", ") + line.substr(8);
  }
  if (!outcomes.empty()) into.outcomes = outcomes;
  into.peak_mib = std::max(into.peak_mib, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return true;
}

// Measures several (binary, mode) pairs on one case, interleaved: `reps` rounds in which each pair
// runs one process that makes an untimed pass (which warms the page cache and the process's own
// heap, as in a program that has run for a while) and then a timed one. Slow changes in the load
// of the machine then touch every column alike.
std::optional<std::vector<Measured>> MeasureInterleaved(
    const std::vector<std::pair<std::string, std::string>>& runs, const std::string& layout_path,
    int reps) {
  std::vector<Measured> results(runs.size());
  for (int r = 0; r < reps; ++r) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (!RunMeasurement(runs[k].first, runs[k].second, layout_path, 1, results[k])) {
        return std::nullopt;
      }
    }
  }
  return results;
}

std::string LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  std::array<char, 128> buf{};
  std::string s = std::fgets(buf.data(), buf.size(), f) != nullptr ? buf.data() : "?";
  std::fclose(f);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Case {
  std::string label;
  std::string layout_path;
  double mib = 0;
  double content_mib = 0;
  std::size_t files = 0;
  int reps = 5;
  bool zlib = false;
};

int RunParent(const std::string& self, const std::string& parent_dir, bool keep) {
  std::string templ = (fs::path(parent_dir) / "kestrel-bench-XXXXXX").string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = name.data();
  int rc = 0;
  try {
    std::printf("kestrel whole-file benchmark (folder %s)\n", dir.c_str());
    std::printf("load average at start: %s\n", LoadAverage().c_str());
    std::printf("clock: %s\n", g_cpu_clock
                                   ? "processor time of the measuring process (user + system)"
                                   : "wall time");
    std::fflush(stdout);
    auto t0 = Clock::now();
    std::vector<Case> cases;
    auto add = [&](std::string label, std::vector<FileLayout> layouts, int reps, bool zlib) {
      Case c;
      c.label = std::move(label);
      c.layout_path = dir + "/" + std::to_string(cases.size()) + ".layout";
      for (const FileLayout& l : layouts) {
        c.mib += static_cast<double>(l.size) / kMiB;
        for (const ByteRange& r : l.ranges)
          c.content_mib += static_cast<double>(r.uncompressed_size) / kMiB;
      }
      c.files = layouts.size();
      c.reps = reps;
      c.zlib = zlib;
      SaveLayouts(c.layout_path, layouts);
      cases.push_back(std::move(c));
    };
    add("HWP, 256 MiB", {MakeLargeHwp(dir + "/large.hwp")}, 7, false);
    add("HWPX, 256 MiB", {MakeLargeHwpx(dir + "/large.hwpx")}, 5, true);
    add("folder, 1,000 files", MakeFolder(dir + "/folder"), 5, false);
    std::printf("generated in %.1f s\n\n",
                std::chrono::duration<double>(Clock::now() - t0).count());
    std::fflush(stdout);

    const bool with_baseline = !g_baseline.empty();
    std::printf("%-20s %9s %9s  %-22s %-22s %-22s %6s %6s  %-18s", "case", "file MiB", "content",
                "(a) AnalyzeFile", "(b) floor: read+hist", "(c) zlib inflate", "a/b", "a/c",
                "peak RSS a/b/c MiB");
    if (with_baseline) std::printf("  %-22s %7s %7s", "(a0) AnalyzeFile before", "a0/b", "a/a0");
    std::printf("\n");
    for (const Case& c : cases) {
      std::vector<std::pair<std::string, std::string>> runs = {{self, "analyze"}, {self, "floor"}};
      if (c.zlib) runs.emplace_back(self, "zlib");
      if (with_baseline) runs.emplace_back(g_baseline, "analyze");
      auto measured = MeasureInterleaved(runs, c.layout_path, c.reps);
      if (!measured) {
        rc = 1;
        continue;
      }
      const Measured& a = (*measured)[0];
      const Measured& b = (*measured)[1];
      const Measured* z = c.zlib ? &(*measured)[2] : nullptr;
      const Measured* a0 = with_baseline ? &measured->back() : nullptr;
      auto cell = [&](const Measured* m) {
        if (m == nullptr) return std::string("—");
        char text[64];
        std::snprintf(text, sizeof text, "%7.1f ms %6.0f MiB/s", m->median() * 1000,
                      c.mib / m->median());
        return std::string(text);
      };
      char ac[16] = "—";
      if (z != nullptr) std::snprintf(ac, sizeof ac, "%.2f", z->median() / a.median());
      char peaks[64];
      std::snprintf(
          peaks, sizeof peaks, "%.0f / %.0f / %s", a.peak_mib, b.peak_mib,
          z != nullptr ? std::to_string(static_cast<int>(std::lround(z->peak_mib))).c_str() : "—");
      std::printf("%-20s %9.1f %9.1f  %-22s %-22s %-22s %6.2f %6s  %-18s", c.label.c_str(), c.mib,
                  c.content_mib, cell(&a).c_str(), cell(&b).c_str(), cell(z).c_str(),
                  b.median() / a.median(), ac, peaks);
      if (a.peak_mib > kPeakTargetMiB) {
        std::printf("  [AnalyzeFile OVER %.0f MiB]", kPeakTargetMiB);
        rc = 1;
      }
      if (a0 != nullptr) {
        std::printf("  %-22s %7.2f %7.2f", cell(a0).c_str(), b.median() / a0->median(),
                    a0->median() / a.median());
      }
      std::printf("\n");
      std::printf("%-20s %9s %9s  spread a %.1f-%.1f ms, b %.1f-%.1f ms", "", "", "",
                  a.min() * 1000, a.max() * 1000, b.min() * 1000, b.max() * 1000);
      if (z != nullptr) std::printf(", c %.1f-%.1f ms", z->min() * 1000, z->max() * 1000);
      if (a0 != nullptr) std::printf(", a0 %.1f-%.1f ms", a0->min() * 1000, a0->max() * 1000);
      std::printf("; reports %s (%s)", a.check.c_str(), a.outcomes.c_str());
      if (a0 != nullptr) {
        std::printf(", before: %s", a0->check == a.check ? "the same bytes" : "DIFFERENT");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    std::printf("\nload average at end: %s\n", LoadAverage().c_str());
    std::printf(
        "MiB/s: file bytes per second; content: MiB of stream/entry content analysed (ZIP entries "
        "inflated).\nRatios are throughput ratios (a/b = time b / time a). Each figure is the "
        "median of the timed passes; each pass runs in a process of its own after an untimed "
        "warm-up pass, the columns taking turns.\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    rc = 1;
  }
  if (keep) {
    std::printf("kept %s\n", dir.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return rc;
}

}  // namespace
}  // namespace kestrel::bench

int main(int argc, char** argv) {
  using namespace kestrel::bench;
  if (argc == 5 && std::string(argv[1]) == "--child") {
    try {
      return RunChild(argv[2], argv[3], std::atoi(argv[4]));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      return 1;
    }
  }
  // Only the folder of 1,000 small documents, for benchmarks of the command line (jobs_bench.sh).
  if (argc == 3 && std::string(argv[1]) == "--make-folder") {
    try {
      MakeFolder(argv[2]);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not make the folder: %s\n", e.what());
      return 1;
    }
  }
  bool keep = false;
  std::string parent_dir = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--keep") {
      keep = true;
    } else if (arg == "--cpu") {
      g_cpu_clock = true;
    } else if (arg == "--baseline" && i + 1 < argc) {
      g_baseline = argv[++i];
    } else if (arg == "--dir" && i + 1 < argc) {
      parent_dir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--keep] [--cpu] [--baseline BINARY] [--dir PARENT]\n"
                   "       %s --make-folder DIR\n",
                   argv[0], argv[0]);
      return 2;
    }
  }
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) self = argv[0];
  return RunParent(self, parent_dir, keep);
}
