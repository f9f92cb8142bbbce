// The real launcher in a temporary tree laid out like a development build:
// <tree>/build/bin/{Brindlewick, BrindlewickServer}, <tree>/App, <tree>/Data.
// The browser is a script that records the URL it is given.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "foundation/json_text.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// A listening socket that makes a port busy for as long as it lives.
class PortHolder {
 public:
  // Throws nothing on failure. If the port can't be taken, the descriptor is reset to -1 and
  // held() says so.
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // As the server binds: earlier tests' closed connections (TIME_WAIT) must
    // not keep the holder from taking the port.
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening matters as much as binding: on Linux, two sockets with SO_REUSEADDR can bind the
    // same port as long as neither listens. Connections are never accepted.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A missing file reads as empty, so the log and the browser's record can be polled before they
// exist.
std::string read_or_empty(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec) ? read_file(file) : std::string();
}

// Splits at line feeds. Empty lines in the middle are kept, and so is a last line without a line
// feed: "a\n\nb" gives three lines, "a\n" gives one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Gives each test its own tree with copies of the programs. A running server is recognised by the
// path of its executable, so servers from other trees are neither counted nor killed.
class LauncherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved because /proc reports resolved paths. Otherwise
    // servers_of_tree() would find nothing.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(bin());
    fs::copy_file(test::build_bin_dir() / "Brindlewick", bin() / "Brindlewick");
    std::error_code ec;
    if (fs::exists(test::build_bin_dir() / "BrindlewickServer", ec)) {
      fs::copy_file(test::build_bin_dir() / "BrindlewickServer", server());
    }
    fs::copy(test::source_app_dir(), root_ / "App", fs::copy_options::recursive);
    fs::remove(root_ / "App" / "config" / "endpoints.json", ec);
    // Appends one line per call, so the number of lines tells how often the browser was opened.
    write_file(root_ / "browser.sh", "#!/bin/sh\necho \"$1\" >> '" + (root_ / "browser.txt").string() + "'\n");
    fs::permissions(root_ / "browser.sh", fs::perms::owner_all);
  }
  // Also runs after a test has stopped at a failed ASSERT before its own shut_down, and before the
  // tree is deleted.
  void TearDown() override {
    // Servers are detached from the launcher; end every one of this tree.
    for (pid_t pid : servers_of_tree()) ::kill(pid, SIGKILL);
  }

  fs::path bin() const { return root_ / "build" / "bin"; }
  fs::path server() const { return bin() / "BrindlewickServer"; }
  fs::path data() const { return root_ / "Data"; }
  fs::path profile() const { return data() / "config" / "profile.json"; }
  fs::path app_log() const { return data() / "logs" / "app.log"; }
  // Looks in the build folder, not in the tree, where tests remove or replace the server.
  bool have_real_server() const { return fs::exists(test::build_bin_dir() / "BrindlewickServer"); }

  // Writes the whole profile anew, with the port as its only member.
  void save_port(int port) { write_file(profile(), "{\"app_port\": " + std::to_string(port) + "}\n"); }
  std::optional<int> saved_port() const {
    // The last argument turns parse exceptions off. Missing or malformed text gives a discarded
    // value, which isn't an object and so leads to no port.
    const json doc = json::parse(read_or_empty(profile()), nullptr, false);
    if (!doc.is_object() || !doc.contains("app_port") || !doc["app_port"].is_number_integer()) return std::nullopt;
    return doc["app_port"].get<int>();
  }
  std::vector<std::string> browser_urls() const { return lines_of(read_or_empty(root_ / "browser.txt")); }
  bool logged(const std::string& line) const { return read_or_empty(app_log()).find(line) != std::string::npos; }

  // Replaces the server by a shell script.
  void use_standin_server(const std::string& body) {
    std::error_code ec;
    fs::remove(server(), ec);
    // A script runs as its interpreter, so servers_of_tree() doesn't see it and can't end it. The
    // body must come to an end by itself.
    write_file(server(), "#!/bin/sh\n" + body);
    fs::permissions(server(), fs::perms::owner_all);
  }

  test::Process::Options options(std::vector<std::string> args = {}) const {
    test::Process::Options o;
    o.args = std::move(args);
    o.env = {{"BROWSER", (root_ / "browser.sh").string()}};
    // Without a desktop session xdg-open hands the URL to $BROWSER.
    o.unset_env = {"DISPLAY",          "WAYLAND_DISPLAY",          "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                   "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"};
    o.working_dir = root_;
    return o;
  }
  test::RunResult launch(std::vector<std::string> args = {}) {
    // The limit leaves room for the launcher's own thirty-second wait for readiness.
    return test::run_process(bin() / "Brindlewick", options(std::move(args)), 90s);
  }
  bool wait_for_browser(std::size_t count) {
    // The launcher may have ended before the script has written its line, so the record is polled
    // rather than read once.
    return test::wait_for([&] { return browser_urls().size() >= count; }, 10s);
  }

  // Goes through /proc and compares each process's executable with this tree's server. It depends
  // on the file staying in place while the server runs: after a deletion Linux marks the link's
  // target as deleted and it no longer matches.
  std::vector<pid_t> servers_of_tree() const {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      // Only entries made up entirely of digits are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
      // The link can't be read if the process has just ended or access to it is denied. Such
      // entries are passed over.
      if (!link_ec && exe == server()) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
  }

  // Asks the server to end and waits until none of this tree's servers is left. After ten seconds
  // the rest are killed, so the next step finds the tree without servers.
  void shut_down(int port) {
    test::http_post(port, "/shutdown", "");
    if (!test::wait_for([&] { return servers_of_tree().empty(); }, 10s)) {
      for (pid_t pid : servers_of_tree()) ::kill(pid, SIGKILL);
    }
  }

  // Shared by both variants of the lost port: the launcher must succeed, on a port other than the
  // lost one and the default that the caller holds.
  void expect_one_lost_start(int status, int lost, int chosen) {
    EXPECT_EQ(status, 0) << read_or_empty(app_log());
    EXPECT_TRUE(
        logged("[WARNING] Application port " + std::to_string(lost) + " could not be bound. Trying the next port."));
    EXPECT_NE(chosen, lost);
    EXPECT_NE(chosen, 43123);
    const std::string log = read_or_empty(app_log());
    std::size_t starts = 0;
    for (std::size_t at = log.find("Starting Brindlewick application on port "); at != std::string::npos;
         at = log.find("Starting Brindlewick application on port ", at + 1)) {
      ++starts;
    }
    EXPECT_EQ(starts, 2u) << "one start lost to the taken port, one that succeeded";
    // Guards the index below. A failed ASSERT leaves only this helper, and the calling test goes
    // on.
    ASSERT_TRUE(wait_for_browser(1));
    EXPECT_EQ(browser_urls()[0], "http://127.0.0.1:" + std::to_string(chosen));
  }

  test::TempDir dir_{"bw-launcher-"};
  fs::path root_;
};

