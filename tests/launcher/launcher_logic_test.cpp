// The launcher's decisions against a simulated system: ports, servers that
// become ready, fail, hang or lose their port, and a simulated clock.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::launcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A simulated server's life, with times counted from its start on the simulated clock. Tests fill
// it by position, as in {2600ms, std::nullopt, 0ms, false}, so the order of the fields matters.
struct ServerScript {
  std::optional<std::chrono::milliseconds> ready_after;  // never when empty
  std::optional<int> exit_status;                        // exits on its own with this
  // Has an effect only together with exit_status.
  std::chrono::milliseconds exit_after{0};
  // When set, terminate() leaves the server running and only kill() ends it.
  bool ignores_terminate = false;
};

// Declared ahead because FakeServer refers to the system whose clock it reads, while the system in
// turn holds the servers. The members that read the clock are therefore defined after FakeSystem.
struct FakeSystem;

struct FakeServer : ServerProcess {
  FakeSystem& system;
  ServerScript script;
  Clock::time_point started;
  // Empty while the server runs. The first ending to be recorded stays, whether it came from the
  // script, terminate() or kill().
  std::optional<int> status;
  // These record that the call was made, even when the server ignored it or had already ended.
  bool terminated = false, killed = false;
  FakeServer(FakeSystem& s, ServerScript sc, Clock::time_point t) : system(s), script(sc), started(t) {}
  std::optional<int> poll() override;
  std::optional<int> wait(std::chrono::milliseconds timeout) override;
  void terminate() override {
    terminated = true;
    if (!script.ignores_terminate && !status) status = 143;
  }
  void kill() override {
    killed = true;
    if (!status) status = 137;
  }
  bool answers();
};

// What the launcher holds; the simulated server itself outlives the attempt
// so tests can inspect it.
struct ServerHandle : ServerProcess {
  // Stays valid for the life of the FakeSystem: its list holds pointers, so a growing list doesn't
  // move the servers themselves.
  FakeServer& server;
  explicit ServerHandle(FakeServer& s) : server(s) {}
  std::optional<int> poll() override { return server.poll(); }
  std::optional<int> wait(std::chrono::milliseconds timeout) override { return server.wait(timeout); }
  void terminate() override { server.terminate(); }
  void kill() override { server.kill(); }
};

// Answers the launcher's questions from plain fields and records what it does. The defaults
// describe an untroubled start: port 43123 is free, its server is ready at once and the browser
// opens. A test sets only what differs, calls run_launcher and then reads the records.
struct FakeSystem : LauncherSystem {
  int configured = 43123;
  std::vector<int> candidates{43123, 43124, 43125};
  // The two sets are independent. A port in already_running answers as ready without any
  // FakeServer behind it, and isn't thereby busy.
  std::set<int> busy, already_running;
  std::map<int, ServerScript> scripts;  // by port; missing: ready at once
  // Each flag makes one call throw: server_command, start_server, save_selected_port and
  // run_attached, in this order.
  bool missing_executable = false, start_fails = false, save_fails = false, update_start_fails = false;
  int update_status = 0;
  bool terminal = false, browser_fails = false;

  // Moves only through sleep() and FakeServer::wait(), so elapsed times are exact and a
  // thirty-second timeout costs no real time.
  Clock::time_point clock{};
  std::vector<Command> started;
  // The latest server started on each port, owned by the list below. Indexing a port that was
  // never started gives a null pointer.
  std::map<int, FakeServer*> servers;
  std::vector<std::unique_ptr<FakeServer>> owned;
  std::vector<int> saved;
  std::vector<std::string> opened, printed;
  std::vector<Command> attached;

