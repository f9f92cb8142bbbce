#include "web/server.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>

#include "foundation/errors.h"
#include "foundation/exit_report.h"
#include "foundation/listen_socket.h"
#include "foundation/log.h"
#include "foundation/memory.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "storage/database.h"
#include "web/countries.h"
#include "web/form_answer.h"
#include "web/security_gate.h"
#include "web/startup.h"
#include "web/worker_modules.h"

namespace bw::web {

namespace {

constexpr const char* FORM_CONTENT_TYPE_HEADER = "X-Bw-Form-Content-Type";
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 1000;

// Gives the database page caches and the allocator's free memory back once
// every connection has ended and a second has passed without a new one: what
// a burst of requests allocated does not stay with the idle server.
class IdleMemoryTrimmer {
 public:
  IdleMemoryTrimmer() : thread_([this](std::stop_token stop) { run(stop); }) {}
  ~IdleMemoryTrimmer() {
    thread_.request_stop();
    changed_.notify_all();
  }
  void connection_started() {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  void connection_ended() {
    std::lock_guard lock(mutex_);
    if (--active_ == 0) {
      pending_ = true;
      changed_.notify_all();
    }
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      changed_.wait(lock, stop, [this] { return pending_ && active_ == 0; });
      if (stop.stop_requested()) return;
      pending_ = false;
      // A new connection within the quiet second postpones the trim.
      if (changed_.wait_for(lock, stop, QUIET, [this] { return active_ > 0; })) continue;
      if (stop.stop_requested()) return;
      lock.unlock();
      release_idle_database_memory();
      return_free_memory();
      lock.lock();
    }
  }

  static constexpr std::chrono::seconds QUIET{1};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int active_ = 0;
  bool pending_ = false;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

// One thread per connection, as the server's handlers expect (a slow request
// never holds up the others).
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(IdleMemoryTrimmer& trimmer) : trimmer_(trimmer) {}
  void enqueue(std::function<void()> fn) override {
    trimmer_.connection_started();
    auto task = [this, fn = std::move(fn)] {
      fn();
      trimmer_.connection_ended();
    };
    try {
      std::thread(task).detach();
    } catch (const std::system_error&) {
      task();  // out of threads: serve this one on the accepting thread
    }
  }
  void shutdown() override {}

 private:
  IdleMemoryTrimmer& trimmer_;
};

bool has_header(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (to_lower_ascii(key) == to_lower_ascii(name)) return true;
  }
  return false;
}

void apply(const Response& from, httplib::Response& to) {
  to.status = from.status;
  // No other site may frame the pages (a framed form posts with our own
  // Origin), and nothing but our own files runs in them: markup that slipped
  // into a job description still cannot execute.
  to.set_header("X-Frame-Options", "DENY");
  if (!has_header(from, "Content-Security-Policy")) to.set_header("Content-Security-Policy", content_security_policy());
  to.set_header("X-Content-Type-Options", "nosniff");
  // A link out of a page (a posting, a board) tells its site nothing about
  // this program.
  to.set_header("Referrer-Policy", "no-referrer");
  // Pages and answers hold the user's data: no copy stays in a browser
  // cache. Files that may be cached say so themselves.
  if (!has_header(from, "Cache-Control")) to.set_header("Cache-Control", "no-store");
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  if (from.status == 304) return;  // no body, and the cached copy keeps its type
  to.set_content(from.body, from.content_type);
}

Response unhandled_failure(std::exception_ptr failure) {
  get_logger(LogChannel::APP).exception("Unhandled exception while processing request.", failure);
  return Response::text(INTERNAL_ERROR_TEXT, 500);
}

void schedule_hard_exit() {
  // The answer leaves first; then the process ends at once, with no clean-up
  // that could hang on in-flight requests.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

std::optional<std::string> header_of(const httplib::Request& raw, const char* name) {
  if (!raw.has_header(name)) return std::nullopt;
  return raw.get_header_value(name);
}

}  // namespace

int get_server_port(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--port") continue;
    if (i + 1 >= args.size()) throw UserError("The --port argument requires a value.");
    const auto value = parse_int_strict(trim(args[i + 1]));
    if (!value) throw UserError("The --port argument must be an integer.");
    if (*value < 1024 || *value > 65535) throw UserError("The --port argument must be between 1024 and 65535.");
    return static_cast<int>(*value);
  }
  return APP_PORT;
}