TEST_F(LauncherProcess, MissingServerIsReportedOnStandardOutput) {
  std::error_code ec;
  fs::remove(server(), ec);
  // A normal start and a catalog update must report the missing server in the same way.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--update-company-catalog"}}) {
    // A free port, so that a normal start finds no running instance to reuse.
    save_port(test::free_port());
    const auto result = launch(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "ERROR: Packaged server executable not found: " + server().string() + "\n");
    EXPECT_TRUE(logged("[ERROR] Packaged server executable not found: " + server().string()));
  }
  EXPECT_TRUE(browser_urls().empty());
}

TEST_F(LauncherProcess, CatalogUpdatePassesOnTheServersStatusAndOutput) {
  // Writes to both streams and ends with an unusual status, so each of the three can be told apart
  // on its way through the launcher. The echoed arguments show that only the option was passed on.
  use_standin_server("echo \"update $*\"\necho \"to stderr\" >&2\nexit 7\n");
  const auto result = launch({"--update-company-catalog"});
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "update --update-company-catalog\n");
  EXPECT_EQ(result.err, "to stderr\n");
  EXPECT_TRUE(browser_urls().empty());
  // An update run leaves the port alone and creates no profile.
  EXPECT_FALSE(fs::exists(profile()));
}

TEST_F(LauncherProcess, CatalogUpdateWithTheRealServerEndsLikeTheServerItself) {
  if (!have_real_server()) GTEST_SKIP() << "BrindlewickServer is not built";
  // The server run directly sets the standard that the run through the launcher is measured
  // against.
  const auto direct = test::run_process(server(), options({"--update-company-catalog"}), 60s);
  std::error_code ec;
  // Removes what the direct run left, so both runs start from the same state and companies.json
  // below must come from the second one.
  fs::remove_all(data(), ec);
  const auto through_launcher = launch({"--update-company-catalog"});
  EXPECT_EQ(through_launcher.status, direct.status);
  EXPECT_EQ(through_launcher.out, direct.out);
  EXPECT_TRUE(fs::exists(data() / "data" / "companies.json"));
  EXPECT_TRUE(servers_of_tree().empty());
  EXPECT_TRUE(browser_urls().empty());
}

