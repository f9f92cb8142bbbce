/*
 * Asks the server to shut down once nobody has used it for the configured time. A background
 * thread wakes at each interval, compares the clock's last touch with the timeout and, when due,
 * makes a single request and ends. The clock guards its timestamp with its own mutex, while the
 * monitor's wait mutex covers the stop flag. The monitor holds a reference to the clock, so the
 * clock must outlive it.
 */
#include "web/idle_monitor.h"

#include "foundation/http.h"
#include "foundation/log.h"

namespace bw::web {

// Construction counts as activity; now_ is declared before last_, so it is ready to be called
// here.
ActivityClock::ActivityClock(NowFunction now) : now_(std::move(now)), last_(now_()) {}

void ActivityClock::touch() {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  last_ = now;
}

Clock::time_point ActivityClock::last_activity() const {
  std::lock_guard lock(mutex_);
  return last_;
}

bool idle_shutdown_due(Clock::time_point now, Clock::time_point last_activity, bool search_running,
                       std::chrono::seconds timeout) {
  if (search_running) return false;
  // With a timeout of 1800 seconds, 1799 is too early and exactly 1800 is due.
  return now - last_activity >= timeout;
}

IdleMonitor::IdleMonitor(const ActivityClock& activity, IdleMonitorSettings settings)
    : activity_(activity), settings_(std::move(settings)) {}

IdleMonitor::~IdleMonitor() { stop(); }

void IdleMonitor::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void IdleMonitor::stop() {
  {
    // Setting the flag under the wait's mutex keeps a stop from slipping between the predicate
    // test and the sleep.
    std::lock_guard lock(wait_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool IdleMonitor::check_once() {
  if (finished_) return false;
  const bool running = settings_.search_running && settings_.search_running();
  if (!idle_shutdown_due(activity_.now(), activity_.last_activity(), running, settings_.timeout)) return false;
  get_logger(LogChannel::APP).info("Automatic idle shutdown after 30 minutes of inactivity.");
  finished_ = true;  // one attempt per process, whatever the answer
  try {
    if (settings_.request_shutdown) settings_.request_shutdown();
  } catch (...) {
    // A failed or refused shutdown leaves the server serving.
  }
  return true;
}

void IdleMonitor::run() {
  while (true) {
    {
      std::unique_lock lock(wait_mutex_);
      // True means stop was asked for; false means a whole interval passed.
      if (wake_.wait_for(lock, settings_.interval, [this] { return stopping_; })) return;
    }
    if (check_once()) return;
  }
}

void send_shutdown_request(int port) {
  try {
    http::ClientSettings settings;
    settings.connect_timeout = std::chrono::seconds(2);
    settings.read_timeout = std::chrono::seconds(2);
    http::HttpClient client(settings);
    http::RequestOptions options;
    options.follow_redirects = false;
    client.post("http://127.0.0.1:" + std::to_string(port) + "/shutdown", "", "application/x-www-form-urlencoded",
                options);
  } catch (...) {
    // Ignored: the server simply keeps serving.
  }
}

}  // namespace bw::web