  int configured_port() override { return configured; }
  std::vector<int> port_candidates() override { return candidates; }
  bool port_is_available(int port) override { return !busy.count(port); }
  // An instance that was there beforehand wins. Otherwise the port is ready only if a server was
  // started on it and its script says it answers by now.
  bool server_is_ready(int port) override {
    if (already_running.count(port)) return true;
    auto it = servers.find(port);
    return it != servers.end() && it->second->answers();
  }
  // Without a port the arguments stay empty, so the update option that the catalog test expects
  // has to come from the launcher.
  Command server_command(std::optional<int> port) override {
    if (missing_executable) throw ServerNotFound("Packaged server executable not found: /pkg/server/BrindlewickServer");
    Command c{"/pkg/server/BrindlewickServer", {}, "/pkg/server"};
    if (port) c.args = {"--port", std::to_string(*port)};
    return c;
  }
  std::unique_ptr<ServerProcess> start_server(const Command& command) override {
    // Thrown before anything is recorded, so a failed start doesn't count in started.
    if (start_fails) throw std::runtime_error("Exec format error");
    started.push_back(command);
    // The port is read back from the command line {"--port", "43123"}, so a command without a
    // second argument throws here.
    const int port = std::stoi(command.args.at(1));
    // The count check keeps scripts[port] from inserting an empty script, which would mean a
    // server that never becomes ready instead of one that is ready at once.
    ServerScript script = scripts.count(port) ? scripts[port] : ServerScript{0ms, std::nullopt, 0ms, false};
    owned.push_back(std::make_unique<FakeServer>(*this, script, clock));
    servers[port] = owned.back().get();
    // The launcher owns only this handle. Dropping it neither stops nor destroys the simulated
    // server.
    return std::make_unique<ServerHandle>(*owned.back());
  }
  int run_attached(const Command& command) override {
    if (update_start_fails) throw std::runtime_error("Permission denied");
    attached.push_back(command);
    return update_status;
  }
  void save_selected_port(int port) override {
    if (save_fails) throw std::runtime_error("disk full");
    saved.push_back(port);
  }
  bool open_browser(const std::string& url) override {
    // Recorded before the outcome is given, so a failed attempt to open the browser shows up too.
    opened.push_back(url);
    return !browser_fails;
  }
  void print(const std::string& line) override { printed.push_back(line); }
  bool output_is_terminal() override { return terminal; }
  Clock::time_point now() override { return clock; }
  void sleep(std::chrono::milliseconds d) override { clock += d; }
};

std::optional<int> FakeServer::poll() {
  // A scripted exit takes effect when someone looks. With exit_after at 500ms, a look at 490ms
  // finds the server running and one at 500ms finds its status. A status that is already set isn't
  // overwritten.
  if (!status && script.exit_status && system.clock - started >= script.exit_after) status = script.exit_status;
  return status;
}
std::optional<int> FakeServer::wait(std::chrono::milliseconds timeout) {
  // Skips the whole timeout even if the script ends the server partway through. For a server that
  // has already ended no time passes.
  if (!poll()) system.clock += timeout;
  return poll();
}
// Polling first means that an ended server doesn't answer, even if its ready time has also come.
// The check that ready_after is set must stand before it is dereferenced.
bool FakeServer::answers() { return !poll() && script.ready_after && system.clock - started >= *script.ready_after; }

class LauncherLogic : public ::testing::Test {
 protected:
  void SetUp() override { log_ = std::make_unique<Logger>(dir_ / "app.log"); }
  // Uses the fixture's own system. Tests that loop over cases build a fresh one for each case,
  // because the records accumulate, but they share this log.
  int run(std::vector<std::string> args = {}) { return run_launcher(args, sys_, *log_, "Brindlewick"); }
  std::string log_text() const {
    std::error_code ec;
    return fs::exists(dir_ / "app.log", ec) ? test::read_file(dir_ / "app.log") : "";
  }
  // Looks for a substring in the whole log, so lines written by earlier runs of the same test
  // match as well.
  bool logged(const std::string& line) const { return log_text().find(line) != std::string::npos; }

  // Declared before log_ and so destroyed after it: the logger is gone before its directory is
  // removed.
  test::TempDir dir_;
  std::unique_ptr<Logger> log_;
  FakeSystem sys_;
};

TEST_F(LauncherLogic, ReadyServerOnTheSavedPortIsReused) {
  // A port outside the candidates list: the saved port is checked for a running instance in its
  // own right.
  sys_.configured = 43150;
  sys_.already_running = {43150};
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(sys_.started.empty());
  EXPECT_TRUE(sys_.saved.empty());
  EXPECT_EQ(sys_.opened, std::vector<std::string>{"http://127.0.0.1:43150"});
  EXPECT_TRUE(logged("[INFO] Brindlewick is already running on port 43150. Reusing the existing instance."));
}