TEST_F(LauncherProcess, StartedServerIsDetachedWithNullStreamsInItsOwnFolder) {
  const int port = test::free_port();
  save_port(port);
  const fs::path report = root_ / "standin.txt";
  // The links of descriptors 0 to 2 are read before the block that writes the report. Inside it,
  // standard output is already redirected to descriptor 3, and fd1 would name the report file
  // instead of what the launcher handed over.
  use_standin_server("exec 3> '" + report.string() +
                     "'\nf0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); f2=$(readlink /proc/$$/fd/2)\n"
                     "{ echo \"args $*\"; echo \"cwd $(pwd)\"; echo \"sid $(ps -o sid= -p $$ | tr -d ' ')\";"
                     " echo \"pid $$\"; echo \"fd0 $f0\"; echo \"fd1 $f1\"; echo \"fd2 $f2\"; } >&3"
                     "\nexit 5\n");
  const auto result = launch();
  EXPECT_EQ(result.status, 5);
  const auto lines = lines_of(read_or_empty(report));
  // One line each for the arguments, folder, session and process, then three for the descriptors.
  // The count guards the indexes below.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "args --port " + std::to_string(port));
  EXPECT_EQ(lines[1], "cwd " + bin().string());
  // Cuts off "sid " and "pid ". A process whose session number equals its own number leads that
  // session.
  EXPECT_EQ(lines[2].substr(4), lines[3].substr(4)) << "the server leads its own session";
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(lines[4 + fd], "fd" + std::to_string(fd) + " /dev/null");
  EXPECT_TRUE(logged("[ERROR] Brindlewick application exited unexpectedly with return code 5."));
  EXPECT_TRUE(browser_urls().empty());
}

TEST_F(LauncherProcess, ServerEndingWithZeroBeforeReadinessGivesOne) {
  save_port(test::free_port());
  // Success from a server that was never ready is still a failure of the launch, and the log shows
  // the launcher's 1 rather than the server's 0.
  use_standin_server("exit 0\n");
  EXPECT_EQ(launch().status, 1);
  EXPECT_TRUE(logged("[ERROR] Brindlewick application exited unexpectedly with return code 1."));
}

// The same scenarios with the stand-in server (deterministic) and with the
// real BrindlewickServer (skipped until it is built).
class LauncherWithServer : public LauncherProcess, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    LauncherProcess::SetUp();
    std::error_code ec;
    if (GetParam() == "standin") {
      fs::remove(server(), ec);
      fs::copy_file(test::build_bin_dir() / "bw_launcher_standin_server", server());
    } else if (!have_real_server()) {
      // Skipping during SetUp keeps the test body from running.
      GTEST_SKIP() << "BrindlewickServer is not built";
    }
  }
  bool standin() const { return GetParam() == "standin"; }
};

