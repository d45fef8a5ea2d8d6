// Runs one piece of work per input on several threads and hands the results over in input order.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel::batch {

// Calls work(i) for every i in [0, count) on up to `jobs` threads (on the calling thread when jobs
// is 1; the threads are added as the caller finds itself waiting for work, see kFirstWorkers)
// and deliver(i, result) on the calling thread in order of i, each as soon as all before it are
// delivered. At most `jobs` * 4 results wait for delivery at any time, so memory stays bounded
// whatever the count. idle() is called on the calling thread after each delivery and about every
// `tick` while it waits.
// When deliver returns false no further work starts and no further result is delivered; the call
// returns false once the work under way has ended. `work` must be safe to call concurrently.
// Workers at the start, and how long the caller waits for a result before it adds one.
inline constexpr std::size_t kFirstWorkers = 2;
inline constexpr std::chrono::microseconds kGrowAfter{500};

template <typename R>
bool RunInOrder(std::size_t count, unsigned jobs, const std::function<R(std::size_t)>& work,
                const std::function<bool(std::size_t, R&&)>& deliver,
                const std::function<void()>& idle,
                std::chrono::milliseconds tick = std::chrono::milliseconds(100)) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!deliver(i, work(i))) return false;
      idle();
    }
    return true;
  }
  const std::size_t window = std::size_t{jobs} * 4;
  std::mutex mu;
  // Workers wait for room in the window; the caller waits for the next result in order. Each is
  // woken only for what it waits for: one worker per result delivered, the caller only when the
  // result it needs is there.
  std::condition_variable room;
  std::condition_variable next_ready;
  std::map<std::size_t, R> ready;
  std::size_t next = 0;       // the next index to start
  std::size_t delivered = 0;  // the next index to deliver
  bool stop = false;

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      room.wait(lock, [&] { return stop || next >= count || next < delivered + window; });
      if (stop || next >= count) return;
      std::size_t i = next++;
      lock.unlock();
      R r = work(i);
      lock.lock();
      ready.emplace(i, std::move(r));
      if (i == delivered) next_ready.notify_one();
    }
  };
  // The pool starts small and grows, up to `jobs`, only while the caller has to wait for results:
  // with many small files the caller's writing is what takes the time, and more threads would
  // only contend for the lock.
  std::vector<std::thread> threads;
  const std::size_t n = std::min<std::size_t>(jobs, count);
  threads.reserve(n);
  for (std::size_t t = 0; t < std::min<std::size_t>(n, kFirstWorkers); ++t) {
    threads.emplace_back(worker);
  }

  bool ok = true;
  {
    std::unique_lock<std::mutex> lock(mu);
    while (ok && delivered < count) {
      auto it = ready.find(delivered);
      if (it == ready.end()) {
        if (threads.size() < n &&
            !next_ready.wait_for(lock, kGrowAfter, [&] { return ready.count(delivered) > 0; })) {
          threads.emplace_back(worker);
          continue;
        }
        if (!next_ready.wait_for(lock, tick, [&] { return ready.count(delivered) > 0; })) {
          lock.unlock();
          idle();
          lock.lock();
        }
        continue;
      }
      R r = std::move(it->second);
      ready.erase(it);
      std::size_t i = delivered;
      lock.unlock();
      ok = deliver(i, std::move(r));
      idle();
      lock.lock();
      ++delivered;
      if (!ok) stop = true;
      room.notify_one();
    }
    stop = true;
    room.notify_all();
  }
  for (std::thread& t : threads) t.join();
  return ok;
}

}  // namespace kestrel::batch
