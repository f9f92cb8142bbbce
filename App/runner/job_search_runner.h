// The search runner: runs a search (one scanner child per enabled source,
// then the evaluation and learning workers) or a re-evaluation on a thread
// of its own, and turns the children's markers into progress for the run page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/json_text.h"
#include "runner/progress.h"
#include "runner/run_status.h"

namespace bw {

inline constexpr std::size_t MAX_OUTPUT_LINES = 500;
inline constexpr double GRACEFUL_STOP_TIMEOUT = 10.0;
inline constexpr double NETWORK_CHECK_INTERVAL = 15.0;

// Connectivity was lost while a child ran.
class InternetConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One or more evaluation stages failed.
class EvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunnerSettings {
  using Clock = std::chrono::steady_clock;
  // The program started for every child (with --run-module <name>); empty
  // means this process's own executable.
  std::filesystem::path worker_program;
  std::chrono::milliseconds grace_period{10'000};
  std::chrono::milliseconds network_check_interval{15'000};
  std::chrono::milliseconds monitor_poll{2'000};
  double probe_timeout = GRACEFUL_STOP_TIMEOUT;
  // Nothing: the registry's network-check URLs.
  std::optional<std::vector<std::string>> network_check_urls;
  // The AI provider and whether it has a key; empty: the provider layer's.
  std::function<std::pair<std::string, bool>()> capture_ai_provider;
  std::function<Clock::time_point()> clock;
};

class JobSearchRunner {
 public:
  JobSearchRunner();
  explicit JobSearchRunner(RunnerSettings settings);
  // Stops a run in progress and waits for it.
  virtual ~JobSearchRunner();
  JobSearchRunner(const JobSearchRunner&) = delete;
  JobSearchRunner& operator=(const JobSearchRunner&) = delete;

  // Begin a search / re-evaluation run; false when a run is in progress.
  bool start();
  bool reevaluate_active();
  // Asks the current run to stop; false when none is in progress.
  bool stop();
  // The state at this moment (the job count cached for a short while).
  RunStatus status();
  // status() as its snapshot (snapshot_json()).
  ordered_json get_status();

  // True while a search (scan or evaluation stages) is in progress.
  bool is_running() const;

  // Stops a run in progress and waits until its thread has ended; a run
  // that begins meanwhile is stopped too. Returns at once when nothing runs.
  void stop_and_wait();

  // While a hold lives no run can start (start and reevaluate_active answer
  // false): the database is being recreated under it.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : runner_(std::exchange(other.runner_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class JobSearchRunner;
    explicit Hold(JobSearchRunner* runner) : runner_(runner) {}
    JobSearchRunner* runner_;
  };
  // Takes a hold first, so nothing starts between the stop and the caller's
  // work, then stops a run in progress and waits for its thread.
  [[nodiscard]] Hold stop_and_hold();

  // Called by /shutdown: under the lock, refuses (false) while a run is in
  // progress; otherwise marks the runner as shutting down so no run can start
  // in the moment before the process exits, and returns true.
  bool begin_shutdown();
  bool is_shutting_down() const;

  // The saved jobs were cleared: what the last run found is gone, until the
  // next run starts.
  void mark_results_cleared();

  // Moves last_completed_at into previous_completed_at and stamps now.
  void record_completed_search();

  // This process's stop-request file.
  std::filesystem::path stop_file() const;

 protected:
  struct Child;
  struct StartedChild;

  bool begin_run(const char* first_step, void (JobSearchRunner::*body)());
  void search_run();
  void reevaluation_run();
  void finish_run();
  void run_command(const std::string& description, const std::string& module);
  void read_output(const std::shared_ptr<Child>& child);
  void add_output(LineKind kind, std::string text);
  void add_output_locked(LineKind kind, std::string text);
  RunnerSettings::Clock::time_point now() const;
  bool stop_was_requested() const;

  RunnerSettings settings_;

  // Guards all run state.
  mutable std::mutex mutex_;
  std::condition_variable run_ended_;
  bool running_ = false;
  bool shutting_down_ = false;
  int holds_ = 0;
  std::string status_ = "idle";
  bool results_cleared_ = false;
  std::optional<std::string> current_step_;
  // The share of the progress line, when it has one.
  std::optional<std::int64_t> current_percent_;
  std::optional<std::string> error_;
  std::thread thread_;
  std::map<std::string, std::shared_ptr<Child>> processes_;
  bool stop_requested_ = false;
  std::deque<OutputLine> output_;
  std::map<std::string, bool> provider_stopped_early_;
  RunProgress progress_;
  std::map<std::string, ScanCounts> scan_counts_;  // module -> the last counts marker
  std::optional<std::string> run_ai_provider_;
  bool run_ai_configured_ = false;
  // Grace threads and monitors still probing after their child ended; joined
  // when the run ends or the runner goes.
  std::vector<std::thread> helpers_;
};

}  // namespace bw