TEST_P(LauncherWithServer, SecondStartReusesTheRunningServer) {
  const int port = test::free_port();
  save_port(port);
  const auto first = launch();
  ASSERT_EQ(first.status, 0) << read_or_empty(app_log());
  ASSERT_TRUE(wait_for_browser(1));
  EXPECT_EQ(browser_urls()[0], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(saved_port(), port);
  EXPECT_TRUE(test::wait_until_healthy(port, 5s));
  // The launcher has already ended here, so a server in this list has outlived it.
  const auto running = servers_of_tree();
  ASSERT_EQ(running.size(), 1u);
  // The server leads its own session, apart from the launcher's.
  EXPECT_EQ(getsid(running[0]), running[0]);

  const auto second = launch();
  EXPECT_EQ(second.status, 0);
  ASSERT_TRUE(wait_for_browser(2));
  EXPECT_EQ(browser_urls()[1], "http://127.0.0.1:" + std::to_string(port));
  // Compares process numbers, so replacing the server by a new one would fail as well.
  EXPECT_EQ(servers_of_tree(), running) << "the second start started nothing";
  EXPECT_TRUE(logged("[INFO] Brindlewick is already running on port " + std::to_string(port) +
                     ". Reusing the existing instance."));
  EXPECT_TRUE(logged("[INFO] Saved application port " + std::to_string(port) + " to profile."));
  shut_down(port);
}

TEST_P(LauncherWithServer, AnotherUsersServerOnTheSavedPortIsNeverReused) {
  // Only root can start a process under another user's number, which setpriv does here.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root to act as a second user";
  const int port = test::free_port();
  save_port(port);
  test::Process::Options theirs;
  theirs.args = {"--reuid=65534",  "--regid=65534",
                 "--clear-groups", (test::build_bin_dir() / "bw_launcher_standin_server").string(),
                 "--port",         std::to_string(port)};
  test::Process other_user("/usr/bin/setpriv", theirs);
  // The foreign server must answer as healthy first. Otherwise the test would show only that a
  // silent port is passed over.
  ASSERT_TRUE(test::wait_until_healthy(port, 5s)) << other_user.stderr_text();
  PortHolder default_port(43123);  // the test never lets a server take 43123 itself

  const auto result = launch();
  ASSERT_EQ(result.status, 0) << read_or_empty(app_log());
  const auto chosen = saved_port();
  ASSERT_TRUE(chosen);
  EXPECT_NE(*chosen, port);
  EXPECT_FALSE(logged("Reusing the existing instance."));
  // Healthy but owned by someone else, the port is treated like any busy one.
  EXPECT_TRUE(logged("[WARNING] Application port " + std::to_string(port) + " is unavailable."));
  ASSERT_TRUE(wait_for_browser(1));
  EXPECT_EQ(browser_urls()[0], "http://127.0.0.1:" + std::to_string(*chosen));
  EXPECT_EQ(servers_of_tree().size(), 1u);
  shut_down(*chosen);
  // The foreign server still holds the saved port and is out of reach of TearDown.
  test::http_post(port, "/shutdown", "");
  other_user.wait(5s);
}

TEST_P(LauncherWithServer, BusySavedPortMovesToTheNextCandidateAndSavesIt) {
  const int port = test::free_port();
  save_port(port);
  PortHolder busy(port);
  // If something else had taken the port, the reason for the move would no longer be known.
  ASSERT_TRUE(busy.held());
  PortHolder default_port(43123);  // the test never lets a server take 43123 itself
  const auto result = launch();
  ASSERT_EQ(result.status, 0) << read_or_empty(app_log());
  const auto chosen = saved_port();
  ASSERT_TRUE(chosen);
  EXPECT_NE(*chosen, port);
  // With 43123 held, the choice must come from the range 43124 to 43222.
  EXPECT_GT(*chosen, 43123);
  EXPECT_LE(*chosen, 43222);
  EXPECT_TRUE(logged("[WARNING] Application port " + std::to_string(port) + " is unavailable."));
  EXPECT_TRUE(logged("[INFO] Trying fallback application port " + std::to_string(*chosen) + "."));
  ASSERT_TRUE(wait_for_browser(1));
  EXPECT_EQ(browser_urls()[0], "http://127.0.0.1:" + std::to_string(*chosen));
  EXPECT_EQ(servers_of_tree().size(), 1u);

  // The next start finds the server on the saved port.
  EXPECT_EQ(launch().status, 0);
  EXPECT_EQ(servers_of_tree().size(), 1u);
  shut_down(*chosen);
}

TEST_P(LauncherWithServer, PortTakenBetweenProbeAndBindCostsOneStart) {
  // Whether it was held isn't checked: if another process already has 43123, the port is just as
  // busy.
  PortHolder default_port(43123);
  if (standin()) {
    // The stand-in plays a server that finds its port taken.
    const int port = test::free_port();
    save_port(port);
    auto o = options();
    o.env["BW_STANDIN_LOSE_PORT"] = std::to_string(port);
    const auto result = test::run_process(bin() / "Brindlewick", o, 90s);
    const auto chosen = saved_port();
    ASSERT_TRUE(chosen);
    expect_one_lost_start(result.status, port, *chosen);
    shut_down(*chosen);
    return;
  }
  // The port is taken the moment the launcher announces the start; the real
  // server then fails to bind it. Retried when the server wins the race.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = test::free_port();
    save_port(port);
    std::error_code ec;
    // Removes the lines of an earlier attempt, so the watcher and the count of starts see only
    // this one.
    fs::remove(app_log(), ec);
    std::atomic<bool> stop{false};
    std::optional<PortHolder> thief;
    // Watches the log while the launcher runs and takes the port as soon as the start is
    // announced. It ends on success or when told to stop.
    std::thread watcher([&] {
      const std::string line = "Starting Brindlewick application on port " + std::to_string(port) + ".";
      while (!stop) {
        if (read_or_empty(app_log()).find(line) != std::string::npos) {
          thief.emplace(port);
          return;
        }
        // A short pause, because the port must be taken before the new server gets to bind it.
        std::this_thread::sleep_for(200us);
      }
    });
    const auto result = launch();
    stop = true;
    // The watcher may still be filling in thief, so it is read only after the join, which also
    // makes a lock unnecessary.
    watcher.join();
    const auto chosen = saved_port();
    // Done before the checks, so neither another attempt nor a failed ASSERT leaves this server
    // running.
    if (chosen) shut_down(*chosen);
    // Either the announcement was never seen in time, or the port was already taken when the
    // watcher tried.
    if (!thief || !thief->held()) continue;  // the server bound first
    ASSERT_TRUE(chosen);
    expect_one_lost_start(result.status, port, *chosen);
    return;
  }
  // Losing the race says nothing about the launcher, so it doesn't count as a failure.
  GTEST_SKIP() << "the server bound its port before the test could take it, three times";
}

