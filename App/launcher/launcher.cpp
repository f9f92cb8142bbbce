/*
 * Decides whether to reuse a running server or start one, and sees the start through to an open
 * browser. launcher_main prepares the name, logger and system, and run_launcher picks the catalog
 * update or the normal start. The normal start asks the configured port for a ready server, then
 * goes through the candidate ports, starting a server on each free one and polling it until it is
 * ready, has ended or is out of time. These decisions reach processes, sockets, clock and browser
 * through LauncherSystem, which RealSystem implements with the free functions here and elsewhere.
 */
#include "launcher/launcher.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "foundation/exit_report.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "launcher/health_check.h"
#include "launcher/package_layout.h"
#include "launcher/port_owner.h"

namespace bw::launcher {

namespace fs = std::filesystem;

std::string app_url(int port) { return std::string("http://") + HOST + ":" + std::to_string(port); }

bool is_ready_body(const std::string& body) {
  // With exceptions off, malformed text gives a discarded value instead of throwing. The type is
  // tested before get<bool>, so {"ok": 1} and {"ok": "true"} count as not ready.
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto ok = parsed.find("ok");
  return ok != parsed.end() && ok->is_boolean() && ok->get<bool>();
}

// A fresh connection per check: a kept-alive one can wait out the server's
// delayed acknowledgement (tens of milliseconds) on every later request.
bool server_is_ready(int port) {
  const auto answer = loopback_get(port, "/health", HEALTH_CHECK_TIMEOUT);
  return answer && answer->status >= 200 && answer->status < 400 && is_ready_body(answer->body);
}

Command server_command(const fs::path& server_executable, std::optional<int> port) {
  std::error_code ec;
  // The error_code overload does not throw when the path cannot be examined; that case also ends
  // in ServerNotFound.
  if (!fs::is_regular_file(server_executable, ec)) {
    throw ServerNotFound("Packaged server executable not found: " + server_executable.string());
  }
  Command command;
  command.program = server_executable;
  // Without a port the argument list stays empty, and run_catalog_update appends its flag to it.
  if (port) command.args = {"--port", std::to_string(*port)};
  command.working_dir = server_executable.parent_path();
  return command;
}

void save_selected_port(int port, Logger& log) {
  // Sets this one key and leaves the others as loaded. If the update throws, the success line
  // below is not logged.
  update_profile([port](ordered_json& profile) { profile["app_port"] = port; });
  log.info("Saved application port " + std::to_string(port) + " to profile.");
}

void stop_process(ServerProcess& process, Logger& log, const std::string& app_name) {
  if (process.poll()) return;
  log.info("Stopping " + app_name + " application process.");
  process.terminate();
  if (process.wait(STOP_GRACE)) return;
  log.warning(app_name + " application process did not terminate in time. Killing it.");
  process.kill();
  // Gives the killed process time to end so that its status can be collected; the result is not
  // used, as nothing stronger is left to try.
  process.wait(STOP_GRACE);
}

namespace {

// On success returns the exit status of the attached server run, so the caller of the launcher
// sees that of the update. Failures before or during the start are logged, printed and become 1.
int run_catalog_update(LauncherSystem& system, Logger& log) {
  Command command;
  try {
    command = system.server_command(std::nullopt);
  } catch (const ServerNotFound& e) {
    log.error(e.what());
    system.print(std::string("ERROR: ") + e.what());
    return 1;
  }
  command.args.push_back(UPDATE_CATALOG_FLAG);
  try {
    return system.run_attached(command);
  } catch (const std::exception& e) {
    const std::string message = std::string("Failed to update company catalog: ") + e.what();
    log.error(message);
    system.print("ERROR: " + message);
    return 1;
  }
}

// Ends one port's attempt: a started server that is neither finished nor
// answering is stopped; a ready one is left running.
class AttemptGuard {
 public:
  // Keeps references only, so the system, server, logger and name must outlive the guard.
  AttemptGuard(LauncherSystem& system, ServerProcess& server, int port, Logger& log, const std::string& app_name)
      : system_(system), server_(server), port_(port), log_(log), app_name_(app_name) {}
  ~AttemptGuard() {
    try {
      // Covers every way out of an attempt, exceptions included. A server that has ended needs
      // nothing, and one that became ready just after the time-out is kept, although the launcher
      // still returns 1.
      if (!server_.poll() && !system_.server_is_ready(port_)) stop_process(server_, log_, app_name_);
    } catch (const std::exception& e) {
      // An exception leaving a destructor would end the program, so it is logged here instead.
      log_.exception("Could not stop " + app_name_ + " application process.", e);
    }
  }
  AttemptGuard(const AttemptGuard&) = delete;
  AttemptGuard& operator=(const AttemptGuard&) = delete;

