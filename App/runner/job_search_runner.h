// The search runner's face towards the web shell: whether a run is in
// progress, decided under the runner's lock. A later version runs the search
// itself; the shell only ever asks these questions.
#pragma once

#include <mutex>

namespace bw {

class JobSearchRunner {
 public:
  JobSearchRunner() = default;
  virtual ~JobSearchRunner() = default;
  JobSearchRunner(const JobSearchRunner&) = delete;
  JobSearchRunner& operator=(const JobSearchRunner&) = delete;

  // True while a search (scan or evaluation stages) is in progress.
  bool is_running() const;

  // Called by /shutdown: under the lock, refuses (false) while a run is in
  // progress; otherwise marks the runner as shutting down so no run can start
  // in the moment before the process exits, and returns true.
  bool begin_shutdown();
  bool is_shutting_down() const;

 protected:
  // Guards all run state.
  mutable std::mutex mutex_;
  bool running_ = false;
  bool shutting_down_ = false;
};

}  // namespace bw