// A browser tab's kept-alive connection outlives the server it talked to; the
// port is then held only by closed connections, which the server's own bind
// ignores, so the next start must keep the port and leave the profile alone.
TEST_F(LauncherProcess, KeptAliveConnectionDoesNotMoveThePortAfterAShutdown) {
  if (!have_real_server()) GTEST_SKIP() << "BrindlewickServer is not built";
  PortHolder default_port(43123);  // a moved server must not take the shared default
  const struct {
    const char* name;
    bool client_closes_first;  // else the client keeps its end open through the restart
  } cases[] = {{"client closes after the server ended", true}, {"client still connected", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = test::free_port();
    save_port(port);
    ASSERT_EQ(launch().status, 0) << read_or_empty(app_log());
    ASSERT_EQ(saved_port(), port);
    const std::string profile_before = read_or_empty(profile());

    // A plain socket, so the test alone decides when the client's end is closed.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // HTTP/1.1 keeps the connection open unless one side asks otherwise, and this request doesn't.
    const std::string request = "GET /about HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    // The first bytes of the answer show that the server really accepted and served this
    // connection before it is shut down.
    ASSERT_GT(::recv(client, buffer, sizeof buffer, 0), 0);

    shut_down(port);
    ASSERT_TRUE(servers_of_tree().empty());
    if (c.client_closes_first) {
      // Limits each read to five seconds, so a connection that is never closed can't hang the
      // test.
      timeval timeout{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      // Reads the rest of the answer until the server's end is closed. Closing only then makes the
      // server the side that closed first, and on that side TCP keeps the finished connection for
      // a while.
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
    }

    std::error_code ec;
    // The first launch also logged that this port was ready. Without it, the checks below see only
    // the restart.
    fs::remove(app_log(), ec);
    const auto again = launch();
    // Closed only now, so that the connection was there during the whole restart.
    if (!c.client_closes_first) ::close(client);
    EXPECT_EQ(again.status, 0) << read_or_empty(app_log());
    EXPECT_FALSE(logged("is unavailable")) << read_or_empty(app_log());
    EXPECT_TRUE(logged("[INFO] Brindlewick application is ready on port " + std::to_string(port) + "."))
        << read_or_empty(app_log());
    EXPECT_EQ(saved_port(), port);
    // The complete text is compared, so rewriting the profile with the same port but a different
    // form would fail too.
    EXPECT_EQ(read_or_empty(profile()), profile_before);
    // If the launcher did move, the server is asked to end on the port it really uses.
    shut_down(saved_port().value_or(port));
  }
}

// At a terminal (a pseudo-terminal from script(1)) the launcher says where
// the program runs, and says so again when the browser could not be opened;
// with its output in a file it prints nothing.
TEST_F(LauncherProcess, TerminalIsToldWhereTheProgramRuns) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  std::error_code ec;
  fs::remove(server(), ec);
  fs::copy_file(test::build_bin_dir() / "bw_launcher_standin_server", server());
  const struct { bool browser_fails; } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser_fails ? "browser fails" : "browser opens");
    const int port = test::free_port();
    save_port(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    test::Process::Options o = options();
    if (c.browser_fails) {
      // Records nothing in browser.txt, which the count at the end of the test relies on.
      write_file(root_ / "failing-browser.sh", "#!/bin/sh\nexit 1\n");
      fs::permissions(root_ / "failing-browser.sh", fs::perms::owner_all);
      o.env["BROWSER"] = (root_ / "failing-browser.sh").string();
      // Nothing else that xdg-open might try instead.
      o.env["PATH"] = "/usr/bin:/bin";
    }
    // With -e, script passes on the status of the command given by -c, so the status checked below
    // is the launcher's. The transcript itself is thrown away.
    o.args = {"-qec", (bin() / "Brindlewick").string(), "/dev/null"};
    const auto result = test::run_process("/usr/bin/script", o, 90s);
    EXPECT_EQ(result.status, 0) << result.out << read_or_empty(app_log());
    // Searches rather than compares, because a terminal turns line ends into carriage return and
    // line feed.
    EXPECT_NE(result.out.find("Brindlewick is running at " + url), std::string::npos) << result.out;
    // The message must appear exactly when the browser fails, so its absence is checked in the
    // other round.
    EXPECT_EQ(result.out.find("Could not open a web browser. Open " + url + " in your browser.") != std::string::npos,
              c.browser_fails)
        << result.out;
    shut_down(port);
  }
  // Output to a file: nothing printed, the browser opened all the same.
  const int port = test::free_port();
  save_port(port);
  const auto quiet = launch();
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  // The second recorded address overall: the first came from the round with a working browser, and
  // the failing one wrote none.
  EXPECT_TRUE(wait_for_browser(2));
  shut_down(port);
}

// The generator uses the parameter as the end of the test's name, so a value may contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, LauncherWithServer, ::testing::Values("standin", "real"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace bw