TEST_F(LauncherLogic, BusyPortsAreSkippedWithoutStartingAServer) {
  sys_.busy = {43123};
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(sys_.started.size(), 1u);
  EXPECT_EQ(sys_.started[0].args, (std::vector<std::string>{"--port", "43124"}));
  EXPECT_EQ(sys_.started[0].working_dir, fs::path("/pkg/server"));
  EXPECT_EQ(sys_.saved, std::vector<int>{43124});
  EXPECT_EQ(sys_.opened, std::vector<std::string>{"http://127.0.0.1:43124"});
  for (const char* line :
       {"[INFO] Trying configured application port 43123.", "[WARNING] Application port 43123 is unavailable.",
        "[INFO] Trying fallback application port 43124.", "[INFO] Starting Brindlewick application on port 43124.",
        "[INFO] Brindlewick application is ready on port 43124.", "[INFO] Brindlewick launcher handoff complete."}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  // The launcher has returned and dropped its handle by now, yet the server must still be running.
  EXPECT_FALSE(sys_.servers[43124]->terminated);
}

TEST_F(LauncherLogic, PortLostAtBindCostsOneStartAndMovesOn) {
  // Ends with status 2 after 500ms without becoming ready. This status sends the launcher on to
  // the next port, while the statuses in the next test end the launch.
  sys_.scripts[43123] = {std::nullopt, 2, 500ms, false};
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(sys_.started.size(), 2u);
  EXPECT_EQ(sys_.saved, std::vector<int>{43124});
  EXPECT_TRUE(logged("[WARNING] Application port 43123 could not be bound. Trying the next port."));
  // The lost server ended by itself, so there was nothing to stop.
  EXPECT_FALSE(sys_.servers[43123]->terminated);
}

TEST_F(LauncherLogic, ServerEndingBeforeReadinessPassesOnItsStatus) {
  // Server status, then launcher status. Ending before readiness is a failure even with status 0,
  // so 0 becomes 1 and the others pass through unchanged.
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {3, 3}, {137, 137}};
  for (const auto& [server_status, launcher_status] : cases) {
    FakeSystem fresh;
    fresh.scripts[43123] = {std::nullopt, server_status, 1s, false};
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), launcher_status) << server_status;
    EXPECT_EQ(fresh.started.size(), 1u);
    EXPECT_TRUE(fresh.opened.empty());
    EXPECT_TRUE(fresh.saved.empty());
    EXPECT_TRUE(logged("[ERROR] Brindlewick application exited unexpectedly with return code " +
                       std::to_string(launcher_status) + "."));
  }
}

TEST_F(LauncherLogic, HangingServerIsStoppedAfterThirtySeconds) {
  for (bool stubborn : {false, true}) {
    FakeSystem fresh;
    // Neither becomes ready nor exits. The stubborn one also ignores terminate().
    fresh.scripts[43123] = {std::nullopt, std::nullopt, 0ms, stubborn};
    const auto begin = fresh.clock;
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), 1);
    EXPECT_EQ(fresh.started.size(), 1u) << "never tries another port after a timeout";
    FakeServer* server = fresh.servers[43123];
    EXPECT_TRUE(server->terminated);
    // Killing is the second resort, expected only for the server that ignored terminate().
    EXPECT_EQ(server->killed, stubborn);
    // A lower bound, because waiting for the server to stop may add simulated time to the thirty
    // seconds.
    EXPECT_GE(fresh.clock - begin, 30s);
    EXPECT_TRUE(logged("[ERROR] Brindlewick application did not become ready on port 43123 within 30 seconds."));
    EXPECT_TRUE(logged("[INFO] Stopping Brindlewick application process."));
  }
  EXPECT_TRUE(logged("[WARNING] Brindlewick application process did not terminate in time. Killing it."));
}

