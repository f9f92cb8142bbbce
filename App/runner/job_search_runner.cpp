/*
 * Runs one job search or re-evaluation at a time on a background thread and keeps a status that
 * other threads can poll. begin_run resets the shared state and starts search_run or
 * reevaluation_run; these call run_command, which launches a worker process per module, and both
 * end in finish_run. A reader thread turns each worker's output into steps, counts and messages,
 * while a monitor thread ends the worker when the internet is lost. A stop sets a flag, writes a
 * file whose path the workers were given, and terminates those still alive after a grace period.
 * mutex_ guards the run's state, so slow work such as joining the run thread or counting jobs is
 * done outside it.
 */
#include "runner/job_search_runner.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#if defined(_WIN32)
#define NOMINMAX
#include <process.h>
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <unistd.h>
#else
#include <unistd.h>
#endif

#include "ai/ai_provider.h"
#include "ats/registry.h"
#include "foundation/log.h"
#include "foundation/network.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "launcher/child_process.h"
#include "storage/dashboard_query.h"
#include "storage/database.h"
#include "storage/last_search.h"

namespace bw {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Also a signal: run_command throws this text for a requested stop, and log_stop compares against
// it to tell a plain stop from another failure.
constexpr const char* STOPPED_MESSAGE = "Job search stopped.";
constexpr const char* INTERNET_MESSAGE =
    "No internet connection is available. Please reconnect to the internet and try again.";
constexpr const char* EVALUATION_MESSAGE = "We couldn't finish the evaluation. Please try again.";
constexpr const char* SEARCH_MESSAGE =
    "We couldn't finish the job search. Some job websites may be unavailable. Please try again.";
constexpr const char* REEVALUATION_MESSAGE = "We couldn't finish the job re-evaluation. Please try again.";

// Longer lines are no markers; keeping them would only cost memory.
constexpr std::size_t MAX_LINE_BYTES = 65'536;

Logger& search_log() { return get_logger(LogChannel::SEARCH, "runner"); }
Logger& evaluation_log() { return get_logger(LogChannel::EVALUATION); }

fs::path current_executable() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  // The returned length leaves out the terminating null, so the resize keeps just the path; a
  // failed call returns 0 and gives an empty path.
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer);
#elif defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0 this call stores nothing but the size needed; the second call fills the
  // buffer. That size counts the terminating null, hence c_str() below.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  _NSGetExecutablePath(buffer.data(), &size);
  return fs::path(buffer.c_str());
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
#endif
}

long process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// An exception_ptr shows its type only when rethrown. Classes derived from E match too. The
// pointer must not be null, so callers test it or take it from a catch block.
template <class E>
bool is_error_kind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A user's stop is not a failure: one information line, and the failure that
// ended the run only when it was something other than the stop itself.
void log_stop(Logger& log, const std::string& sentence, const std::exception_ptr& failure) {
  const std::string message = exception_message(failure);
  if (message.empty() || message == STOPPED_MESSAGE) {
    log.info(sentence);
  } else {
    log.info(sentence + " While stopping: " + message);
  }
}

// One decimal place: 1500 ms gives "1.5" and 2000 ms gives "2.0".
std::string seconds_text(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

}  // namespace

// One running worker, shared by its owner (the thread that waits for it),
// its reader, its monitor and a grace thread.
struct JobSearchRunner::Child {
  std::string description;
  std::string module;
  std::unique_ptr<launcher::ChildProcess> process;
  // Set by the monitor before it terminates the child, so that run_command reports the lost
  // connection and not the exit code that the termination caused.
  std::atomic<bool> connection_lost{false};
  // Ends read_output even when the pipe stays open after the child has exited, for example because
  // a process it started still holds it.
  std::atomic<bool> stop_reading{false};

  // Guards the three flags below; each change to them is announced through changed.
  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;
  bool reader_done = false;
  bool monitor_done = false;

  // True when the child has ended within the time.
  bool wait_exit_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, time, [&] { return exited; });
  }
  // The flag is set under the mutex so that a waiter cannot miss it between testing and sleeping.
  // notify_all is needed because the monitor and a grace thread can wait for the same exit.
  void mark(bool Child::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
  bool wait_for_flag(bool Child::*flag, std::chrono::milliseconds time) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, time, [&] { return this->*flag; });
  }
};