Response dispatch_request(const Router& router, const httplib::Request& raw, AppContext& context) {
  if (router.counts_as_activity(raw.path)) context.activity.touch();
  const RouteMatch match = router.match(raw.method, raw.path);
  if (!match.route) {
    Response r = Response::status_only(match.status);
    if (match.status == 405) r.with_header("Allow", join(match.allowed, ", "));
    return r;
  }
  try {
    const Request request(raw, match.params);
    return match.route->handler(request, context);
  } catch (const UserError& error) {
    if (error.kind() == ErrorKind::internal) return unhandled_failure(std::current_exception());
    return Response::json_error(error.what(), refusal_status(error.kind()));
  } catch (...) {
    return unhandled_failure(std::current_exception());
  }
}

int serve_http(AppContext& context, const Router& router) {
  const int port = context.port;
  Logger& app = get_logger(LogChannel::APP);

  IdleMemoryTrimmer trimmer;  // outlives the server's connection threads only by _Exit
  httplib::Server server;
  server.new_task_queue = [&trimmer] { return new ThreadPerConnection(trimmer); };
  // The launcher probes ports with the same options (set_listen_socket_options).
  // Only the listening socket passes through here.
  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening](socket_t sock) {
    set_listen_socket_options(sock);
    listening = sock;
  });
  // A browser keeps a handful of connections; closing them every few
  // requests only makes clients reconnect under load.
  server.set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  // Larger bodies are drained and answered 413 before any handler runs.
  server.set_payload_max_length(MAX_REQUEST_BODY_BYTES);
  // Without it a browser reusing a connection waits on delayed ACKs for every
  // answer after the first.
  server.set_tcp_nodelay(true);

  server.set_pre_routing_handler([&](const httplib::Request& raw, httplib::Response& res) {
    const auto repeated =
        repeated_header_refusal([&](const std::string& name) { return raw.get_header_value_count(name); });
    if (repeated) {
      app.warning("Refused " + raw.method + " " + raw.path + ": " + *repeated);
      apply(Response::status_only(400), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    GateInput gate{raw.method, header_of(raw, "Host"), header_of(raw, "Origin"), header_of(raw, "Sec-Fetch-Site")};
    if (const auto reason = security_refusal(gate, port)) {
      app.warning("Refused " + raw.method + " " + raw.path + ": " + *reason);
      apply(Response::status_only(403), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    auto& headers = const_cast<httplib::Headers&>(raw.headers);
    // Compressing on loopback costs far more than it saves (the library's
    // brotli runs at its slowest quality).
    headers.erase("Accept-Encoding");
    // A request with neither length nor chunking has no body (the library
    // would refuse it with 400).
    if (!raw.has_header("Content-Length") && !raw.has_header("Transfer-Encoding")) {
      headers.emplace("Content-Length", "0");
    }
    // The library caps url-encoded forms far below our body limit; forms are
    // parsed by Request instead, so hide their type from the library.
    auto it = headers.find("Content-Type");
    if (it != headers.end() && to_lower_ascii(it->second).starts_with("application/x-www-form-urlencoded")) {
      std::string type = it->second;
      headers.erase(it);
      headers.emplace(FORM_CONTENT_TYPE_HEADER, type);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  const auto handle = [&](const httplib::Request& raw, httplib::Response& res) {
    apply(dispatch_request(router, raw, context), res);
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Patch(".*", handle);
  server.Delete(".*", handle);
  server.Options(".*", handle);

  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    apply(Response::status_only(res.status), res);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
    apply(unhandled_failure(failure), res);
  });

  const std::string app_name = context.templates.app_info().app_name;
  if (const int error = probe_listen(APP_HOST, port); error != 0) {
    app.error("Could not bind " + app_name + " to port " + std::to_string(port) + ": " + std::strerror(error));
    return error == EADDRINUSE || error == EACCES || error == EPERM ? PORT_UNAVAILABLE_EXIT_CODE : 1;
  }
  if (!server.bind_to_port(APP_HOST, port)) {
    // Free a moment ago: another process took it in between.
    app.error("Could not bind " + app_name + " to port " + std::to_string(port) + ": " + std::strerror(EADDRINUSE));
    return PORT_UNAVAILABLE_EXIT_CODE;
  }
  // The library listens with a backlog of 5, which many clients connecting
  // at once overflow (resets and second-long stalls); listening again on a
  // listening socket only changes its backlog.
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
  app.info("Serving on http://" + std::string(APP_HOST) + ":" + std::to_string(port));
  server.listen_after_bind();
  return 0;
}

int run_server_program(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // A client that closes its socket mid-answer must cost one failed write,
  // not the process.
  ignore_broken_pipes();

  // Start-up, the same for every mode.
  Logger& app = get_logger(LogChannel::APP);
  std::optional<ViewStateSigner> signer;
  std::optional<ActivityClock> activity;
  AppInfo info;
  try {
    country_catalog();
    signer.emplace();
    initialize_user_data();
    create_database_if_missing();
    activity.emplace();
    info = load_app_info(paths().APP_NAME_CONFIG_FILE);
  } catch (...) {
    app.exception("Start-up failed.", std::current_exception());
    std::cerr << exception_message(std::current_exception()) << "\n";
    return 1;
  }

  if (args.size() >= 2 && args[0] == "--run-module") {
    // Every marker line must reach the runner the moment it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::cout.setf(std::ios::unitbuf);
    return run_worker_module(args[1]);
  }

  for (const auto& arg : args) {
    if (arg != "--update-company-catalog") continue;
    try {
      return update_company_catalog();
    } catch (...) {
      app.exception("Company catalog update failed.", std::current_exception());
      std::cerr << exception_message(std::current_exception()) << "\n";
      return 1;
    }
  }

  int port = 0;
  std::optional<Router> router;
  try {
    restore_company_catalog_if_missing();
    check_applications_file();
    port = get_server_port(args);
    // A route table that breaks its own rules never serves.
    router.emplace(all_routes());
  } catch (const UserError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  } catch (...) {
    app.exception("Start-up failed.", std::current_exception());
    std::cerr << exception_message(std::current_exception()) << "\n";
    return 1;
  }

  report_unexpected_exits(app.file(), info.app_name + " server on port " + std::to_string(port));
  // Before any request thread: each further arena would keep its own freed memory.
  limit_allocator_arenas();

  // The server's one runner; it lives as long as the server serves (the
  // process ends by _Exit, so a search in progress is never waited for).
  JobSearchRunner runner;
  const Paths& where = paths();
  TemplateEnvironment templates(where.TEMPLATES_DIR, info);
  AppContext context{.port = port,
                     .runner = runner,
                     .activity = *activity,
                     .view_state = *signer,
                     .templates = templates,
                     .schedule_exit = schedule_hard_exit,
                     .profiles = ProfileStore{},
                     .paths = where,
                     .countries = country_catalog(),
                     .database = JobDatabase{}};

  IdleMonitor monitor(*activity, {.search_running = [&runner] { return runner.is_running(); },
                                  .request_shutdown = [port] { send_shutdown_request(port); }});
  monitor.start();
  const int status = serve_http(context, *router);
  monitor.stop();
  return status;
}

}  // namespace bw::web
