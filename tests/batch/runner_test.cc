// The parallel runner: results in input order whatever the finishing order, bounded waiting
// results, and a stop that starts no more work.
#include "batch/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrel::batch {
namespace {

TEST(RunInOrder, DeliversInOrderWithBoundedBacklog) {
  for (unsigned jobs : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(jobs);
    constexpr std::size_t kCount = 200;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> delivered_count{0};
    std::atomic<std::size_t> most_ahead{0};
    std::function<std::size_t(std::size_t)> work = [&](std::size_t i) {
      started.fetch_add(1);
      // Early items are the slowest, so later ones finish first and must wait.
      if (i % 17 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      std::size_t ahead = started.load() - delivered_count.load();
      std::size_t seen = most_ahead.load();
      while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
      }
      return i * 3;
    };
    std::vector<std::size_t> got;
    std::function<bool(std::size_t, std::size_t &&)> deliver = [&](std::size_t i, std::size_t&& r) {
      EXPECT_EQ(r, i * 3);
      got.push_back(i);
      delivered_count.fetch_add(1);
      return true;
    };
    int idles = 0;
    std::function<void()> idle = [&] { ++idles; };
    EXPECT_TRUE(
        RunInOrder<std::size_t>(kCount, jobs, work, deliver, idle, std::chrono::milliseconds(1)));
    ASSERT_EQ(got.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(got[i], i);
    EXPECT_LE(most_ahead.load(), std::size_t{jobs} * 4 + 1);
  }
}

TEST(RunInOrder, StopsWhenDeliveryFails) {
  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    std::atomic<std::size_t> started{0};
    std::function<int(std::size_t)> work = [&](std::size_t) {
      started.fetch_add(1);
      return 0;
    };
    std::size_t delivered = 0;
    std::function<bool(std::size_t, int&&)> deliver = [&](std::size_t i, int&&) {
      ++delivered;
      return i < 5;  // the sixth delivery fails
    };
    std::function<void()> idle = [] {};
    EXPECT_FALSE(RunInOrder<int>(10000, jobs, work, deliver, idle));
    EXPECT_EQ(delivered, 6u);
    EXPECT_LE(started.load(), 6u + jobs * 4 + jobs);
  }
}

}  // namespace
}  // namespace kestrel::batch
