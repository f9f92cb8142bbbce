/*
 * Sends hand-built requests through the router and dispatcher in process, without opening a
 * socket, and checks the resulting status, body, headers and side effects. The fixture owns the
 * runner, activity clock, signer and templates that its AppContext refers to, so a test can change
 * the time or inspect the runner around a call. Dispatch matches the path and method, may record
 * user activity, runs the handler and turns exceptions into answers. Further tests cover the rules
 * of the route table, the port argument, and how worker routines map to exit statuses and log
 * entries.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "support/sandbox.h"
#include "web/server.h"
#include "web/worker_modules.h"

namespace bw::web {
namespace {

using test::app_log_text;

using namespace std::chrono_literals;

class PipelineTest : public ::testing::Test {
 protected:
  // Googletest builds the fixture's members before it calls this, so templates_ has already read
  // paths().TEMPLATES_DIR by the time the roots are reset.
  void SetUp() override { test::reset_sandbox_roots(); }

  // The request has only a method and a path, no headers or body. It always runs against context_;
  // a test that needs another context calls dispatch_request itself.
  Response call(const Router& router, const std::string& method, const std::string& path) {
    httplib::Request raw;
    raw.method = method;
    raw.path = path;
    return dispatch_request(router, raw, context_);
  }

  // The activity clock reads this value through its lambda, so adding to it moves time forward
  // without waiting. It is declared ahead of activity_ because members are initialized in
  // declaration order.
  Clock::time_point now_ = Clock::time_point() + 100h;
  JobSearchRunner runner_;
  ActivityClock activity_{[this] { return now_; }};
  ViewStateSigner signer_;
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  // Counts calls of the exit callback, which stands where a real server would end its process.
  int exits_ = 0;
  // Has to stay the last member, as it is built from the ones above. It works on those same
  // objects: a shutdown sent through it shows up in runner_ and exits_.
  AppContext context_{47000, runner_, activity_, signer_, templates_, [this] { ++exits_; }};
};

// Echoes the label and the job_id parameter, which shows both which route was chosen and what was
// captured. A route without job_id yields an empty value, so the company routes answer "company:"
// although their path has an id.
Handler answer(std::string text) {
  return [text](const Request& r, AppContext&) { return Response::text(text + ":" + r.path_param("job_id")); };
}

TEST_F(PipelineTest, RoutesMatchByPatternAndMethod) {
  const Router router(
      {{"GET", "/job/<int:job_id>", Effect::READ, Activity::USER, answer("job")},
       {"POST", "/job/<int:job_id>/decision", Effect::CHANGES_STATE, Activity::USER, answer("decide")},
       {"GET", "/companies/<company_id>/x", Effect::READ, Activity::USER, answer("company")},
       {"POST", "/companies/<company_id>/x", Effect::CHANGES_STATE, Activity::USER, answer("company-post")}});
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;  // nullptr: not checked
  };
  // HEAD is served by the GET route, and at this level still carries the body. A segment that is
  // not all digits, such as "-1" or "4x", fails <int:...> and gives 404, as does a trailing slash.
  // <company_id> takes one segment, so "a/b" does not match. A path that matches under another
  // method gives 405 instead.
  const Case cases[] = {
      {"GET", "/job/42", 200, "job:42"},
      {"HEAD", "/job/42", 200, "job:42"},
      {"POST", "/job/7/decision", 200, "decide:7"},
      {"GET", "/job/-1", 404, "404 Not Found"},
      {"GET", "/job/4x", 404, nullptr},
      {"GET", "/job/", 404, nullptr},
      {"GET", "/job/42/", 404, nullptr},
      {"POST", "/job/42", 405, "405 Method Not Allowed"},
      {"DELETE", "/job/42", 405, nullptr},
      {"GET", "/job/7/decision", 405, nullptr},
      {"GET", "/companies/acme-co/x", 200, "company:"},
      {"POST", "/companies/acme-co/x", 200, "company-post:"},
      {"GET", "/companies/a/b/x", 404, nullptr},
      {"GET", "/nothing", 404, nullptr},
  };
  for (const auto& c : cases) {
    const Response r = call(router, c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    }
  }
  const Response not_allowed = call(router, "PUT", "/job/1");
  ASSERT_EQ(not_allowed.headers.size(), 1u);
  // The table has just a GET route for this path; HEAD is listed because GET implies it.
  EXPECT_EQ(not_allowed.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
}

TEST_F(PipelineTest, UnexpectedErrorsBecomeTheFixedAnswerWithTheTraceLogged) {
  // Three ways for a handler to fail: an unexpected exception gives 500, a UserError gives 400 by
  // default, and one of kind not_found gives 404.
  const Router router({
      {"GET", "/boom", Effect::READ, Activity::USER,
       [](const Request&, AppContext&) -> Response { throw std::logic_error("secret detail"); }},
      {"POST", "/refuse", Effect::CHANGES_STATE, Activity::USER,
       [](const Request&, AppContext&) -> Response { throw UserError("Please select a valid industry."); }},
      {"POST", "/gone", Effect::CHANGES_STATE, Activity::USER,
       [](const Request&, AppContext&) -> Response { throw UserError("Job not found.", ErrorKind::not_found); }},
  });
  const Response boom = call(router, "GET", "/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, "Something went wrong while processing your request. Please try again.");
  EXPECT_EQ(boom.body.find("secret"), std::string::npos);
  // The exception's type and text belong in the log, while the answer above must not contain them.
  // The log is read before the two user errors are sent, so nothing here depends on what those
  // write.
  const std::string log = app_log_text();
  EXPECT_NE(log.find("[ERROR] Unhandled exception while processing request.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("std::logic_error: secret detail"), std::string::npos) << log;

  const Response refused = call(router, "POST", "/refuse");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"ok": false, "error": "Please select a valid industry."})");
  EXPECT_EQ(call(router, "POST", "/gone").status, 404);
}

TEST_F(PipelineTest, ActivityClockIgnoresPollingPaths) {
  const Router router(all_routes());
  const auto start = activity_.last_activity();
  // Without this step the clock would still show the starting time, and a request wrongly counted
  // as activity would go unnoticed.
  now_ += 1h;
  for (const char* path : {"/health", "/run-search/status"}) call(router, "GET", path);
  EXPECT_EQ(activity_.last_activity(), start);
  // A path that matches no route still counts as the user being there.
  call(router, "GET", "/no-such-page");
  EXPECT_EQ(activity_.last_activity(), now_);
}

TEST(RouteTable, PollingAndLauncherPathsAreNotActivity) {
  const Router router(all_routes());
  // Exclusion goes by the exact path: "/run-search/status" is left out but "/run-search" counts,
  // and "/health/x" counts although "/health" does not.
  for (const char* path : {"/health", "/shutdown", "/run-search/status"}) EXPECT_FALSE(router.counts_as_activity(path));
  for (const char* path : {"/", "/run", "/run-search", "/about", "/icons/ui/x.png", "/nope", "/health/x"}) {
    EXPECT_TRUE(router.counts_as_activity(path)) << path;
  }
}

TEST_F(PipelineTest, ActivityFollowsThePathWhateverTheMethod) {
  const Router router(all_routes());
  const auto start = activity_.last_activity();
  now_ += 1h;
  // A stray method on a background path is answered 405 and still not the user.
  for (const auto& [method, path] : {std::pair{"POST", "/health"}, {"GET", "/shutdown"}, {"HEAD", "/health"}}) {
    call(router, method, path);
  }
  EXPECT_EQ(activity_.last_activity(), start);
  // Also a POST, but on a path that is not in the background set, so it does move the clock.
  call(router, "POST", "/no-such-page");
  EXPECT_EQ(activity_.last_activity(), now_);
}

TEST(RouteTable, EveryReadIsAGetAndEveryChangeAPost) {
  // The handler is never run; the cases only build routers, and the rules are applied during
  // construction.
  const Handler none = [](const Request&, AppContext&) { return Response::status_only(204); };
  struct Case {
    Route route;
    const char* refusal;  // nullptr: accepted
  };
  // A POST may be declared as a read, but a GET may not change state. HEAD is refused as a route
  // of its own, since the GET route already answers it.
  const Case cases[] = {
      {{"GET", "/a", Effect::READ, Activity::USER, none}, nullptr},
      {{"POST", "/a", Effect::CHANGES_STATE, Activity::USER, none}, nullptr},
      {{"POST", "/a", Effect::READ, Activity::BACKGROUND, none}, nullptr},
      {{"GET", "/a/<int:id>/clear", Effect::CHANGES_STATE, Activity::USER, none},
       "GET /a/<int:id>/clear: a GET route only reads"},
      {{"PUT", "/a", Effect::CHANGES_STATE, Activity::USER, none}, "PUT /a: only GET and POST are served"},
      {{"HEAD", "/a", Effect::READ, Activity::USER, none}, "HEAD /a: only GET and POST are served"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.method + " " + c.route.pattern);
    if (!c.refusal) {
      EXPECT_NO_THROW(Router({c.route}));
      continue;
    }
    try {
      Router router({c.route});
      // Reached only if the constructor did not throw; otherwise control goes straight to the
      // catch.
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.refusal);
    }
  }
  // The server's own table keeps the rules.
  EXPECT_NO_THROW(check_route_table(all_routes()));
  for (const auto& route : all_routes()) {
    if (route.method == "GET") {
      EXPECT_EQ(route.effect, Effect::READ) << route.pattern;
    }
    // Checks the opposite direction from the test above: a change must be a POST, while a POST
    // need not be a change.
    if (route.effect == Effect::CHANGES_STATE) {
      EXPECT_EQ(route.method, "POST") << route.pattern;
    }
  }
}

TEST_F(PipelineTest, ShutdownIsRefusedWhileASearchRuns) {
  // Sets the inherited running_ flag, so the runner reports a search in progress without one being
  // started.
  struct RunningRunner : JobSearchRunner {
    RunningRunner() { running_ = true; }
  } running;
  // Differs from context_ only in its runner. Both callbacks raise the same exits_, so the two
  // counts below can be compared.
  AppContext busy{47000, running, activity_, signer_, templates_, [this] { ++exits_; }};
  const Router router(all_routes());
  httplib::Request raw;
  raw.method = "POST";
  raw.path = "/shutdown";
  const Response refused = dispatch_request(router, raw, busy);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"ok": false, "shutdown": false, "reason": "search_running"})");
  EXPECT_EQ(exits_, 0);
  // A refused shutdown must leave the runner usable; marking it before the check would leave the
  // server running but already closing.
  EXPECT_FALSE(running.is_shutting_down());

  const Response accepted = call(router, "POST", "/shutdown");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"ok": true})");
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(runner_.is_shutting_down());
}

TEST_F(PipelineTest, IconsAreServedOnlyFromTheIconsFolder) {
  test::TempDir app;
  test::write_file(app / "icons/ui/search.png", "PNG");
  test::write_file(app / "icons/brand/brindlewick.ico", "ICO");
  test::write_file(app / "config/secret.json", "{}");
  // The link lies inside the icons folder and has an image's name, but its target is outside, so
  // checking the path's text alone would not catch it.
  std::filesystem::create_symlink(app / "config/secret.json", app / "icons/ui/link.png");
  // Points the application root at the folder just filled; the icon routes read from there.
  test::reset_sandbox_roots(app.path());
  const Router router(all_routes());
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  // The .ico is reachable under two addresses. The 404 rows cover climbing out with "..", a
  // remainder starting with a slash, which would replace the base folder when joined as a
  // filesystem path, the outward link, and a folder instead of a file.
  const Case cases[] = {
      {"/icons/ui/search.png", 200, "image/png"},
      {"/brindlewick-icon.ico", 200, "image/x-icon"},
      {"/icons/brand/brindlewick.ico", 200, "image/x-icon"},
      {"/icons/ui/missing.png", 404, nullptr},
      {"/icons/../config/secret.json", 404, nullptr},
      {"/icons/ui/../../config/secret.json", 404, nullptr},
      {"/icons//etc/passwd", 404, nullptr},
      {"/icons/ui/link.png", 404, nullptr},
      {"/icons/ui", 404, nullptr},
  };
  for (const auto& c : cases) {
    const Response r = call(router, "GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(r.content_type, c.type) << c.path;
    }
  }
}

TEST(ServerPort, FirstPortArgumentWithItsRules) {
  struct Case {
    std::vector<std::string> args;
    int port;           // when valid
    const char* error;  // nullptr: valid
  };
  // The first --port wins, other arguments are skipped, and 43123 applies when there is none. Both
  // bounds are inclusive. "-5" is a valid integer and so gets the range message, while a number
  // too long to parse gets the integer message.
  const Case cases[] = {
      {{}, 43123, nullptr},
      {{"--port", "43150", "--port", "43151"}, 43150, nullptr},
      {{"--other", "--port", "1024"}, 1024, nullptr},
      {{"--port", "65535"}, 65535, nullptr},
      {{"--port"}, 0, "The --port argument requires a value."},
      {{"--port", "abc"}, 0, "The --port argument must be an integer."},
      {{"--port", "43.5"}, 0, "The --port argument must be an integer."},
      {{"--port", ""}, 0, "The --port argument must be an integer."},
      {{"--port", "99999999999999999999"}, 0, "The --port argument must be an integer."},
      {{"--port", "80"}, 0, "The --port argument must be between 1024 and 65535."},
      {{"--port", "65536"}, 0, "The --port argument must be between 1024 and 65535."},
      {{"--port", "-5"}, 0, "The --port argument must be between 1024 and 65535."},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_EQ(get_server_port(c.args), c.port);
      continue;
    }
    try {
      get_server_port(c.args);
      // The case with "--port" alone has no second element, hence the size check.
      ADD_FAILURE() << "accepted " << (c.args.size() > 1 ? c.args[1] : "");
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(WorkerModules, TableHoldsEveryScannerAndWorker) {
  const std::vector<std::string> expected = {
      "ats.ashby.scanner",      "ats.bamboohr.scanner", "ats.greenhouse.scanner", "ats.lever.scanner",
      "ats.personio.scanner",   "ats.polymer.scanner",  "ats.rippling.scanner",   "ats.smartrecruiters.scanner",
      "ats.teamtailor.scanner", "ats.workable.scanner", "ats.workday.scanner",    "evaluate_pending",
      "learn_preferences"};
  // Compares whole vectors, so a missing, extra or reordered name fails. A new scanner has to be
  // entered above in its sorted place.
  EXPECT_EQ(worker_module_names(), expected);
}

TEST(WorkerModules, ExitStatusFollowsHowTheRoutineEnded) {
  // This test has no fixture, so it resets the roots itself before writing to the log.
  test::reset_sandbox_roots();
  const std::map<std::string, WorkerEntry> modules = {
      {"fine", [] {}},
      {"stopped", [] { throw WorkerExit(3); }},
      {"broken", [] { throw std::runtime_error("disk on fire"); }},
  };
  // A normal return gives 0, WorkerExit gives its own number, and any other exception gives 1.
  // "os" is not in the table and ends like a failure, without running anything.
  EXPECT_EQ(run_worker_module("fine", modules), 0);
  EXPECT_EQ(run_worker_module("stopped", modules), 3);
  EXPECT_EQ(run_worker_module("broken", modules), 1);
  EXPECT_EQ(run_worker_module("os", modules), 1);
  const std::string log = app_log_text();
  EXPECT_NE(log.find("[ERROR] Worker module failed: broken\n"), std::string::npos) << log;
  EXPECT_NE(log.find("disk on fire"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] Worker module failed: os\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Unsupported worker module: os"), std::string::npos) << log;
  EXPECT_EQ(log.find("Worker module failed: fine"), std::string::npos);
  // WorkerExit is a chosen ending, so its nonzero status is not logged as a failure.
  EXPECT_EQ(log.find("Worker module failed: stopped"), std::string::npos);
}

}  // namespace
}  // namespace bw::web