JobSearchRunner::JobSearchRunner() : JobSearchRunner(RunnerSettings{}) {}

JobSearchRunner::JobSearchRunner(RunnerSettings settings) : settings_(std::move(settings)) {}

// A stop that overlaps the end of a run can add grace threads after finish_run has collected the
// others. They are joined here, since destroying a joinable thread ends the program.
JobSearchRunner::~JobSearchRunner() {
  stop_and_wait();
  std::vector<std::thread> helpers;
  {
    std::lock_guard lock(mutex_);
    helpers.swap(helpers_);
  }
  for (auto& helper : helpers) helper.join();
}

RunnerSettings::Clock::time_point JobSearchRunner::now() const {
  return settings_.clock ? settings_.clock() : RunnerSettings::Clock::now();
}

// The process id keeps two running copies of the application from reading each other's stop
// requests.
fs::path JobSearchRunner::stop_file() const {
  return paths().DATA_CONFIG_DIR / (".scan_stop_" + std::to_string(process_id()));
}

bool JobSearchRunner::start() { return begin_run("Starting", &JobSearchRunner::search_run); }

bool JobSearchRunner::reevaluate_active() { return begin_run("Reevaluating jobs", &JobSearchRunner::reevaluation_run); }

// Gives false, with nothing changed, while a run is active, after begin_shutdown, or while a Hold
// exists. The test and the reset share one lock, so two callers cannot both start a run and
// status() never sees a half-reset state.
bool JobSearchRunner::begin_run(const char* first_step, void (JobSearchRunner::*body)()) {
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    if (running_ || shutting_down_ || holds_ > 0) return false;
    // A failure here reaches the caller with nothing changed.
    std::pair<std::string, bool> provider;
    // The provider is read once per run and handed to each worker through its environment, so a
    // change of settings midway does not split the run between two providers.
    if (settings_.capture_ai_provider) {
      provider = settings_.capture_ai_provider();
    } else {
      provider.first = get_active_provider();
      provider.second = is_provider_configured(provider.first);
    }
    running_ = true;
    status_ = "running";
    results_cleared_ = false;
    current_step_ = first_step;
    current_percent_.reset();
    error_.reset();
    stop_requested_ = false;
    output_.clear();
    provider_stopped_early_.clear();
    progress_.clear();
    scan_counts_.clear();
    run_ai_provider_ = provider.first;
    run_ai_configured_ = provider.second;
    std::error_code ec;
    // The path is the same for each run of this process, and a late stop() may have written the
    // file after the last run removed it. Left in place, it would be handed to the new workers.
    fs::remove(stop_file(), ec);
    // A finished run's thread stays joinable until someone joins it, and assigning over a joinable
    // thread ends the program. It is joined after the lock is released, because it may still be
    // waiting for its helpers.
    previous = std::move(thread_);
    try {
      thread_ = std::thread([this, body] { (this->*body)(); });
    } catch (...) {
      running_ = false;
      status_ = "failed";
      current_step_.reset();
      error_ = SEARCH_MESSAGE;
      throw;
    }
  }
  if (previous.joinable()) previous.join();
  return true;
}

// Gives false when nothing is running. Otherwise it returns without waiting for the workers to
// end; stop_and_wait does the waiting.
bool JobSearchRunner::stop() {
  std::vector<std::shared_ptr<Child>> children;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    stop_requested_ = true;
    add_output_locked(LineKind::STOP, "Stop requested...");
    // Shared ownership keeps each Child alive for its grace thread after run_command has dropped
    // it from processes_.
    for (const auto& [module, child] : processes_) children.push_back(child);
  }
  // Failing to write the file is only logged: the grace threads below still end the workers, just
  // less gently.
  try {
    const fs::path file = stop_file();
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + file.string());
  } catch (const std::exception& e) {
    search_log().warning(std::string("Could not create scan stop request file: ") + e.what());
  }
  std::lock_guard lock(mutex_);
  for (auto& child : children) {
    // Captures no runner state, only the child and a copy of the grace period. A child that exits
    // in time wakes the thread at once, so it does not sleep out the full period.
    helpers_.emplace_back([child, grace = settings_.grace_period] {
      if (child->wait_exit_for(grace)) return;
      search_log().warning("Scanner did not stop gracefully within " + seconds_text(grace) +
                           " seconds; terminating it.");
      try {
        child->process->terminate();
      } catch (const std::exception& e) {
        search_log().error(std::string("Could not terminate scanner process: ") + e.what());
      }
    });
  }
  return true;
}

