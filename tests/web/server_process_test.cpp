// The real BrindlewickServer of this build, run in a temporary tree.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>

#include "support/process.h"
#include "support/sandbox.h"
#include "web/idle_monitor.h"
#include "web/routes.h"

namespace bw::web {
namespace {

using namespace std::chrono_literals;
using test::AppTree;
using test::Process;

Process::Options with_args(std::vector<std::string> args) {
  Process::Options options;
  options.args = std::move(args);
  return options;
}

// Sends request text as written (repeated headers included) and gives the
// status of the answer, 0 when none came.
int raw_request_status(int port, const std::string& text) {
  // Written on a bare socket because the usual helper takes its headers as a map, which cannot
  // hold the same name twice.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // Ten seconds for each read. When they pass, recv fails, the loop below ends, and what has
  // arrived so far is judged.
  timeval timeout{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  // A partly sent request counts as a failure. The answer then stays empty and the result is 0.
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(sock, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    char buffer[4096];
    // Reads until the server closes the connection, so a request that asks for the connection to
    // be closed ends this loop without waiting for the timeout.
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(sock);
  // "HTTP/1.1 " is nine characters long and the status takes the next three, so at least twelve
  // are needed. "HTTP/1.1 403 Forbidden" gives 403.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

class ServerProcessTest : public ::testing::Test {
 protected:
  // One tree for the suite (copying the build's programs is the slow part);
  // every test starts with an empty data folder.
  static void SetUpTestSuite() { shared_tree_ = new AppTree(); }
  static void TearDownTestSuite() {
    delete shared_tree_;
    shared_tree_ = nullptr;
  }
  // Only the data folder is emptied. The program files of the tree are shared by all tests here,
  // so a test that edits one has to put it back itself.
  void SetUp() override { std::filesystem::remove_all(tree_.data_dir()); }

  std::unique_ptr<Process> start(std::vector<std::string> args) {
    return std::make_unique<Process>(tree_.server(), with_args(std::move(args)));
  }
  // Returns once the server answers its health check. A failure is noted with EXPECT because
  // ASSERT cannot be used in a function that returns a value; the server's error output goes into
  // the message.
  std::unique_ptr<Process> start_serving(int port) {
    auto server = start({"--port", std::to_string(port)});
    EXPECT_TRUE(test::wait_until_healthy(port)) << server->stderr_text();
    return server;
  }
  // An empty string stands for a log that does not exist yet, so a search in it fails with a
  // message and not with an error on opening the file.
  std::string app_log() const {
    const auto file = tree_.data_dir() / "logs" / "app.log";
    return std::filesystem::exists(file) ? test::read_file(file) : std::string();
  }
  static AppTree* shared_tree_;
  // Bound when the fixture is constructed. GoogleTest runs SetUpTestSuite before that, so the
  // pointer is already set.
  AppTree& tree_ = *shared_tree_;
};

AppTree* ServerProcessTest::shared_tree_ = nullptr;

TEST_F(ServerProcessTest, HealthAnswersAndShutdownEndsWithStatusZero) {
  const int port = test::free_port();
  auto server = start_serving(port);
  const auto health = test::http_get(port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok": true})");
  EXPECT_EQ(health.headers.at("Content-Type"), "application/json");
  // Start-up prepared the user-data area.
  EXPECT_TRUE(std::filesystem::exists(tree_.data_dir() / "config" / "profile.json"));

  const auto shutdown = test::http_post(port, "/shutdown", "");
  EXPECT_EQ(shutdown.status, 200);
  EXPECT_EQ(shutdown.body, R"({"ok": true})");
  // The answer to /shutdown arrives while the process is still alive, so the exit status has to be
  // waited for.
  EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(ServerProcessTest, TheIdleMonitorsRequestPassesTheGateAndEndsTheServer) {
  const int port = test::free_port();
  auto server = start_serving(port);
  const auto page = test::http_get(port, "/about", {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(page.headers.at("X-Frame-Options"), "DENY");
  // Pages leave uncompressed: on loopback compression only costs time.
  EXPECT_EQ(page.headers.count("Content-Encoding"), 0u);
  EXPECT_NE(page.body.find("About"), std::string::npos);
  // Calls the function that the idle monitor itself uses. If its request lacked something that the
  // checks on Host or origin demand, the server would refuse it and the wait below would fail.
  send_shutdown_request(port);
  EXPECT_EQ(server->wait(10s), 0);
  send_shutdown_request(port);  // nobody listens now: ignored
}

// Every file below root with its contents and modification time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> snapshot(
    const std::filesystem::path& root) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // SQLite's shared-memory index changes whenever a reader takes a read
    // mark, and the first reader opens an empty write-ahead log; neither holds
    // data. A log with content is compared like any file.
    const std::string name = entry.path().string();
    if (name.ends_with("-shm") || (name.ends_with("-wal") && entry.file_size() == 0)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Keyed by the path below root, such as config/profile.json, so names can be looked up
    // wherever the temporary tree lies.
    files[std::filesystem::relative(entry.path(), root).string()] = {text.str(), entry.last_write_time()};
  }
  return files;
}

// Compares all files of the data folder before and after asking for every page, by contents and by
// modification time. Reading a page must not create, delete or rewrite anything, and this includes
// a file saved again with the same contents.
TEST_F(ServerProcessTest, NoPageViewChangesAnythingOnDisk) {
  const int port = test::free_port();
  auto server = start_serving(port);
  // One path per GET route of the server.
  const std::map<std::string, std::string> paths_by_route = {
      {"/", "/"},
      {"/about", "/about"},
      {"/applications", "/applications"},
      {"/applications/export.csv", "/applications/export.csv"},
      {"/jobs/export.csv", "/jobs/export.csv"},
      {"/companies", "/companies"},
      {"/companies/csv-template", "/companies/csv-template"},
      {"/dashboard/on-hold-reasons", "/dashboard/on-hold-reasons"},
      {"/job/<int:job_id>", "/job/1"},
      {"/database", "/database"},
      {"/maintenance", "/maintenance"},
      {"/run", "/run"},
      {"/run-search/status", "/run-search/status"},
      {"/getting-started", "/getting-started"},
      {"/resources", "/resources"},
      {"/settings", "/settings"},
      {"/settings/ai/status/<provider>", "/settings/ai/status/openai"},
      {"/health", "/health"},
      {"/brindlewick-icon.ico", "/brindlewick-icon.ico"},
      {"/icons/<path:path>", "/icons/ui/check.png"},
      {"/static/<path:path>", "/static/brindlewick.css"},
  };
  // Ties the table above to the router: a new GET route without an entry fails here instead of
  // escaping the check. The key has to be the pattern as the route declares it, for example
  // /job/<int:job_id>.
  for (const auto& route : all_routes()) {
    if (route.method == "GET") {
      EXPECT_TRUE(paths_by_route.count(route.pattern)) << "no case for " << route.pattern;
    }
  }
  std::this_thread::sleep_for(200ms);  // start-up's own writes are done
  const auto before = snapshot(tree_.data_dir());
  // Guards against a snapshot that is empty or taken in the wrong place, with which the comparison
  // below would pass without comparing anything.
  ASSERT_TRUE(before.count("config/profile.json"));
  std::this_thread::sleep_for(20ms);  // a write now would show in the time stamps
  for (const auto& [route, path] : paths_by_route) {
    for (const char* method : {"GET", "HEAD"}) {
      const auto answer = test::http_request(port, method, path, {}, {}, {{"Accept", "text/html"}});
      // The status may well be 404, as for /job/1 with no stored job. What counts is that an
      // answer came and that the handler did not fail.
      EXPECT_NE(answer.status, 0) << method << " " << path;
      EXPECT_LT(answer.status, 500) << method << " " << path;
    }
  }
  const auto after = snapshot(tree_.data_dir());
  // The names of both snapshots together, so a file that appeared and one that vanished are each
  // looked at.
  std::set<std::string> names;
  for (const auto& [name, file] : before) names.insert(name);
  for (const auto& [name, file] : after) names.insert(name);
  for (const auto& name : names) {
    // ASSERT is needed here because the calls of at() below would throw for a name missing from
    // either side.
    ASSERT_TRUE(before.count(name)) << name << " appeared";
    ASSERT_TRUE(after.count(name)) << name << " vanished";
    EXPECT_EQ(before.at(name).first, after.at(name).first) << name << " changed";
    EXPECT_EQ(before.at(name).second, after.at(name).second) << name << " was written";
  }
}

// The visit is remembered by a cookie in the browser and not in the profile, which must read the
// same after it. This keeps a mere page view from writing to disk.
TEST_F(ServerProcessTest, TheFirstVisitGoesToGettingStartedOncePerBrowser) {
  const int port = test::free_port();
  auto server = start_serving(port);
  const std::string profile_before = test::read_file(tree_.data_dir() / "config" / "profile.json");
  const auto first = test::http_get(port, "/");
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.headers.at("Location"), "/getting-started");
  const std::string cookie = first.headers.at("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with(std::string(WELCOMED_COOKIE) + "=1;")) << cookie;
  EXPECT_NE(cookie.find("Max-Age="), std::string::npos) << cookie;
  // Sends back only the part before the first semicolon, as a browser does; Max-Age and the other
  // attributes are never returned to the server.
  const auto again = test::http_get(port, "/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(test::read_file(tree_.data_dir() / "config" / "profile.json"), profile_before);

  // Accepting the terms ends the welcome for any browser.
  EXPECT_EQ(test::http_post(port, "/getting-started/accept-terms", "accept_terms=on").status, 302);
  // This request carries no cookie, so only the accepted terms can explain the 200.
  EXPECT_EQ(test::http_get(port, "/").status, 200);
}

TEST_F(ServerProcessTest, SecondServerOnABusyPortExitsWithStatusTwo) {
  const int port = test::free_port();
  auto first = start_serving(port);
  // Uses start() and not start_serving(): a health check on this port would be answered by the
  // first server and would say nothing about the second.
  auto second = start({"--port", std::to_string(port)});
  EXPECT_EQ(second->wait(10s), 2);
  // The text after the colon comes from the system and is not compared.
  EXPECT_NE(app_log().find("Could not bind Brindlewick to port " + std::to_string(port) + ": "), std::string::npos)
      << app_log();
  EXPECT_EQ(test::http_get(port, "/health").status, 200);  // the first one is untouched
}

TEST_F(ServerProcessTest, BadPortArgumentsExitWithStatusOneAndTheMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--port", "80"}, "The --port argument must be between 1024 and 65535."},
      {{"--port"}, "The --port argument requires a value."},
      {{"--port", "http"}, "The --port argument must be an integer."},
  };
  for (const auto& c : cases) {
    // Waits for the program to end. A server that took one of these arguments would keep running
    // and fail the test only after 30 seconds.
    const auto result = test::run_process(tree_.server(), with_args(c.args), 30s);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST_F(ServerProcessTest, FirstPortArgumentWins) {
  const int first = test::free_port();
  // free_port() reports a port that is free at the moment and does not reserve it, so a second
  // call may give the same one.
  int second = test::free_port();
  while (second == first) second = test::free_port();
  auto server = start({"--port", std::to_string(first), "--port", std::to_string(second)});
  EXPECT_TRUE(test::wait_until_healthy(first));
  // Status 0 means that nobody answered: the second argument must be ignored and not open another
  // port.
  EXPECT_EQ(test::http_get(second, "/health").status, 0);
}

TEST_F(ServerProcessTest, ShellAnswersByTable) {
  const int port = test::free_port();
  auto server = start_serving(port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* method;
    const char* path;
    std::map<std::string, std::string> headers;
    int status;
    const char* body_part;  // nullptr: not checked
  };
  // A known path with the wrong method gives 405 and an unknown path 404. /job/abc does not fit
  // the integer pattern and so counts as unknown. The way out of the icon folder is closed both
  // for plain dots and for %2e%2e, which decodes to the same. Besides the loopback address,
  // localhost is accepted as Host, while a foreign Host, Origin or Sec-Fetch-Site gives 403.
  const Case cases[] = {
      {"GET", "/about", {}, 200, "About Brindlewick"},
      {"HEAD", "/about", {}, 200, nullptr},
      {"HEAD", "/health", {}, 200, nullptr},
      {"GET", "/no-such-page", {}, 404, nullptr},
      {"GET", "/job/abc", {}, 404, nullptr},
      {"POST", "/about", {}, 405, nullptr},
      {"PUT", "/health", {}, 405, nullptr},
      {"GET", "/shutdown", {}, 405, nullptr},
      {"GET", "/brindlewick-icon.ico", {}, 200, nullptr},
      {"GET", "/icons/ui/search.png", {}, 200, "PNG"},
      {"GET", "/icons/../config/app.default.json", {}, 404, nullptr},
      {"GET", "/icons/%2e%2e/config/app.default.json", {}, 404, nullptr},
      {"GET", "/static/brindlewick.css", {}, 200, ".site-header"},
      {"GET", "/health", {{"Host", "rebound.example:" + std::to_string(port)}}, 403, nullptr},
      {"GET", "/about", {{"Host", "localhost:" + std::to_string(port)}}, 200, nullptr},
      {"POST", "/shutdown", {{"Origin", "https://evil.example"}}, 403, nullptr},
      {"POST", "/shutdown", {{"Sec-Fetch-Site", "cross-site"}}, 403, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = test::http_request(port, c.method, c.path, "", "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (c.body_part) {
      EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.method << " " << c.path;
    }
  }
  const auto head = test::http_request(port, "HEAD", "/about");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(test::http_get(port, "/brindlewick-icon.ico").headers["Content-Type"], "image/x-icon");
  EXPECT_NE(app_log().find("Refused POST /shutdown: cross-site request"), std::string::npos) << app_log();
  EXPECT_NE(app_log().find("Refused GET /health: unexpected Host header"), std::string::npos) << app_log();

  // Refused cross-site posts left the server up; a plain one (or one from our
  // own pages) is obeyed.
  const auto own = test::http_post(port, "/shutdown", "", "application/x-www-form-urlencoded",
                                   {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(server->wait(10s), 0);
}

// Sorts the answers into two groups. Pages, data and errors are not to be stored at all, while
// static files may be kept but must be checked again by their tag before use. The headers for
// privacy and content rules are the same for both, refusals and missing pages included.
TEST_F(ServerProcessTest, EveryAnswerCarriesItsPrivacyAndCachingHeaders) {
  const int port = test::free_port();
  auto server = start_serving(port);
  struct Case {
    const char* method;
    const char* path;
    std::map<std::string, std::string> headers;
    int status;
    const char* cache_control;
    bool validator;  // an ETag to revalidate with
  };
  const std::map<std::string, std::string> foreign_origin{{"Origin", "https://evil.example"}};
  const Case cases[] = {
      {"GET", "/", {}, 302, "no-store", false},
      {"GET", "/getting-started", {}, 200, "no-store", false},
      {"GET", "/settings", {}, 200, "no-store", false},
      {"GET", "/companies", {}, 200, "no-store", false},
      {"GET", "/maintenance", {}, 200, "no-store", false},
      {"GET", "/run", {}, 200, "no-store", false},
      {"GET", "/job/1", {}, 404, "no-store", false},
      {"GET", "/dashboard/on-hold-reasons", {}, 200, "no-store", false},
      {"GET", "/settings/ai/status/openai", {}, 200, "no-store", false},
      {"GET", "/health", {}, 200, "no-store", false},
      {"GET", "/about", {}, 200, "no-store", false},
      {"GET", "/no-such-page", {}, 404, "no-store", false},
      {"POST", "/shutdown", foreign_origin, 403, "no-store", false},
      {"GET", "/static/app.js", {}, 200, "no-cache", true},
      {"GET", "/static/brindlewick.css", {}, 200, "no-cache", true},
      {"HEAD", "/static/job.js", {}, 200, "no-cache", true},
      {"GET", "/icons/ui/search.png", {}, 200, "no-cache", true},
      {"GET", "/brindlewick-icon.ico", {}, 200, "no-cache", true},
      {"GET", "/static/missing.js", {}, 404, "no-store", false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + c.path;
    auto r = test::http_request(port, c.method, c.path, "", "", c.headers);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.headers["Referrer-Policy"], "no-referrer") << what;
    EXPECT_EQ(r.headers["Cache-Control"], c.cache_control) << what;
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff") << what;
    EXPECT_NE(r.headers["Content-Security-Policy"].find("img-src 'self' data:;"), std::string::npos) << what;
    EXPECT_EQ(r.headers.count("ETag"), c.validator ? 1u : 0u) << what;
    // Answers that may not be stored have no tag, so there is nothing to ask again with.
    if (!c.validator) continue;
    // The same file asked again with its tag: 304, no body, the same tag.
    const std::string etag = r.headers["ETag"];
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << what << " " << etag;
    // Four ways of asking that all have to match: the tag itself, its weak form, a list with the
    // tag in second place, and the star for whatever is current. If-None-Match compares weakly, so
    // the W/ in front makes no difference.
    for (const std::string& condition : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
      auto again = test::http_request(port, c.method, c.path, "", "", {{"If-None-Match", condition}});
      EXPECT_EQ(again.status, 304) << what << " " << condition;
      EXPECT_TRUE(again.body.empty()) << what;
      EXPECT_EQ(again.headers["ETag"], etag) << what;
      EXPECT_EQ(again.headers["Cache-Control"], "no-cache") << what;
      EXPECT_EQ(again.headers["Referrer-Policy"], "no-referrer") << what;
    }
    // A tag that does not match must bring the full file, or a browser would keep an outdated
    // copy.
    const auto stale = test::http_request(port, c.method, c.path, "", "", {{"If-None-Match", "\"stale\""}});
    EXPECT_EQ(stale.status, 200) << what;
  }
  // An edited file gets a new tag.
  const auto before = test::http_get(port, "/static/run.css");
  const std::string original = tree_.read_file("App/web/static/run.css");
  // The file changes while the server is running, so both the tag and the contents have to be
  // taken from the file as it is now and not from start-up.
  tree_.write_file("App/web/static/run.css", original + "\n/* edited */\n");
  const auto after = test::http_get(port, "/static/run.css", {{"If-None-Match", before.headers.at("ETag")}});
  // Put back before the checks, because later tests share this tree.
  tree_.write_file("App/web/static/run.css", original);
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.headers.at("ETag"), before.headers.at("ETag"));
  EXPECT_NE(after.body.find("/* edited */"), std::string::npos);
}

TEST_F(ServerProcessTest, RequestsRepeatingHostOrOriginAreRefused) {
  const int port = test::free_port();
  auto server = start_serving(port);
  const std::string own = "127.0.0.1:" + std::to_string(port);
  // Asking for the connection to be closed lets raw_request_status finish as soon as the answer is
  // complete. The blank line that ends the headers is included, so this has to be the last piece
  // of each request.
  const std::string close = "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  // A repeat is refused with 400 even when both values are the same and acceptable, since it would
  // be unclear which one the checks went by. Header names are matched without regard to case, so
  // Host and host count as two of the same, and a read is refused just like a post.
  const Case cases[] = {
      {"one Host", "GET /health HTTP/1.1\r\nHost: " + own + "\r\n" + close, 200},
      {"own Host, then a foreign one", "GET /health HTTP/1.1\r\nHost: " + own + "\r\nHost: rebound.example\r\n" + close,
       400},
      {"the same Host twice", "GET /about HTTP/1.1\r\nHost: " + own + "\r\nhost: " + own + "\r\n" + close, 400},
      {"own Origin, then a foreign one",
       "POST /shutdown HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own +
           "\r\nOrigin: https://evil.example\r\nContent-Length: 0\r\n" + close,
       400},
      {"Origin twice on a read",
       "GET /about HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own + "\r\nOrigin: http://" + own + "\r\n" +
           close,
       400},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_request_status(port, c.text), c.status) << c.name;
  EXPECT_TRUE(server->running());  // the refused shutdown never reached its handler
  EXPECT_NE(app_log().find("Refused GET /health: repeated Host header"), std::string::npos) << app_log();
  EXPECT_NE(app_log().find("Refused POST /shutdown: repeated Origin header"), std::string::npos) << app_log();
}

TEST_F(ServerProcessTest, BodiesOverTenMebibytesAreRefusedWith413) {
  const int port = test::free_port();
  auto server = start_serving(port);
  // Ten mebibytes are 10 × 1,048,576 = 10,485,760 bytes, so 11,000,000 lie above the limit.
  const std::string eleven_mb(11'000'000, 'x');
  // Both kinds of body have to meet the limit, because a form may be read along a different path
  // than raw bytes.
  for (const char* type : {"application/octet-stream", "application/x-www-form-urlencoded"}) {
    EXPECT_EQ(test::http_post(port, "/shutdown", eleven_mb, type).status, 413) << type;
  }
  EXPECT_TRUE(server->running());  // the handler never ran
  // A large form below the limit reaches routing (405 here: /about takes no POST).
  std::string form;
  // The 2000 fields add up to 56,890 bytes. That is far below the limit but well above the 8192
  // bytes that httplib allows a form by default, so a limit left at that value would show up here
  // as a 413.
  for (int i = 0; i < 2000; ++i) form += "allowed_country=Country+" + std::to_string(i) + "&";
  EXPECT_EQ(test::http_post(port, "/about", form).status, 405);
}

TEST_F(ServerProcessTest, UnknownWorkerModuleFailsWithStatusOne) {
  const auto result = test::run_process(tree_.server(), with_args({"--run-module", "os"}), 30s);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty()) << result.out;  // stdout stays for progress markers
  const std::string log = app_log();
  // The line break at the end of the pattern makes sure that the message stops after the module's
  // name.
  EXPECT_NE(log.find("[ERROR] Worker module failed: os\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Unsupported worker module: os"), std::string::npos) << log;
}

TEST_F(ServerProcessTest, StartUpFailsBeforeBindingOnAnInvalidAppConfig) {
  const std::string original = tree_.read_file("App/config/app.default.json");
  // A version made only of spaces has to be treated like a missing one.
  tree_.write_file("App/config/app.default.json", R"({"app_name": "Brindlewick", "app_version": "  "})");
  const int port = test::free_port();
  // The port is valid and free, so an exit with status 1 cannot be put down to the arguments.
  const auto result = test::run_process(tree_.server(), with_args({"--port", std::to_string(port)}), 30s);
  // Restored before the checks, since every later test starts its server from the same tree.
  tree_.write_file("App/config/app.default.json", original);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Invalid app_version in "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace bw::web
