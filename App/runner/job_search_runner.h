// The search runner: runs a search (one scanner child per enabled source,
// then the evaluation and learning workers) or a re-evaluation on a thread
// of its own, and turns the children's markers into progress for the run page.
#pragma once

#include <mutex>

#include "foundation/json_text.h"

namespace bw {

class JobSearchRunner {
 public:
  JobSearchRunner() = default;
  virtual ~JobSearchRunner() = default;
  JobSearchRunner(const JobSearchRunner&) = delete;
  JobSearchRunner& operator=(const JobSearchRunner&) = delete;

  // Begin a search / re-evaluation run; false when a run is in progress.
  bool start();
  bool reevaluate_active();
  // Asks the current run to stop; false when none is in progress.
  bool stop();
  // {"running", "status", "current_step", "error", "output", "job_count", "evaluated_count"}
  ordered_json get_status();

  // True while a search (scan or evaluation stages) is in progress.
  bool is_running() const;

  // Stops a run in progress and waits until its thread has ended (the
  // maintenance page's clear). Returns at once when nothing runs.
  void stop_and_wait();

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
