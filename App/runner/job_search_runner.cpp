#include "runner/job_search_runner.h"

namespace bw {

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
