#include "runner/job_search_runner.h"

namespace bw {

// Placeholders until the runner lands: nothing ever runs.
bool JobSearchRunner::start() { return false; }
bool JobSearchRunner::reevaluate_active() { return false; }
bool JobSearchRunner::stop() { return false; }
void JobSearchRunner::stop_and_wait() {}

ordered_json JobSearchRunner::get_status() {
  ordered_json status;
  status["running"] = false;
  status["status"] = "idle";
  status["current_step"] = nullptr;
  status["error"] = nullptr;
  status["output"] = ordered_json::array();
  status["job_count"] = 0;
  status["evaluated_count"] = 0;
  return status;
}

bool JobSearchRunner::is_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool JobSearchRunner::begin_shutdown() {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  shutting_down_ = true;
  return true;
}

bool JobSearchRunner::is_shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

}  // namespace bw