void JobSearchRunner::stop_and_wait() {
  std::unique_lock lock(mutex_);
  // A run always has its thread; without one there is nothing to wait for.
  while (running_ && thread_.joinable()) {
    // Asked again when another run began after the last one ended.
    if (!stop_requested_) {
      // stop() locks mutex_ itself, so the lock is let go first. The loop then tests everything
      // again, as the run may have ended meanwhile.
      lock.unlock();
      stop();
      lock.lock();
      continue;
    }
    run_ended_.wait(lock);
  }
  // Moved out under the lock so that two callers cannot join the same thread. The join comes after
  // the unlock and also covers the helpers that finish_run waits for.
  std::thread thread = std::move(thread_);
  lock.unlock();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

// The hold is counted before the stop, so no new run can slip in between the end of the old one
// and the return. Holds are counted rather than flagged, so several may overlap.
JobSearchRunner::Hold JobSearchRunner::stop_and_hold() {
  {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  Hold hold(this);  // released again should the wait throw
  stop_and_wait();
  return hold;
}

// Gives the count back, after which begin_run may succeed again. The runner must outlive its
// holds, since its mutex is used here.
JobSearchRunner::Hold::~Hold() {
  if (!runner_) return;
  std::lock_guard lock(runner_->mutex_);
  --runner_->holds_;
}

// The counts are fetched before mutex_ is taken, so a database read does not hold up the run's
// threads. The rest is copied under one lock and therefore fits together.
RunStatus JobSearchRunner::status() {
  // The dashboard's headline counts, read again only after a commit.
  const DashboardCounts counts = cached_dashboard_counts();

  std::lock_guard lock(mutex_);
  RunStatus status;
  status.running = running_;
  status.status = status_;
  status.current_step = current_step_;
  // The end of a run clears the step but not the percentage, so a percentage without a step is
  // stale and is left out.
  status.percent = current_step_ ? current_percent_ : std::nullopt;
  status.error = error_;
  status.output.assign(output_.begin(), output_.end());
  status.stop_requested = stop_requested_;
  status.results_cleared = results_cleared_;
  status.job_count = counts.total_jobs;
  status.evaluated_count = counts.evaluated_jobs;
  // In registry order, whatever order the scanners reported in.
  for (const auto& source : SOURCE_REGISTRY) {
    // scan_counts_ is keyed by module, so entries are matched by the source they name; counts for
    // a source that is not in the registry do not appear.
    for (const auto& [module, scanner_counts] : scan_counts_) {
      if (scanner_counts.source == source.key) status.scan_counts.push_back(scanner_counts);
    }
  }
  return status;
}

ordered_json JobSearchRunner::get_status() { return snapshot_json(status()); }

// The mark lasts until the next run begins, when begin_run clears it.
void JobSearchRunner::mark_results_cleared() {
  std::lock_guard lock(mutex_);
  results_cleared_ = true;
}

bool JobSearchRunner::is_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Refuses while a run is active. Testing and setting under one lock means no run can start in
// between, and once set the flag makes begin_run refuse from then on.
bool JobSearchRunner::begin_shutdown() {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  shutting_down_ = true;
  return true;
}

// Meaningful only during a run, because finish_run clears the flag; the run bodies therefore ask
// before calling it.
bool JobSearchRunner::stop_was_requested() const {
  std::lock_guard lock(mutex_);
  return stop_requested_;
}

bool JobSearchRunner::is_shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

void JobSearchRunner::record_completed_search() {
  // The bw:: prefix is needed: inside the class the plain name finds this method, not the free
  // function. A failure here reaches the catch in search_run and marks the run as failed.
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { bw::record_completed_search(uow, now_utc()); });
}

void JobSearchRunner::add_output(LineKind kind, std::string text) {
  std::lock_guard lock(mutex_);
  add_output_locked(kind, std::move(text));
}

// The caller must hold mutex_; add_output is the variant that takes it. Beyond MAX_OUTPUT_LINES
// the oldest lines are dropped.
void JobSearchRunner::add_output_locked(LineKind kind, std::string text) {
  output_.push_back(OutputLine{kind, std::move(text)});
  while (output_.size() > MAX_OUTPUT_LINES) output_.pop_front();
}

// Scans the sources in parallel, one thread each, then runs the evaluation stages one after the
// other on what is stored. One failed source or stage does not end the run at once, but a stop or
// a lost connection does.
void JobSearchRunner::search_run() {
  try {
    const auto sources = get_enabled_sources();
    if (sources.empty()) {
      // This sentence goes to the log; the status shows SEARCH_MESSAGE instead.
      throw std::runtime_error("No job sources are enabled. Please enable at least one job source in Configuration.");
    }
    std::vector<std::string> names;
    for (const auto& source : sources) names.emplace_back(source.name);
    add_output(LineKind::INFO, "Searching " + join(names, ", ") + ".");

    std::map<std::string, std::exception_ptr> failures;
    std::vector<std::thread> scanners;
    for (const auto& source : sources) {
      const std::string description = "Searching " + std::string(source.name);
      const std::string module(source.scanner_module);
      // An exception leaving a thread would end the program, so each scanner stores its own here
      // under its module name. The map is a local that the threads refer to, so they must be
      // joined before it goes away.
      const auto record = [this, &failures, module](std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        failures[module] = failure;
      };
      try {
        scanners.emplace_back([this, description, module, record] {
          try {
            run_command(description, module);
          } catch (...) {
            record(std::current_exception());
          }
        });
      } catch (...) {
        // A thread that cannot be started counts as that source's failure. Letting the exception
        // out would destroy the scanners already running while they are still joinable.
        record(std::current_exception());
      }
    }
    for (auto& scanner : scanners) scanner.join();

    for (const auto& source : sources) {
      std::exception_ptr failure;
      bool stop_requested = false;
      {
        std::lock_guard lock(mutex_);
        auto it = failures.find(std::string(source.scanner_module));
        if (it != failures.end()) failure = it->second;
        stop_requested = stop_requested_;
      }
      if (!failure) continue;
      // Rethrowing skips the evaluation and leaves the outer catch to choose the final status. Any
      // other failure, such as a worker's exit code of 1, costs just that source.
      if (stop_requested || is_error_kind<InternetConnectionError>(failure)) std::rethrow_exception(failure);
      search_log().exception(std::string(source.name) + " scan failed: " + exception_message(failure), failure);
      add_output(LineKind::ERROR, "We couldn't search " + std::string(source.name) + ". We skipped it and continued.");
    }

    add_output(LineKind::INFO, "Beginning evaluation.");
    bool configured = false;
    {
      std::lock_guard lock(mutex_);
      configured = run_ai_configured_;
    }
    std::vector<std::string> failed;
    if (configured) {
      // Preferences are learned after the evaluation, and also when the evaluation failed.
      const std::pair<const char*, const char*> stages[] = {{"Evaluating jobs", "evaluate_pending"},
                                                            {"Learning preferences", "learn_preferences"}};
      for (const auto& [description, module] : stages) {
        try {
          run_command(description, module);
        } catch (...) {
          const auto failure = std::current_exception();
          const bool stop_requested = stop_was_requested();
          if (stop_requested || is_error_kind<InternetConnectionError>(failure)) throw;
          evaluation_log().exception(std::string(description) + " failed: " + exception_message(failure), failure);
          add_output(LineKind::ERROR, std::string(description) + " failed. We skipped it and continued.");
          failed.emplace_back(description);
        }
      }
    } else {
      add_output(LineKind::INFO, "AI evaluation is not configured, so job evaluation was skipped.");
      add_output(LineKind::INFO, "AI evaluation is not configured, so preference learning was skipped.");
    }
    // Thrown only after both stages had their turn. It keeps the search from being recorded as
    // completed, and its type selects EVALUATION_MESSAGE below.
    if (!failed.empty()) throw EvaluationError("Evaluation failed in: " + join(failed, ", "));

    const bool stopped = stop_was_requested();
    // Recorded before "complete" is shown, so a failure to record never
    // shows as a completed run first.
    if (!stopped) record_completed_search();
    std::lock_guard lock(mutex_);
    status_ = stopped ? "stopped" : "complete";
    current_step_.reset();
  } catch (...) {
    const auto failure = std::current_exception();
    const bool evaluation = is_error_kind<EvaluationError>(failure);
    const bool stopped = stop_was_requested();
    if (stopped) {
      log_stop(search_log(), STOPPED_MESSAGE, failure);
    } else if (evaluation) {
      evaluation_log().exception("Evaluation failed: " + exception_message(failure), failure);
    } else {
      search_log().exception("Job search failed: " + exception_message(failure), failure);
    }
    std::lock_guard lock(mutex_);
    // The flag is read again under the lock that writes status_, so a stop that arrived during the
    // logging still shows as stopped and not as failed.
    if (stop_requested_) {
      status_ = "stopped";
      error_.reset();
      add_output_locked(LineKind::INFO, "Job search stopped.");
    } else {
      status_ = "failed";
      // A lost connection comes first, as it explains the failure best. The user sees one of these
      // fixed sentences; the exception's own text goes to the log.
      error_ = is_error_kind<InternetConnectionError>(failure) ? INTERNET_MESSAGE
               : evaluation                                    ? EVALUATION_MESSAGE
                                                               : SEARCH_MESSAGE;
      add_output_locked(LineKind::ERROR, *error_);
    }
    current_step_.reset();
  }
  finish_run();
}

// Runs the same module as the first evaluation stage of a search, without scanning, learning
// preferences or recording a completed search.
void JobSearchRunner::reevaluation_run() {
  try {
    bool configured = false;
    {
      std::lock_guard lock(mutex_);
      configured = run_ai_configured_;
    }
    if (!configured) {
      std::lock_guard lock(mutex_);
      add_output_locked(LineKind::INFO, "AI evaluation is not configured, so job re-evaluation was skipped.");
      // Having no provider is no failure: the run ends as complete, with a line that says what was
      // skipped.
      status_ = stop_requested_ ? "stopped" : "complete";
      current_step_.reset();
    } else {
      run_command("Reevaluating jobs", "evaluate_pending");
      std::lock_guard lock(mutex_);
      status_ = stop_requested_ ? "stopped" : "complete";
      current_step_.reset();
    }
  } catch (...) {
    const auto failure = std::current_exception();
    const bool stopped = stop_was_requested();
    if (stopped) {
      log_stop(evaluation_log(), "Job re-evaluation stopped.", failure);
    } else {
      evaluation_log().exception("Job re-evaluation failed: " + exception_message(failure), failure);
    }
    std::lock_guard lock(mutex_);
    if (stop_requested_) {
      status_ = "stopped";
      error_.reset();
      add_output_locked(LineKind::INFO, "Job re-evaluation stopped.");
    } else {
      status_ = "failed";
      error_ = is_error_kind<InternetConnectionError>(failure) ? INTERNET_MESSAGE : REEVALUATION_MESSAGE;
      add_output_locked(LineKind::ERROR, *error_);
    }
    current_step_.reset();
  }
  finish_run();
}

// Last step of both run bodies, called after status_ is final, so whoever sees running_ become
// false also finds the outcome.
void JobSearchRunner::finish_run() {
  std::error_code ec;
  // Removed while running_ is still true; later, it could delete a stop request meant for the next
  // run.
  fs::remove(stop_file(), ec);
  std::vector<std::thread> helpers;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    stop_requested_ = false;
    current_step_.reset();
    run_ai_provider_.reset();
    run_ai_configured_ = false;
    // Taken out under the lock, so helpers of a run that starts from here on are not joined by
    // this one. The join below may last until a monitor's connection probe ends.
    helpers.swap(helpers_);
  }
  run_ended_.notify_all();
  for (auto& helper : helpers) helper.join();
}

