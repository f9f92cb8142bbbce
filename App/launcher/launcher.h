// The launcher: reuses a running server on the saved port or starts one on
// the first free candidate port, waits for its health check, remembers the
// port and opens the browser. With --update-company-catalog it runs the
// server's one-shot catalog update instead.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/child_process.h"

namespace bw {
class Logger;
}

namespace bw::launcher {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr std::chrono::milliseconds STARTUP_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds POLL_INTERVAL{250};
// A server usually answers within tens of milliseconds, so the first second
// after its start is polled more often.
inline constexpr std::chrono::milliseconds FAST_POLL_INTERVAL{10};
inline constexpr std::chrono::milliseconds FAST_POLL_PERIOD{1'000};
inline constexpr std::chrono::milliseconds HEALTH_CHECK_TIMEOUT{500};
inline constexpr std::chrono::milliseconds STOP_GRACE{5'000};
inline constexpr std::chrono::milliseconds BROWSER_CHECK_TIME{3'000};
inline constexpr const char* UPDATE_CATALOG_FLAG = "--update-company-catalog";

// "http://127.0.0.1:<port>", the address the browser is opened at.
std::string app_url(int port);

// True only for a JSON body whose "ok" member is exactly true.
bool is_ready_body(const std::string& body);

// GET /health on the port with a 0.5-second timeout; any failure is false.
bool server_is_ready(int port);

// The server missing from its expected place.
class ServerNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server executable with "--port <port>" when a port is given, run in the
// executable's folder. Throws ServerNotFound("Packaged server executable not
// found: <path>").
Command server_command(const std::filesystem::path& server_executable, std::optional<int> port);

// Loads the profile, sets app_port, saves it (under the profile's write lock)
// and logs "Saved application port <port> to profile.".
void save_selected_port(int port, Logger& log);

// A started server, as the launcher sees it.
class ServerProcess {
 public:
  virtual ~ServerProcess() = default;
  virtual std::optional<int> poll() = 0;
  virtual std::optional<int> wait(std::chrono::milliseconds timeout) = 0;
  virtual void terminate() = 0;
  virtual void kill() = 0;
};

// Everything the launcher does to the outside world, so tests can play it.
class LauncherSystem {
 public:
  virtual ~LauncherSystem() = default;
  virtual int configured_port() = 0;
  virtual std::vector<int> port_candidates() = 0;
  virtual bool port_is_available(int port) = 0;
  virtual bool server_is_ready(int port) = 0;
  virtual Command server_command(std::optional<int> port) = 0;                      // throws ServerNotFound
  virtual std::unique_ptr<ServerProcess> start_server(const Command& command) = 0;  // throws on failure
  virtual int run_attached(const Command& command) = 0;                             // throws when it cannot start
  virtual void save_selected_port(int port) = 0;
  virtual bool open_browser(const std::string& url) = 0;  // false when it could not be opened
  virtual void print(const std::string& line) = 0;        // one line on standard output
  virtual bool output_is_terminal() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Stops a server that never became ready: terminate, up to 5 seconds' grace,
// then kill.
void stop_process(ServerProcess& process, Logger& log, const std::string& app_name);

// The launcher's decisions; returns the exit status.
int run_launcher(const std::vector<std::string>& args, LauncherSystem& system, Logger& log,
                 const std::string& app_name);

// The real world: the profile's port, real sockets, processes and browser.
std::unique_ptr<LauncherSystem> make_system(Logger& log, const std::string& app_name);

// The program: app name, log maintenance, then run_launcher.
int launcher_main(int argc, char** argv);

}  // namespace bw::launcher