TEST_F(LauncherLogic, ReadinessIsPolledEveryQuarterSecond) {
  // The ten-millisecond polls end at 1 s. From there the polls fall at 1.25 s, 1.5 s and so on, so
  // 2.5 s is too early.
  sys_.scripts[43123] = {2600ms, std::nullopt, 0ms, false};
  const auto begin = sys_.clock;
  EXPECT_EQ(run(), 0);
  // Ready at 2.6 s, seen at the next poll (2.75 s).
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(sys_.clock - begin), 2750ms);
}

TEST_F(LauncherLogic, FailuresBeforeAnyServerRuns) {
  {
    FakeSystem fresh;
    fresh.missing_executable = true;
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), 1);
    // Printed although the simulated output isn't a terminal, unlike the address of a running
    // program.
    EXPECT_EQ(fresh.printed,
              std::vector<std::string>{"ERROR: Packaged server executable not found: /pkg/server/BrindlewickServer"});
    EXPECT_TRUE(fresh.started.empty());
  }
  {
    FakeSystem fresh;
    fresh.start_fails = true;
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), 1);
    EXPECT_TRUE(logged("[ERROR] Failed to start Brindlewick application on port 43123: Exec format error"));
  }
  {
    FakeSystem fresh;
    // With the whole candidate list busy, the launcher gives up without starting anything, and the
    // message counts the three ports.
    fresh.busy = {43123, 43124, 43125};
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), 1);
    EXPECT_TRUE(fresh.started.empty());
    EXPECT_TRUE(logged("[ERROR] Could not find an available Brindlewick port after checking 3 candidates."));
  }
}

TEST_F(LauncherLogic, FailedPortSaveEndsWithOneAndLeavesTheServerRunning) {
  // Saving comes after readiness and before the browser: the server is up and keeps running, but
  // no page is opened.
  sys_.save_fails = true;
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(sys_.servers[43123]->terminated);
  EXPECT_TRUE(sys_.opened.empty());
}

TEST_F(LauncherLogic, CatalogUpdatePassesOnTheServersStatus) {
  for (int status : {0, 1, 4}) {
    FakeSystem fresh;
    fresh.update_status = status;
    // The option is found behind an unknown argument, and only the option itself is passed on to
    // the server, without -x.
    EXPECT_EQ(run_launcher({"-x", "--update-company-catalog"}, fresh, *log_, "Brindlewick"), status);
    ASSERT_EQ(fresh.attached.size(), 1u);
    EXPECT_EQ(fresh.attached[0].args, std::vector<std::string>{"--update-company-catalog"});
    EXPECT_TRUE(fresh.opened.empty());
    EXPECT_TRUE(fresh.started.empty());
  }
  {
    FakeSystem fresh;
    fresh.missing_executable = true;
    EXPECT_EQ(run_launcher({"--update-company-catalog"}, fresh, *log_, "Brindlewick"), 1);
    EXPECT_EQ(fresh.printed,
              std::vector<std::string>{"ERROR: Packaged server executable not found: /pkg/server/BrindlewickServer"});
  }
  {
    FakeSystem fresh;
    fresh.update_start_fails = true;
    EXPECT_EQ(run_launcher({"--update-company-catalog"}, fresh, *log_, "Brindlewick"), 1);
    EXPECT_EQ(fresh.printed, std::vector<std::string>{"ERROR: Failed to update company catalog: Permission denied"});
    EXPECT_TRUE(logged("[ERROR] Failed to update company catalog: Permission denied"));
  }
}

