/*
 * Prepares an application folder, a user-data root and a database, then holds one JobSearchRunner
 * at a time and reads its results from status, files and database. Tests write scripts and source
 * settings first, call make_runner, start the runner and then wait. The waiting and output helpers
 * use runner_ unchecked, so make_runner must come before them.
 */
#include "runner_support.h"

#include <algorithm>
#include <fstream>

#include "foundation/paths.h"
#include "storage/database.h"
#include "support/process.h"

namespace bw::test {

namespace fs = std::filesystem;

// Connections are closed before the roots move, so that none opened under the former roots is
// reused. The roots must be set before paths() is used for the config folder and the database.
RunnerSandbox::RunnerSandbox(const fs::path& app_root, const fs::path& data_root) {
  if (app_root.empty()) {
    own_app_ = std::make_unique<TempDir>("bw-runner-app-");
    app_root_ = own_app_->path();
    fs::create_directories(app_root_ / "config");
    fs::copy_file(source_app_dir() / "config" / "sources.default.json", app_root_ / "config" / "sources.default.json");
  } else {
    app_root_ = app_root;
  }
  close_idle_database_connections();
  if (data_root.empty()) {
    reset_sandbox_roots(app_root_);
  } else {
    override_roots_for_tests(app_root_, data_root);
  }
  fs::create_directories(paths().DATA_CONFIG_DIR);
  setup_database();
  close_idle_database_connections();
}

// The runner goes first, so that connections it leaves idle are closed as well.
RunnerSandbox::~RunnerSandbox() {
  runner_.reset();
  close_idle_database_connections();
}

// Writes an explicit true or false for each listed source. A key outside this list is dropped
// silently.
void RunnerSandbox::enable_sources(const std::set<std::string>& keys) const {
  ordered_json settings = ordered_json::object();
  for (const char* key : {"ashby", "bamboohr", "greenhouse", "lever", "polymer", "rippling", "teamtailor", "workable",
                          "personio", "smartrecruiters", "workday"}) {
    settings[key] = keys.count(key) > 0;
  }
  write_file(paths().SOURCES_FILE, settings.dump(2) + "\n");
}

void RunnerSandbox::script(const std::string& module, const std::string& text) const {
  write_file(app_root_ / "scripts" / module, text);
}

void RunnerSandbox::touch(const std::string& relative) const { write_file(app_root_ / relative, "\n"); }

bool RunnerSandbox::exists(const std::string& relative) const { return fs::exists(app_root_ / relative); }

// A module that never ran its record command gives "", not an error.
std::string RunnerSandbox::record(const std::string& module) const {
  const fs::path file = app_root_ / "records" / module;
  return fs::exists(file) ? read_file(file) : "";
}

RunnerSettings RunnerSandbox::stand_in_settings() {
  RunnerSettings settings;
  settings.worker_program = BW_MARKER_WORKER;
  settings.grace_period = std::chrono::milliseconds(300);
  settings.monitor_poll = std::chrono::milliseconds(50);
  settings.network_check_urls = std::vector<std::string>{};
  settings.capture_ai_provider = [] { return std::pair<std::string, bool>{"openai", false}; };
  return settings;
}

// The new runner is built before the old one is destroyed, and references to the old one then
// dangle.
JobSearchRunner& RunnerSandbox::make_runner(RunnerSettings settings) {
  runner_ = std::make_unique<JobSearchRunner>(std::move(settings));
  return *runner_;
}

bool RunnerSandbox::wait_until_idle(std::chrono::milliseconds timeout) {
  return wait_for([&] { return !runner_->is_running(); }, timeout);
}

bool RunnerSandbox::wait_for_step(const std::string& prefix, std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        // The step may be something other than a string, such as null, and get<std::string> would
        // throw on that.
        const auto step = runner_->get_status()["current_step"];
        return step.is_string() && step.get<std::string>().starts_with(prefix);
      },
      timeout);
}

std::vector<std::string> RunnerSandbox::output() {
  return runner_->get_status()["output"].get<std::vector<std::string>>();
}

// Matches a whole line exactly, marker included.
bool RunnerSandbox::has_line(const std::string& line) {
  const auto lines = output();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string RunnerSandbox::last_completed_at() const {
  // Both a missing state row and an unset time end up as "".
  return with_unit_of_work([](UnitOfWork& uow) {
    auto state = get_search_state(uow);
    return state && state->last_completed_at ? to_db_datetime(*state->last_completed_at) : std::string();
  });
}

}  // namespace bw::test
