// The progress line: drawn only when enabled and due, redrawn in place, and wiped on Clear.
#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrel::cli {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(Progress, DrawsWhenDueAndWipesItsLine) {
  struct Row {
    const char* label;
    bool enabled;
    milliseconds delay, interval;
    std::string expect;
  } rows[] = {
      {"not a terminal", false, milliseconds(0), milliseconds(0), ""},
      {"short run", true, hours(1), milliseconds(0), ""},
      {"drawn, redrawn, wiped", true, milliseconds(0), milliseconds(0),
       "\rkestrel-scan: 1/3 files, 1.5 MiB\rkestrel-scan: 2/3 files, 1.5 MiB\r" +
           std::string(32, ' ') + "\r"},
      {"redrawn at most every interval", true, milliseconds(0), hours(1),
       "\rkestrel-scan: 1/3 files, 1.5 MiB\r" + std::string(32, ' ') + "\r"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Progress p(r.enabled, 3, r.delay, r.interval);
    ::testing::internal::CaptureStderr();
    p.Done(3 * 512 * 1024);
    p.Tick();
    p.Done(0);
    p.Tick();
    p.Clear();
    p.Clear();  // nothing left to wipe
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.expect);
  }
}

}  // namespace
}  // namespace kestrel::cli
