// A sandbox for whole runs: an application folder with the shipped source
// defaults and the stand-in worker's scripts, a user-data root with a
// database, and the runner under test.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/json_text.h"
#include "runner/job_search_runner.h"
#include "support/sandbox.h"

namespace bw::test {

class RunnerSandbox {
 public:
  // app_root: the application folder the runner starts children in (empty:
  // a temporary one); data_root: the user data (empty: a new sandbox root).
  explicit RunnerSandbox(const std::filesystem::path& app_root = {}, const std::filesystem::path& data_root = {});
  ~RunnerSandbox();

  const std::filesystem::path& app_root() const { return app_root_; }
  // Only these sources enabled.
  void enable_sources(const std::set<std::string>& keys) const;
  // The stand-in worker's script for a module.
  void script(const std::string& module, const std::string& text) const;
  void touch(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  std::string record(const std::string& module) const;

  // Settings for the stand-in worker: short grace, no probing, no AI.
  static RunnerSettings stand_in_settings();

  JobSearchRunner& make_runner(RunnerSettings settings);
  JobSearchRunner& runner() { return *runner_; }

  ordered_json status() { return runner_->get_status(); }
  // Waits until the run has ended (false after the timeout).
  bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_for_step(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<std::string> output();
  bool has_line(const std::string& line);

  // search_state.last_completed_at, or "" when none.
  std::string last_completed_at() const;

 private:
  std::unique_ptr<TempDir> own_app_;
  std::filesystem::path app_root_;
  std::unique_ptr<JobSearchRunner> runner_;
};

}  // namespace bw::test
