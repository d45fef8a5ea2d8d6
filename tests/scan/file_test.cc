// File: what opens, what is refused, and that a refusal never waits.
#include "scan/file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "scan/scan.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrel::scan {
namespace {

using testing::TempDir;
using testing::ToBytes;

TEST(File, RegularFileOpensAndReads) {
  TempDir dir;
  const std::string path = dir.Write("a.hwp", ToBytes("PK\x03\x04 rest"));
  auto file = File::Open(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file->Size(), 9u);
  std::array<std::uint8_t, 16> buf{};
  EXPECT_EQ(*file->ReadAt(5, buf), 4u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "rest");
}

TEST(File, OnlyRegularFilesOpen) {
  TempDir dir;
  struct Row {
    const char* label;
    std::string path;
    bool own_text;  // refused by File itself, not already by the system
    ErrorCode code;
  } rows[] = {
#ifdef _WIN32
      {"folder", dir.path().string(), false, ErrorCode::kIsFolder},  // CreateFileW refuses folders
#else
      {"folder", dir.path().string(), true, ErrorCode::kIsFolder},
      {"FIFO", dir.MakeFifo("pipe.hwp"), true, ErrorCode::kNotRegularFile},
      // open(2) refuses sockets
      {"socket", dir.MakeSocket("sock.hwp"), false, ErrorCode::kOpenFailed},
      {"character device", "/dev/null", true, ErrorCode::kNotRegularFile},
#endif
      {"missing", (dir.path() / "missing.hwp").string(), false, ErrorCode::kNotFound},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto file = File::Open(r.path);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with("open " + r.path + ": "));
    EXPECT_EQ(file.error().code(), r.code);
    // The system's message alone, for callers that name the path themselves.
    EXPECT_EQ("open " + r.path + ": " + file.error().detail(), file.error().message());
    if (r.own_text) {
      EXPECT_EQ(file.error().message(), "open " + r.path + ": not a regular file");
    }
    // The ZIP scanner opens by path too, and refuses alike.
    ScanResult scanned = ScanHWPX(r.path);
    ASSERT_TRUE(scanned.error);
    EXPECT_EQ(*scanned.error, file.error());
  }
}

#ifndef _WIN32
// A FIFO that nobody writes to: opening it must not wait for a writer. Should it wait after all,
// a writer is opened after a while so that the test fails instead of hanging.
TEST(File, FifoWithoutWriterIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.MakeFifo("pipe.hwpx");
  auto opening = std::async(std::launch::async, [&] { return File::Open(fifo); });
  const bool returned = opening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    opening.wait();
    if (writer >= 0) ::close(writer);
  }
  ASSERT_TRUE(returned) << "File::Open waited for a writer";
  auto file = opening.get();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "open " + fifo + ": not a regular file");
}
#endif

}  // namespace
}  // namespace kestrel::scan
