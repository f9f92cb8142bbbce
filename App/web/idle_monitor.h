// The activity clock (last user request; which requests count is the route
// table's column) and the idle monitor that shuts the
// server down after 30 minutes without one, unless a search is running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bw::web {

inline constexpr int IDLE_TIMEOUT_SECONDS = 1800;
inline constexpr int IDLE_CHECK_INTERVAL_SECONDS = 5;

using Clock = std::chrono::steady_clock;
using NowFunction = std::function<Clock::time_point()>;

class ActivityClock {
 public:
  explicit ActivityClock(NowFunction now = Clock::now);
  void touch();
  Clock::time_point last_activity() const;
  Clock::time_point now() const { return now_(); }

 private:
  NowFunction now_;
  mutable std::mutex mutex_;
  Clock::time_point last_;
};

// The idle decision: not while a search runs, and only once the timeout has
// fully passed since the last activity.
bool idle_shutdown_due(Clock::time_point now, Clock::time_point last_activity, bool search_running,
                       std::chrono::seconds timeout = std::chrono::seconds(IDLE_TIMEOUT_SECONDS));

struct IdleMonitorSettings {
  std::chrono::milliseconds interval{IDLE_CHECK_INTERVAL_SECONDS * 1000};
  std::chrono::seconds timeout{IDLE_TIMEOUT_SECONDS};
  std::function<bool()> search_running;
  // Sends the shutdown request; errors are the caller's to swallow.
  std::function<void()> request_shutdown;
};

// A background thread: every interval, when the decision says so, logs the
// idle shutdown, requests it once and ends (whatever the answer).
class IdleMonitor {
 public:
  IdleMonitor(const ActivityClock& activity, IdleMonitorSettings settings);
  ~IdleMonitor();  // stops the thread
  IdleMonitor(const IdleMonitor&) = delete;
  IdleMonitor& operator=(const IdleMonitor&) = delete;

  void start();
  void stop();
  // One check; true when the shutdown was requested (the monitor is then done).
  bool check_once();
  bool finished() const { return finished_; }

 private:
  void run();

  const ActivityClock& activity_;
  IdleMonitorSettings settings_;
  std::atomic<bool> finished_{false};
  std::mutex wait_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// POST /shutdown to 127.0.0.1:<port> with a 2-second timeout, any failure ignored.
void send_shutdown_request(int port);

}  // namespace bw::web
