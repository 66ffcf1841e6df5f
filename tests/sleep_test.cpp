// The standard library's sleeps and timed waits block as long as asked.
// Every polling loop and settling pause of the tests relies on it; a build
// whose struct timespec differs from the one its threads runtime takes (32-bit
// MinGW with a 64-bit time_t) made sleep_for(300ms) return at once and a
// timed wait wake over and over. A lower bound on a wait is a correctness
// check: the upper bound is left alone.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const milliseconds asked(300);
const milliseconds at_least(250);

milliseconds time_of(const std::function<void()>& wait) {
  const steady_clock::time_point start = steady_clock::now();
  wait();
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

TEST(Sleep, SleepsLastAsLongAsAsked) {
  const struct {
    const char* name;
    std::function<void()> sleep;
  } sleeps[] = {
      {"this_thread::sleep_for", [] { std::this_thread::sleep_for(asked); }},
      {"this_thread::sleep_until",
       [] { std::this_thread::sleep_until(steady_clock::now() + asked); }},
  };
  for (const auto& s : sleeps) {
    EXPECT_GE(time_of(s.sleep).count(), at_least.count()) << s.name << "(300 ms)";
  }
}

// A timed wait may wake early (the caller then waits again), so its length
// shows nothing; a wait that does not block wakes again and again.
TEST(Sleep, TimedWaitWithoutNotificationBlocks) {
  std::mutex mutex;
  std::condition_variable never_notified;
  int wakeups = -1;  // the predicate is also asked once before the first wait
  std::unique_lock<std::mutex> lock(mutex);
  const milliseconds waited = time_of([&] {
    never_notified.wait_for(lock, asked, [&] {
      ++wakeups;
      return false;
    });
  });
  EXPECT_GE(waited.count(), at_least.count());
  EXPECT_LE(wakeups, 3) << "condition_variable::wait_for(300 ms) did not block";
}

}  // namespace
