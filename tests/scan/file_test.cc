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

#ifdef _WIN32
// The long form lifts MAX_PATH: full paths gain "\\?\", UNC paths "\\?\UNC\", separators become
// '\\' and dots are resolved; a path already in the long form is taken literally.
TEST(File, LongPathForm) {
  const struct {
    const char* path;
    const wchar_t* expect;
  } rows[] = {
      {"C:\\a\\b.hwp", L"\\\\?\\C:\\a\\b.hwp"},
      {"C:/a/./x/../b.hwp", L"\\\\?\\C:\\a\\b.hwp"},
      {"\\\\server\\share\\받은 문서\\b.hwp", L"\\\\?\\UNC\\server\\share\\받은 문서\\b.hwp"},
      {"//server/share/b.hwp", L"\\\\?\\UNC\\server\\share\\b.hwp"},
      {"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a/b"},
      {"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_TRUE(LongPathForm(r.path) == r.expect);
  }
  // A relative path is taken from the current folder.
  const std::wstring relative = LongPathForm("b.hwp");
  EXPECT_TRUE(relative.starts_with(L"\\\\?\\") && relative.ends_with(L"\\b.hwp"));
}

// A file whose path is longer than MAX_PATH opens and reads.
TEST(File, PathLongerThanMaxPathOpens) {
  TempDir dir;
  std::string folder;
  while (folder.size() < 300) folder += "0123456789abcdefghij/";
  const std::string path = dir.Write(folder + "a.hwp", ToBytes("PK\x03\x04"));
  ASSERT_GT(path.size(), 300u);
  auto file = File::Open(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file->Size(), 4u);
}
#endif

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
