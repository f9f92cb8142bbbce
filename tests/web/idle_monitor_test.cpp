/*
 * Checks the shutdown after a time without activity, mostly on a clock that the tests move by
 * hand. idle_shutdown_due decides from two times and whether a search is running.
 * IdleMonitor::check_once makes one such check and sends the request at most once, and start
 * repeats the check on a thread until it is finished or stopped. ActivityClock keeps the time of
 * the last activity, which touch renews.
 */
#include "web/idle_monitor.h"

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw::web {
namespace {

using test::app_log_text;

using namespace std::chrono_literals;

// function() hands out a lambda that holds this object's address, so the FakeClock must outlive
// the ActivityClock; each test declares it first. The time is a plain value without a lock, so it
// mustn't be moved while a monitor thread runs.
struct FakeClock {
  Clock::time_point now{Clock::time_point() + 1000h};
  NowFunction function() {
    return [this] { return now; };
  }
};

TEST(IdleDecision, OnlyAfterTheFullTimeoutAndNeverDuringASearch) {
  const Clock::time_point last = Clock::time_point() + 10h;
  struct Case {
    std::chrono::seconds idle;
    bool running;
    bool due;
  };
  // The limit is inclusive: 1799 seconds is too early, 1800 is due. A running search holds it off
  // however long the idle time is.
  const Case cases[] = {{0s, false, false},   {1799s, false, false}, {1800s, false, true},
                        {5000s, false, true}, {1800s, true, false},  {100000s, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(idle_shutdown_due(last + c.idle, last, c.running), c.due) << c.idle.count() << " " << c.running;
  }
}

class IdleMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_sandbox_roots(); }
};

TEST_F(IdleMonitorTest, RequestsShutdownOnceAfterThirtyIdleMinutes) {
  FakeClock clock;
  ActivityClock activity(clock.function());
  bool running = false;
  int requests = 0;
  IdleMonitor monitor(activity, {.search_running = [&] { return running; }, .request_shutdown = [&] { ++requests; }});

  clock.now += 29min;
  EXPECT_FALSE(monitor.check_once());
  activity.touch();  // a page reload resets the clock
  // 58 minutes have now passed since the start but only 29 since the touch, so nothing is due yet.
  clock.now += 29min;
  EXPECT_FALSE(monitor.check_once());
  running = true;  // a long search keeps the server up
  clock.now += 2h;
  EXPECT_FALSE(monitor.check_once());
  running = false;
  // The clock hasn't moved since the refused check. A search only holds the shutdown back; it
  // doesn't count as activity, so the shutdown is due as soon as the search ends.
  EXPECT_TRUE(monitor.check_once());
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(monitor.finished());
  // One attempt per process, even if the request was refused.
  clock.now += 2h;
  EXPECT_FALSE(monitor.check_once());
  EXPECT_EQ(requests, 1);
  EXPECT_NE(app_log_text().find("[INFO] Automatic idle shutdown after 30 minutes of inactivity."), std::string::npos);
}

TEST_F(IdleMonitorTest, AFailedShutdownRequestIsSwallowed) {
  FakeClock clock;
  ActivityClock activity(clock.function());
  IdleMonitor monitor(activity, {.search_running = [] { return false; },
                                 .request_shutdown = [] { throw std::runtime_error("connection refused"); }});
  clock.now += 31min;
  // The attempt still counts as made, so check_once returns true although the callback threw.
  EXPECT_NO_THROW(EXPECT_TRUE(monitor.check_once()));
}

TEST_F(IdleMonitorTest, ThreadChecksOnItsIntervalAndStopsPromptly) {
  FakeClock clock;
  ActivityClock activity(clock.function());
  std::atomic<int> requests{0};
  // The interval runs in real time while the idle time comes from the fake clock, so the thread
  // finds the hour already gone.
  IdleMonitor monitor(
      activity, {.interval = 10ms, .search_running = [] { return false; }, .request_shutdown = [&] { ++requests; }});
  clock.now += 1h;  // written before the thread starts
  monitor.start();
  // Waits at most 500 * 5 ms = 2.5 seconds and leaves the loop as soon as the monitor is finished.
  for (int i = 0; i < 500 && !monitor.finished(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(monitor.finished());
  // Relies on the request having been counted by the time finished() turns true. The counter is
  // atomic because the monitor's thread raises it.
  EXPECT_EQ(requests.load(), 1);

  IdleMonitor idle(activity, {.interval = 1h, .search_running = {}, .request_shutdown = {}});
  idle.start();
  // Measured on the real clock, since it is about how long stop blocks.
  const auto begin = Clock::now();
  idle.stop();  // does not wait out the hour
  EXPECT_LT(Clock::now() - begin, 5s);
}

}  // namespace
}  // namespace bw::web