 private:
  LauncherSystem& system_;
  ServerProcess& server_;
  int port_;
  Logger& log_;
  const std::string& app_name_;
};

// Tells the person at a terminal where the program runs; log lines stay as
// they are.
void open_app(LauncherSystem& system, const std::string& app_name, int port) {
  const std::string url = app_url(port);
  const bool terminal = system.output_is_terminal();
  if (terminal) system.print(app_name + " is running at " + url + "/");
  // The browser is opened with or without a terminal; only the message about a failure depends on
  // one.
  if (!system.open_browser(url) && terminal) {
    system.print("Could not open a web browser. Open " + url + "/ in your browser.");
  }
}

enum class Attempt { next_port, finished };

// One started server on one port; sets status when the launcher is done.
Attempt wait_for_server(LauncherSystem& system, ServerProcess& server, int port, Logger& log,
                        const std::string& app_name, int& status) {
  const std::string p = std::to_string(port);
  const auto started = system.now();
  while (system.now() - started < STARTUP_TIMEOUT) {
    // Readiness is asked of the port, not of this process, and before the exit check. If another
    // instance took the port first, its answer counts as success even though this child has ended.
    if (system.server_is_ready(port)) {
      log.info(app_name + " application is ready on port " + p + ".");
      try {
        // The port is saved before the browser opens. If saving fails, the launcher ends with 1
        // and opens no browser, but the guard leaves the ready server running.
        system.save_selected_port(port);
      } catch (const std::exception& e) {
        log.exception("Could not save application port " + p + " to profile.", e);
        status = 1;
        return Attempt::finished;
      }
      open_app(system, app_name, port);
      log.info(app_name + " launcher handoff complete.");
      status = 0;
      return Attempt::finished;
    }
    if (const auto exited = server.poll()) {
      // Ending before being ready is a failure even with status 0, so 0 becomes 1 and the launcher
      // does not report success.
      const int code = *exited == 0 ? 1 : *exited;
      // The port was free when tested but could not be bound by the server, so this is the one
      // exit that moves on to another candidate.
      if (code == PORT_UNAVAILABLE_EXIT_CODE) {
        log.warning("Application port " + p + " could not be bound. Trying the next port.");
        return Attempt::next_port;
      }
      log.error(app_name + " application exited unexpectedly with return code " + std::to_string(code) + ".");
      status = code;
      return Attempt::finished;
    }
    // For example, 400 ms after the start the next check follows in 10 ms; after 1200 ms it
    // follows in 250 ms.
    system.sleep(system.now() - started < FAST_POLL_PERIOD ? FAST_POLL_INTERVAL : POLL_INTERVAL);
  }
  log.error(app_name + " application did not become ready on port " + p + " within " +
            std::to_string(STARTUP_TIMEOUT.count() / 1000) + " seconds.");
  status = 1;
  return Attempt::finished;
}

int run_normal_start(LauncherSystem& system, Logger& log, const std::string& app_name) {
  const int configured = system.configured_port();
  // Comes before any candidate is tried, so a running instance is reused rather than joined by a
  // second one. The port is already the configured one, so nothing is saved.
  if (system.server_is_ready(configured)) {
    log.info(app_name + " is already running on port " + std::to_string(configured) +
             ". Reusing the existing instance.");
    open_app(system, app_name, configured);
    return 0;
  }
  int count = 0;
  for (int port : system.port_candidates()) {
    const std::string p = std::to_string(port);
    // Counts unavailable ports too, as the closing error reports how many were checked.
    ++count;
    log.info((count == 1 ? "Trying configured application port " : "Trying fallback application port ") + p + ".");
    if (!system.port_is_available(port)) {
      log.warning("Application port " + p + " is unavailable.");
      continue;
    }
    Command command;
    try {
      command = system.server_command(port);
    } catch (const ServerNotFound& e) {
      log.error(e.what());
      system.print(std::string("ERROR: ") + e.what());
      return 1;
    }
    log.info("Starting " + app_name + " application on port " + p + ".");
    std::unique_ptr<ServerProcess> server;
    try {
      server = system.start_server(command);
    } catch (const std::exception& e) {
      log.error("Failed to start " + app_name + " application on port " + p + ": " + e.what());
      // A failed start ends the whole launch; only an unavailable port leads to the next
      // candidate.
      return 1;
    }
    // Declared after server and therefore destroyed before it, so the process object still exists
    // when the guard stops it. Both go at the end of each pass, before the next port is tried.
    AttemptGuard guard(system, *server, port, log, app_name);
    int status = 1;
    if (wait_for_server(system, *server, port, log, app_name, status) == Attempt::finished) return status;
  }
  log.error("Could not find an available " + app_name + " port after checking " + std::to_string(count) +
            " candidates.");
  return 1;
}

// Destroying this object leaves the detached server running, since ChildProcess does not stop its
// child; that lets the server outlive the launcher, and stopping it is left to AttemptGuard.
class RealServer : public ServerProcess {
 public:
  explicit RealServer(const Command& command) : child_(command, StreamMode::detached) {}
  std::optional<int> poll() override { return child_.poll(); }
  std::optional<int> wait(std::chrono::milliseconds timeout) override { return child_.wait(timeout); }
  void terminate() override { child_.terminate(); }
  void kill() override { child_.kill(); }