// Runs one worker to its end and blocks meanwhile. It returns normally on exit code 0 and throws
// on a stop, a lost connection or another code. Parallel calls need different modules, since
// processes_ holds one child per module.
void JobSearchRunner::run_command(const std::string& description, const std::string& module) {
  auto child = std::make_shared<Child>();
  child->description = description;
  child->module = module;
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that registers the child below, so a stop either finds the child
    // in processes_ or prevents its start.
    if (stop_requested_) throw std::runtime_error(STOPPED_MESSAGE);
    // Scanners run side by side, so none of them sets the step by itself; theirs comes from the
    // progress markers in read_output.
    if (module == "evaluate_pending" || module == "learn_preferences") {
      current_step_ = description;
      current_percent_.reset();
    }
    progress_.child_started(module, now());
    launcher::Command command;
    command.program = settings_.worker_program.empty() ? current_executable() : settings_.worker_program;
    command.args = {"--run-module", module};
    command.working_dir = paths().APP_ROOT;
    // The path is made absolute because the worker runs in APP_ROOT, where a relative one could
    // point elsewhere.
    command.environment = {{"APP_SCAN_STOP_FILE", fs::absolute(stop_file()).string()},
                           {"APP_RUN_AI_PROVIDER", run_ai_provider_.value_or("")},
                           {"APP_RUN_AI_CONFIGURED", run_ai_configured_ ? "1" : "0"}};
    // Registered only once it has been created: if this throws, processes_ has no entry to clean
    // up.
    child->process = std::make_unique<launcher::ChildProcess>(command, launcher::StreamMode::piped);
    processes_[module] = child;
    provider_stopped_early_[module] = false;
  }

  std::thread monitor;
  std::thread reader;
  try {
    // Captures values and not the runner, because this thread can outlive run_command by way of
    // helpers_. An empty list of addresses turns the connection checks off.
    monitor = std::thread([child, urls = settings_.network_check_urls.value_or(network_check_urls()),
                           timeout = settings_.probe_timeout, interval = settings_.network_check_interval,
                           poll = settings_.monitor_poll] {
      auto next_check = std::chrono::steady_clock::now();
      for (;;) {
        if (std::chrono::steady_clock::now() >= next_check) {
          next_check = std::chrono::steady_clock::now() + interval;
          if (!urls.empty() && !has_internet_connection(urls, timeout)) {
            child->connection_lost = true;
            try {
              child->process->terminate();
            } catch (const std::exception& e) {
              search_log().error(std::string("Could not terminate process after internet loss: ") + e.what());
            }
            break;
          }
        }
        // Sleeps until the poll time or the next check, whichever is nearer: with a poll of 500 ms
        // and a check due in 200 ms it waits 201 ms. The extra millisecond makes up for the cast
        // rounding down, which would turn the last fraction into a busy loop.
        if (child->wait_exit_for(std::min(poll, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    next_check - std::chrono::steady_clock::now() + 1ms)))) {
          break;
        }
      }
      child->mark(&Child::monitor_done);
    });
    reader = std::thread([this, child] {
      read_output(child);
      child->mark(&Child::reader_done);
    });
  } catch (...) {
    // No thread to watch the child: end it rather than leave it unwatched.
    child->process->kill();
    child->process->wait();
    // Lets the monitor leave its wait, so the join below can finish. The reader is created last,
    // so the monitor is the one thread that can be running here.
    child->mark(&Child::exited);
    if (monitor.joinable()) monitor.join();
    std::lock_guard lock(mutex_);
    processes_.erase(module);
    throw;
  }

  // An ending without an exit code counts as a failure.
  const int code = child->process->wait().value_or(1);
  const std::optional<int> signal = child->process->exit_signal();
  // The order matters: the exit wakes the monitor and grace threads, then the reader gets up to
  // two seconds to drain the pipe before it is told to quit. It is joined before the results are
  // read, because markers may stand in the last lines.
  child->mark(&Child::exited);
  child->wait_for_flag(&Child::reader_done, 2s);
  child->stop_reading = true;
  reader.join();
  const bool monitor_ended = child->wait_for_flag(&Child::monitor_done, 1s);

  bool stopped = false;
  bool gave_up = false;
  std::optional<ScanCounts> counts;
  {
    std::lock_guard lock(mutex_);
    if (monitor_ended) {
      // Does not block for long under the lock: the monitor has already set its flag and never
      // takes mutex_.
      monitor.join();
    } else {
      helpers_.push_back(std::move(monitor));  // still probing; joined when the run ends
    }
    processes_.erase(module);
    stopped = stop_requested_;
    gave_up = provider_stopped_early_[module];
    if (const auto found = scan_counts_.find(module); found != scan_counts_.end()) counts = found->second;
  }
  // The causes are tested before the exit code, since a worker terminated for either of them may
  // also end with a code other than 0.
  if (child->connection_lost) throw InternetConnectionError(INTERNET_MESSAGE);
  if (stopped) throw std::runtime_error(STOPPED_MESSAGE);
  if (code != 0) {
    throw std::runtime_error(description + " could not be completed (" + exit_detail(code, signal) +
                             "). Please try again.");
  }
  // read_output has already added a line saying that the provider stopped, so none about
  // completion follows.
  if (gave_up) return;
  // A scanner that reported its counts gets them on its line.
  const SourceDefinition* source = counts ? find_source(counts->source) : nullptr;
  if (source) {
    add_output(LineKind::DONE, std::string(source->name) + ": " + scan_counts_text(*counts));
  } else {
    add_output(LineKind::DONE, description + " completed.");
  }
}