TEST(HealthBody, OnlyAnOkMemberThatIsExactlyTrueCounts) {
  // The body must be a complete JSON object whose own ok member is the boolean true. The string
  // "true", the number 1, an object inside an array and the last case, which lacks its closing
  // brace, all fail.
  const std::pair<const char*, bool> cases[] = {
      {R"({"ok": true})", true},
      {R"({"ok": true, "status": "up"})", true},
      {R"({"ok": "true"})", false},
      {R"({"ok": 1})", false},
      {R"({"ok": false})", false},
      {R"({"ok": null})", false},
      {R"([{"ok": true}])", false},
      {"true", false},
      {"", false},
      {"<html>ok</html>", false},
      {R"({"status": "ok"})", false},
      {R"({"ok": true)", false},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(is_ready_body(body), expected) << body;
}

TEST(HealthCheck, NothingListeningIsNotReady) {
  // Real time and the real check, not the simulated ones: a closed port must be recognised without
  // a long wait.
  const auto start = Clock::now();
  EXPECT_FALSE(server_is_ready(test::free_port()));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(SaveSelectedPort, ChangesOnlyThePortAndLogsIt) {
  test::reset_sandbox_roots();
  // The old port is stored as a string and must be replaced by a number, while the other members
  // keep their values.
  test::write_file(paths().PROFILE_FILE, R"({"note": "kept", "app_port": "43150", "target_roles": ["Engineer"]})");
  test::TempDir dir;
  Logger log(dir / "app.log");
  save_selected_port(43131, log);
  const ordered_json profile = load_profile();
  EXPECT_EQ(profile["app_port"], 43131);
  EXPECT_EQ(profile["note"], "kept");
  EXPECT_EQ(profile["target_roles"], ordered_json::array({"Engineer"}));
  EXPECT_EQ(load_configured_app_port(), 43131);
  EXPECT_NE(test::read_file(dir / "app.log").find("[INFO] Saved application port 43131 to profile."),
            std::string::npos);
}

// No slash at the end. The line shown at a terminal has one, so the two forms differ.
TEST(AppUrl, IsTheLoopbackOriginWithoutPath) { EXPECT_EQ(app_url(43124), "http://127.0.0.1:43124"); }

TEST_F(LauncherLogic, ReadinessIsPolledEveryTenMillisecondsInTheFirstSecond) {
  // Ready time, then the poll that sees it. A server ready at 35ms is seen at 40ms. After the
  // first second the step is 250ms, so 1001ms is seen only at 1250ms. The first poll comes before
  // any waiting, hence 0ms for 0ms.
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
      {0ms, 0ms}, {35ms, 40ms}, {995ms, 1000ms}, {1001ms, 1250ms}, {1300ms, 1500ms}};
  for (const auto& [ready_after, seen_at] : cases) {
    FakeSystem fresh;
    fresh.scripts[43123] = {ready_after, std::nullopt, 0ms, false};
    const auto begin = fresh.clock;
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), 0);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(fresh.clock - begin), seen_at)
        << ready_after.count();
  }
}

TEST_F(LauncherLogic, ServerEndingInTheFirstSecondIsSeenAtOnce) {
  // The exit at 25ms falls between the polls at 20ms and 30ms, and the second of these reports it.
  sys_.scripts[43123] = {std::nullopt, 3, 25ms, false};
  const auto begin = sys_.clock;
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(sys_.clock - begin), 30ms);
}

// One combination of circumstances and the exact lines the launcher must then print.
struct TerminalCase {
  bool terminal;
  bool reuse;
  bool browser_fails;
  std::vector<std::string> printed;
};

TEST_F(LauncherLogic, TerminalIsToldWhereTheProgramRuns) {
  const std::string running = "Brindlewick is running at http://127.0.0.1:43123/";
  const std::string no_browser = "Could not open a web browser. Open http://127.0.0.1:43123/ in your browser.";
  // The address is shown only at a terminal, for a new and a reused server alike. The second line
  // is added when the browser fails, which still isn't an error: the launcher returns 0 in every
  // case.
  const TerminalCase cases[] = {
      {true, false, false, {running}},
      {true, true, false, {running}},
      {true, false, true, {running, no_browser}},
      {true, true, true, {running, no_browser}},
      {false, false, false, {}},
      {false, true, true, {}},
  };
  for (const TerminalCase& c : cases) {
    FakeSystem fresh;
    fresh.terminal = c.terminal;
    fresh.browser_fails = c.browser_fails;
    if (c.reuse) fresh.already_running = {43123};
    EXPECT_EQ(run_launcher({}, fresh, *log_, "Brindlewick"), 0);
    EXPECT_EQ(fresh.printed, c.printed) << c.terminal << c.reuse << c.browser_fails;
    EXPECT_EQ(fresh.opened, std::vector<std::string>{"http://127.0.0.1:43123"});
  }
}

}  // namespace
}  // namespace bw::launcher