 private:
  ChildProcess child_;
};

// Several members share a name with the free function they call. The bw:: and launcher::
// qualifiers are needed, because the unqualified name would find the member itself.
class RealSystem : public LauncherSystem {
 public:
  RealSystem(Logger& log, std::string app_name) : log_(log), app_name_(std::move(app_name)) {}
  int configured_port() override { return load_configured_app_port(); }
  std::vector<int> port_candidates() override { return app_port_candidates(); }
  bool port_is_available(int port) override { return bw::port_is_available(port); }
  // Another user's server is theirs, with their data: never reused.
  bool server_is_ready(int port) override {
    // The owner of the port is looked up only once the health check has passed.
    return launcher::server_is_ready(port) && !port_listener_is_other_user(port);
  }
  Command server_command(std::optional<int> port) override {
    return launcher::server_command(server_executable(app_name_), port);
  }
  std::unique_ptr<ServerProcess> start_server(const Command& command) override {
    return std::make_unique<RealServer>(command);
  }
  int run_attached(const Command& command) override {
    ChildProcess child(command, StreamMode::attached);
    // Without a timeout this blocks until the child ends; 1 stands in if no status is available.
    return child.wait().value_or(1);
  }
  void save_selected_port(int port) override { launcher::save_selected_port(port, log_); }
  // Only someone at a terminal can be told the browser failed, so only then
  // is the opener's outcome awaited.
  bool open_browser(const std::string& url) override {
    return open_in_browser(url, output_is_terminal() ? std::optional(BROWSER_CHECK_TIME) : std::nullopt);
  }
  void print(const std::string& line) override { std::cout << line << std::endl; }
  bool output_is_terminal() override { return stdout_is_terminal(); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  Logger& log_;
  std::string app_name_;
};

}  // namespace

// The update flag is recognised at any position and takes precedence over a normal start.
// Exceptions not handled further down are logged and printed here and give 1.
int run_launcher(const std::vector<std::string>& args, LauncherSystem& system, Logger& log,
                 const std::string& app_name) {
  try {
    if (std::find(args.begin(), args.end(), UPDATE_CATALOG_FLAG) != args.end()) {
      return run_catalog_update(system, log);
    }
    return run_normal_start(system, log, app_name);
  } catch (const std::exception& e) {
    log.exception(app_name + " launcher failed.", e);
    system.print(std::string("ERROR: ") + e.what());
    return 1;
  }
}

// The system keeps a reference to log, so the logger must outlive it.
std::unique_ptr<LauncherSystem> make_system(Logger& log, const std::string& app_name) {
  return std::make_unique<RealSystem>(log, app_name);
}

int launcher_main(int argc, char** argv) {
  // A browser opener or a server that goes away mid-write must not end the
  // launcher without a word.
  ignore_broken_pipes();
  std::string app_name;
  try {
    app_name = load_app_name();
  } catch (const std::exception& e) {
    // The logger is not set up yet at this point, so the error goes to standard output.
    std::cout << "ERROR: " << e.what() << std::endl;
    return 1;
  }
  try {
    maintain_logs();
  } catch (const std::exception&) {
    // A log folder that cannot be pruned must not keep the user from starting.
  }
  Logger& log = get_logger(LogChannel::APP);
  // Skips the program name; with argc 0 both ends of the range are equal and the list is empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto system = make_system(log, app_name);
  return run_launcher(args, *system, log, app_name);
}

}  // namespace bw::launcher