// Runs on the reader thread, cuts the output into lines and acts on the markers among them; other
// lines are dropped.
void JobSearchRunner::read_output(const std::shared_ptr<Child>& child) {
  // Carries an unfinished line over to the next read: after "ab" and then "c\nd", the line "abc"
  // is handled and "d" stays here.
  std::string pending;
  bool skipping = false;  // inside an over-long line
  const auto handle_line = [&](std::string_view raw) {
    const std::string_view line = strip_trailing_whitespace(raw);
    if (auto source = parse_provider_stopped_marker(line)) {
      std::lock_guard lock(mutex_);
      provider_stopped_early_[child->module] = true;
      add_output_locked(LineKind::INFO, capitalize_source_token(*source) +
                                            " stopped processing for this search. Please try again later.");
      return;
    }
    if (auto counts = parse_scan_counts_marker(line)) {
      std::lock_guard lock(mutex_);
      scan_counts_[child->module] = std::move(*counts);
      return;
    }
    const auto marker = parse_progress_marker(line);
    if (!marker) return;
    // Taken before the lock, so that waiting for it does not shift the time given to the progress.
    const auto at = now();
    std::lock_guard lock(mutex_);
    if (auto step = progress_.apply(child->module, *marker, at)) {
      // Step and percentage change under one lock, so a status never pairs a new step with the old
      // percentage.
      current_step_ = std::move(*step);
      current_percent_ = progress_.percent();
    }
  };

  char buffer[8192];
  while (!child->stop_reading) {
    // The timeout lets the loop look at stop_reading while the worker is silent; no bytes means an
    // empty chunk, and the inner loop is skipped.
    const auto got = child->process->read_output(buffer, sizeof buffer, 100ms);
    if (got.end) break;
    std::string_view chunk(buffer, got.bytes);
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (!skipping) {
        // With 65,000 bytes pending, a piece of 600 makes 65,600, so the line is dropped and the
        // rest skipped up to its newline. A line of exactly 65,536 bytes is kept.
        if (pending.size() + piece.size() > MAX_LINE_BYTES) {
          pending.clear();
          skipping = true;
        } else {
          pending.append(piece);
        }
      }
      if (newline == std::string_view::npos) break;
      if (!skipping) handle_line(pending);
      pending.clear();
      skipping = false;
      chunk.remove_prefix(newline + 1);
    }
  }
  // The last line may end without a newline and still counts.
  if (!skipping && !pending.empty()) handle_line(pending);
}

}  // namespace bw
