// The eight clients against the fake job-board server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ats/ashby/client.h"
#include "ats/bamboohr/client.h"
#include "ats/common/client.h"
#include "ats/common/client_table.h"
#include "ats/greenhouse/client.h"
#include "ats/lever/client.h"
#include "ats/polymer/client.h"
#include "ats/registry.h"
#include "ats/rippling/client.h"
#include "ats/teamtailor/client.h"
#include "ats/workable/client.h"
#include "fake_boards.h"
#include "support/process.h"

namespace bw::ats {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeBoards;
using test::FakeReply;

// Wed, 21 Oct 2015 07:28:00 GMT
const auto FIXED_NOW = std::chrono::system_clock::from_time_t(1445412480);

// Fixture for the tests below. The clients are free functions that take no server, clock or
// timeout, so those are replaced through process-wide hooks before each test and put back after
// it. For that reason tests in one process must not run side by side. Back-offs go to a recording
// sleeper, so a test can check how long a client would wait without spending that time.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests call the clients with the providers' public addresses. Only the rewrites turn
    // those into requests to the local server, so they must be in place before the first client
    // call.
    server.serve_fixtures();
    server.install_rewrites();
    // Both limits lie far below the 3 s delay that the timeout tests put on a reply, so those
    // calls fail in well under a second.
    set_timeouts_for_tests(std::make_pair(std::chrono::milliseconds(500), std::chrono::milliseconds(400)));
    // A frozen clock makes the date form of Retry-After exact: 07:28:05 against the fixed 07:28:00
    // must give 5 seconds on every run.
    set_clock_for_tests([] { return FIXED_NOW; });
    // Records the wait and returns at once. The lambda holds `this`, so it must be uninstalled
    // before the fixture object goes away.
    set_sleeper_for_tests([this](double seconds) {
      waits.push_back(seconds);
      // The number of requests seen so far shows where the wait falls: a value of 1 means after
      // the first request and before the repeat.
      requests_before_wait.push_back(server.requests().size());
    });
  }
  void TearDown() override {
    // Runs while `server` is still alive, because the fixture's members are destroyed only after
    // TearDown has returned.
    close_connections_for_tests();
    // The empty function displaces the lambda that captured `this`. Left installed, it would write
    // into the vectors of a destroyed fixture during a later test.
    set_sleeper_for_tests({});
    set_clock_for_tests({});
    set_timeouts_for_tests(std::nullopt);
    // The rewrites belong to the process, not to the server object, so destroying the server would
    // not undo them. This also covers the test that installs its own.
    FakeBoards::remove_rewrites();
  }

  // Runs the operation and returns the message of the DataError it throws. If nothing is thrown,
  // the placeholder text comes back, so a comparison with the expected sentence fails readably. An
  // exception of an unrelated type passes through and fails the test by itself.
  template <typename F>
  std::string data_error_of(F&& operation) {
    try {
      operation();
    } catch (const http::DataError& e) {
      return e.what();
    }
    return "(no data failure)";
  }

  // GoogleTest builds a new fixture object for each test, so replies and logged requests do not
  // carry over from one test to the next.
  FakeBoards server;
  // Seconds asked for at each wait, in call order.
  std::vector<double> waits;
  // Runs parallel to `waits`: the same index describes the same wait, so the two have to be
  // cleared together.
  std::vector<std::size_t> requests_before_wait;
};

// --- The shared contract -----------------------------------------------------

TEST_F(ClientTest, EveryRequestCarriesTheUserAgentAndAccept) {
  struct Sent {
    std::string path;
    std::function<void()> call;
    std::string accept;
  };
  const std::string json_only = "application/json";
  const std::vector<Sent> cases = {
      {FakeBoards::greenhouse_jobs("acme"), [] { greenhouse::get_jobs("acme"); }, json_only},
      {FakeBoards::ashby_board("acme"), [] { ashby::get_jobs("acme"); }, json_only},
      {FakeBoards::teamtailor_feed("empty"), [] { teamtailor::get_jobs("empty"); },
       "application/feed+json, application/json"},
      {FakeBoards::lever_postings("empty"), [] { lever::get_jobs("https://jobs.lever.co/empty"); }, json_only},
      {FakeBoards::workable_account("acme"), [] { workable::get_jobs("https://apply.workable.com/acme"); }, json_only},
      {FakeBoards::polymer_jobs("acme"), [] { polymer::get_jobs("https://jobs.polymer.co/acme"); }, json_only},
      {FakeBoards::bamboohr_list("acme"), [] { bamboohr::get_jobs("https://acme.bamboohr.com/careers"); }, json_only},
      {FakeBoards::rippling_jobs("empty"), [] { rippling::get_jobs("https://ats.rippling.com/empty/jobs"); },
       json_only},
  };
  for (const auto& c : cases) {
    c.call();
    // `at(0)` throws when no request reached the path, so a client that asked somewhere else ends
    // the test here instead of reading past the end of the list.
    const auto request = server.requests_to(c.path).at(0);
    EXPECT_EQ(request.method, "GET") << c.path;
    EXPECT_EQ(request.header("user-agent"), "Brindlewick/1.0") << c.path;
    EXPECT_EQ(request.header("accept"), c.accept) << c.path;
  }
}

// Uses one board name per failure, so the prepared replies do not disturb each other. A late reply
// must become TimeoutError, a bad status HttpStatusError, a broken transfer ConnectionError, and
// unreadable or wrongly shaped JSON DataError.
TEST_F(ClientTest, FailuresArriveAsTheFourKinds) {
  server.reply(FakeBoards::greenhouse_jobs("slow"), FakeReply::json({{"jobs", json::array()}}).with_delay(3s));
  server.reply(FakeBoards::greenhouse_jobs("down"), FakeReply::status_only(503, "maintenance"));
  server.reply(FakeBoards::greenhouse_jobs("broken"), FakeReply::malformed_json());
  // The long string gives the body enough length to be cut in the middle. What arrives is not
  // valid JSON either, yet the expected kind is ConnectionError, so the broken transfer has to be
  // noticed before parsing.
  server.reply(FakeBoards::greenhouse_jobs("cut"),
               FakeReply::json({{"jobs", json::array({std::string(5000, 'x')})}}).cut_mid_body());
  // This is valid JSON, but a list at the top level where an object with "jobs" is expected. It
  // must end as the same kind of error as unparseable text.
  server.reply(FakeBoards::greenhouse_jobs("shape"), FakeReply::json(json::array()));

  EXPECT_THROW(greenhouse::get_jobs("slow"), http::TimeoutError);
  try {
    greenhouse::get_jobs("down");
    FAIL() << "a 503 must fail";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 503);
    // The exception keeps the response, so a caller can still read the body the server sent with
    // the failure.
    EXPECT_EQ(e.response().body, "maintenance");
  }
  EXPECT_THROW(greenhouse::get_jobs("broken"), http::DataError);
  EXPECT_THROW(greenhouse::get_jobs("cut"), http::ConnectionError);
  EXPECT_THROW(greenhouse::get_jobs("shape"), http::DataError);

  // The brackets balance, so this is well-formed JSON with 100,000 nested lists inside "jobs". It
  // is assembled as text because writing out a json value of that depth would recurse once per
  // level.
  std::string deep = "{\"jobs\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  server.reply(FakeBoards::greenhouse_jobs("deep"), FakeReply::text(deep, 200, "application/json"));
  EXPECT_THROW(greenhouse::get_jobs("deep"), http::DataError);
  // Validation answers false here, as it does for a page that is not JSON. A parsed object of the
  // wrong shape makes it throw instead, as GreenhouseValidationAndProbe shows.
  EXPECT_FALSE(greenhouse::validate_board_url("https://boards.greenhouse.io/deep"));
}

// Covers failures before any HTTP reply exists. Greenhouse is pointed at a listener that leaves it
// waiting, which must end as a timeout. Ashby is pointed at an unused local port, where the
// connection is refused.
TEST_F(ClientTest, ConnectFailuresAreTimeoutsOrConnectionFailures) {
  test::SilentListener full(true);
  // Replaces the fixture's rewrites for this test, so only the two hosts named here are redirected
  // while it runs.
  http::override_process_rewrites_for_tests(http::EndpointRewrites(json{
      {"https://boards-api.greenhouse.io", full.url() + "greenhouse"},
      {"https://api.ashbyhq.com", "http://127.0.0.1:" + std::to_string(test::free_port())},
  }));
  EXPECT_THROW(greenhouse::get_jobs("acme"), http::TimeoutError);
  EXPECT_THROW(ashby::get_jobs("acme"), http::ConnectionError);
  // The same two failures that make get_jobs throw are turned into a plain false by validation.
  EXPECT_FALSE(greenhouse::validate_board_url("https://boards.greenhouse.io/acme"));
  EXPECT_FALSE(ashby::validate_board_url("https://jobs.ashbyhq.com/acme"));
}

// Checks that the source registry and the client table agree: each registered module must be found
// and must have a probe, and an unknown module name must give a null pointer.
TEST_F(ClientTest, ClientTableReachesEveryProbe) {
  for (const auto& source : SOURCE_REGISTRY) {
    const auto* operations = find_client_operations(source.client_module);
    // This has to be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(operations, nullptr) << source.client_module;
    EXPECT_NE(operations->probe_board, nullptr);
  }
  EXPECT_EQ(find_client_operations("ats.unknown.client"), nullptr);
  // Each registered module was found in the loop above, so with distinct module names an equal
  // size also rules out table entries that no source uses.
  EXPECT_EQ(client_operations().size(), SOURCE_REGISTRY.size());
  // Calls through the table to show that the entry is bound to Lever's own probe: a Greenhouse
  // address goes in and a Lever address comes out.
  EXPECT_EQ(find_client_operations("ats.lever.client")->probe_board("https://boards.greenhouse.io/acme"),
            "https://jobs.lever.co/acme");
}

// --- Greenhouse, Ashby, Teamtailor ------------------------------------------

TEST_F(ClientTest, GreenhouseListsAndFetchesDetails) {
  const json jobs = greenhouse::get_jobs("acme");
  ASSERT_EQ(jobs.size(), 2u);
  // The id is read as a 64-bit number because 4974513007 is larger than 4294967295, the highest
  // value 32 bits can hold.
  EXPECT_EQ(jobs[0]["id"].get<long long>(), 4974513007LL);
  EXPECT_TRUE(server.requests_to(FakeBoards::greenhouse_jobs("acme")).at(0).query.empty());

  const json detail = greenhouse::get_job("acme", "4974513007");
  EXPECT_EQ(detail["title"], "Senior Backend Engineer");
  const auto request = server.requests_to(FakeBoards::greenhouse_job("acme", "4974513007")).at(0);
  EXPECT_EQ(request.param("content"), "true");
  EXPECT_EQ(request.param("pay_transparency"), "true");
  // The list call sends no query, while the detail call adds two parameters. An id the server does
  // not know surfaces as a status failure, not as an empty result.
  EXPECT_THROW(greenhouse::get_job("acme", "1"), http::HttpStatusError);
}

// Greenhouse, Ashby, Teamtailor and Rippling send every request once.
TEST_F(ClientTest, SingleRequestProvidersDoNotRetryARateLimit) {
  // `success` is the body queued behind the 429. It has the shape the call accepts, so a client
  // that retried would return normally and be caught.
  struct Once {
    std::string path;
    json success;
    std::function<void()> call;
  };
  const std::vector<Once> cases = {
      {FakeBoards::greenhouse_jobs("busy"), {{"jobs", json::array()}}, [] { greenhouse::get_jobs("busy"); }},
      {FakeBoards::greenhouse_job("busy", "1"), {{"id", 1}}, [] { greenhouse::get_job("busy", "1"); }},
      {FakeBoards::ashby_board("busy"), {{"jobs", json::array()}}, [] { ashby::get_jobs("busy"); }},
      {FakeBoards::teamtailor_feed("busy"), {{"items", json::array()}}, [] { teamtailor::get_jobs("busy"); }},
      {FakeBoards::rippling_jobs("busy"), json::array(),
       [] { rippling::get_jobs("https://ats.rippling.com/busy/jobs"); }},
      {FakeBoards::rippling_job("busy", "u1"),
       {{"uuid", "u1"}},
       [] { rippling::get_job("https://ats.rippling.com/busy/jobs", "u1"); }},
  };
  for (const auto& c : cases) {
    // The replies are handed out in order. A single request sees only the 429; the second entry is
    // there to expose an unwanted repeat.
    server.replies(c.path, {FakeReply::rate_limited("1"), FakeReply::json(c.success)});
    try {
      c.call();
      // ADD_FAILURE records the problem and lets the loop go on to the remaining providers, where
      // FAIL would leave the test at the first one.
      ADD_FAILURE() << c.path << ": a 429 must fail";
    } catch (const http::HttpStatusError& e) {
      EXPECT_EQ(e.status(), 429) << c.path;
    }
    EXPECT_EQ(server.request_count(c.path), 1u) << c.path;
  }
  // Each 429 carried a Retry-After of 1, so an empty list shows that these clients do not wait
  // before giving up either.
  EXPECT_TRUE(waits.empty());
}

// Every shape check fails with its own sentence.
TEST_F(ClientTest, DataFailuresCarryTheirMessages) {
  // One row pairs a prepared reply with the call that reads it and the exact sentence expected.
  // The sentences are compared in full, so rewording one in a client means changing it here too.
  struct Shape {
    std::string path;
    FakeReply reply;
    std::function<void()> call;
    std::string message;
  };
  // The lambdas in the table capture these strings by reference, so they must stay in scope until
  // the loop has run.
  const std::string lever = "https://jobs.lever.co/shape";
  const std::string workable = "https://apply.workable.com/shape";
  const std::string polymer = "https://jobs.polymer.co/shape";
  const std::string bamboohr = "https://shape.bamboohr.com/careers";
  const std::string rippling = "https://ats.rippling.com/shape/jobs";
  // Three replies with status 200 that differ only in the body: text that is not JSON, a list
  // where an object is expected, and an object where a list is expected.
  const FakeReply not_json = FakeReply::text("<html>moved</html>", 200, "text/html");
  const FakeReply list = FakeReply::json(json::array({1}));
  const FakeReply object = FakeReply::json({{"ok", true}});
  const std::vector<Shape> cases = {
      {FakeBoards::teamtailor_feed("shape"), not_json, [] { teamtailor::get_jobs("shape"); },
       "Teamtailor public feed returned an unexpected response."},
      {FakeBoards::teamtailor_feed("shape"), FakeReply::json({{"items", nullptr}}),
       [] { teamtailor::get_jobs("shape"); }, "Teamtailor public feed returned no job items."},
      {FakeBoards::lever_postings("shape"), not_json, [&] { lever::get_jobs(lever); },
       "Lever API returned an unexpected response."},
      {FakeBoards::lever_postings("shape"), object, [&] { lever::get_jobs(lever); },
       "Lever API returned an unexpected response."},
      {FakeBoards::lever_posting("shape", "1"), list, [&] { lever::get_job(lever, "1"); },
       "Lever job detail returned an unexpected response."},
      {FakeBoards::workable_account("shape"), list, [&] { workable::get_jobs(workable); },
       "Workable public API returned an unexpected response."},
      {FakeBoards::workable_account("shape"), FakeReply::json({{"jobs", "none"}}),
       [&] { workable::get_jobs(workable, true); }, "Workable public API returned no jobs list."},
      {FakeBoards::polymer_jobs("shape"), list, [&] { polymer::get_jobs(polymer); },
       "Polymer API returned an unexpected response."},
      {FakeBoards::polymer_jobs("shape"), FakeReply::json({{"items", json::object()}}),
       [&] { polymer::get_jobs(polymer); }, "Polymer API response did not contain a jobs list."},
      {FakeBoards::polymer_job("shape", "1"), list, [&] { polymer::get_job_detail(polymer, "1"); },
       "Polymer job detail returned an unexpected response."},
      {FakeBoards::bamboohr_list("shape"), list, [&] { bamboohr::get_jobs(bamboohr); },
       "BambooHR API returned an unexpected response."},
      {FakeBoards::bamboohr_list("shape"), FakeReply::json({{"result", json::object()}}),
       [&] { bamboohr::get_jobs(bamboohr); }, "BambooHR API response did not contain a jobs list."},
      {FakeBoards::bamboohr_detail("shape", "1"), not_json, [&] { bamboohr::get_job_detail(bamboohr, "1"); },
       "BambooHR job detail returned an unexpected response."},
      {FakeBoards::bamboohr_detail("shape", "1"), FakeReply::json({{"result", nullptr}}),
       [&] { bamboohr::get_job_detail(bamboohr, "1"); }, "BambooHR job detail did not contain a result object."},
      {FakeBoards::bamboohr_detail("shape", "1"), FakeReply::json({{"result", {{"jobOpening", json::array()}}}}),
       [&] { bamboohr::get_job_detail(bamboohr, "1"); }, "BambooHR job detail did not contain a job opening."},
      {FakeBoards::rippling_jobs("shape"), object, [&] { rippling::get_jobs(rippling); },
       "Rippling public API returned an unexpected response."},
      {FakeBoards::rippling_job("shape", "1"), list, [&] { rippling::get_job(rippling, "1"); },
       "Rippling job detail returned an unexpected response."},
  };
  for (const auto& c : cases) {
    // Several rows use the same path with different replies, so each reply is installed right
    // before its call and takes the place of the one before.
    server.reply(c.path, c.reply);
    EXPECT_EQ(data_error_of(c.call), c.message) << c.path;
  }

  // An invalid board URL fails before any request.
  server.clear_requests();
  // The last row combines an invalid board URL with a blank job id. The URL sentence is the
  // expected one, which fixes the order: the URL is checked before the id.
  const std::vector<std::pair<std::function<void()>, std::string>> invalid = {
      {[] { lever::get_job("https://jobs.lever.co/", "1"); }, "Invalid Lever hosted job-board URL."},
      {[] { workable::get_jobs("https://apply.workable.com/"); }, "Invalid Workable hosted job-board URL."},
      {[] { polymer::get_job_detail("https://jobs.polymer.co/a/b", "1"); }, "Invalid Polymer hosted job-board URL."},
      {[] { bamboohr::get_job_detail("https://acme.bamboohr.com/jobs", "1"); }, "Invalid BambooHR public careers URL."},
      {[] { rippling::get_job("https://ats.rippling.com/acme", "1"); }, "Invalid Rippling hosted job-board URL."},
      {[] { rippling::get_job("https://ats.rippling.com/acme", " "); }, "Invalid Rippling hosted job-board URL."},
  };
  for (const auto& [call, message] : invalid) EXPECT_EQ(data_error_of(call), message);
  EXPECT_TRUE(server.requests().empty());
}

// Validation has three outcomes here. A readable job list gives true; a 404, a page that is not
// JSON or an address that is not a board gives false; a JSON object without "jobs" throws.
TEST_F(ClientTest, GreenhouseValidationAndProbe) {
  server.reply(FakeBoards::greenhouse_jobs("gone"),
               FakeReply::json({{"status", 404}, {"error", "Job not found"}}, 404));
  server.reply(FakeBoards::greenhouse_jobs("text"), FakeReply::text("<html>hello</html>", 200, "text/html"));
  server.reply(FakeBoards::greenhouse_jobs("odd"), FakeReply::json({{"items", json::array()}}));

  EXPECT_TRUE(greenhouse::validate_board_url("https://boards.greenhouse.io/acme"));
  EXPECT_TRUE(greenhouse::validate_board_url("https://job-boards.greenhouse.io/empty/"));
  EXPECT_FALSE(greenhouse::validate_board_url("https://boards.greenhouse.io/gone"));
  EXPECT_FALSE(greenhouse::validate_board_url("https://boards.greenhouse.io/text"));
  // The board acme exists, but the address points at a job below it. Greenhouse validation refuses
  // that, whereas Ashby's accepts a posting address.
  EXPECT_FALSE(greenhouse::validate_board_url("https://boards.greenhouse.io/acme/jobs/1"));
  EXPECT_THROW(greenhouse::validate_board_url("https://boards.greenhouse.io/odd"), http::DataError);

  // Another provider's URL: its first path piece is tried on the newer host.
  EXPECT_EQ(greenhouse::probe_board("https://jobs.lever.co/acme/5ac21346"), "https://job-boards.greenhouse.io/acme");
  EXPECT_EQ(greenhouse::probe_board("https://jobs.ashbyhq.com/empty"), "https://job-boards.greenhouse.io/empty");
  EXPECT_EQ(greenhouse::probe_board("https://jobs.lever.co/gone"), std::nullopt);
  // With no path piece there is no name to try, so the probe has no board to offer.
  EXPECT_EQ(greenhouse::probe_board("https://jobs.lever.co/"), std::nullopt);
}

TEST_F(ClientTest, AshbyListsFullPostingsAndToleratesANullList) {
  const json jobs = ashby::get_jobs("acme");
  ASSERT_EQ(jobs.size(), 2u);
  // Unlisted postings are handed on with their flag; the client does not filter them out.
  EXPECT_EQ(jobs[1]["isListed"], false);
  EXPECT_EQ(server.requests_to(FakeBoards::ashby_board("acme")).at(0).query, "includeCompensation=true");

  // Missing, null and every empty value mean no postings; only a non-empty
  // value that is not a list is a data failure.
  struct Jobs {
    std::string board;
    json body;
  };
  const std::vector<Jobs> empties = {
      {"nulljobs", {{"apiVersion", "1"}, {"jobs", nullptr}}},
      {"nojobs", {{"apiVersion", "1"}}},
      {"blankjobs", {{"jobs", ""}}},
      {"objectjobs", {{"jobs", json::object()}}},
      {"arrayjobs", {{"jobs", json::array()}}},
  };
  for (const auto& c : empties) {
    server.reply(FakeBoards::ashby_board(c.board), FakeReply::json(c.body));
    // Comparing with an empty array also checks the type: a null or a missing list must come back
    // as `[]`, so callers can loop over the result without a special case.
    EXPECT_EQ(ashby::get_jobs(c.board), json::array()) << c.board;
  }
  EXPECT_EQ(ashby::get_jobs("empty"), json::array());
  // Contrast with the "blankjobs" row: an empty string counts as no postings, but the non-empty
  // string "none" is an error.
  server.reply(FakeBoards::ashby_board("textjobs"), FakeReply::json({{"jobs", "none"}}));
  EXPECT_EQ(data_error_of([] { ashby::get_jobs("textjobs"); }), "Ashby posting API returned an unexpected response.");
  server.reply(FakeBoards::ashby_board("gone"), FakeReply::text("Not Found", 404));
  EXPECT_THROW(ashby::get_jobs("gone"), http::HttpStatusError);
}

// An HTML page with status 200 passes here, because the body plays no part in the answer. The same
// kind of reply makes Greenhouse validation return false.
TEST_F(ClientTest, AshbyValidationLooksOnlyAtTheStatus) {
  server.reply(FakeBoards::ashby_board("gone"), FakeReply::text("Not Found", 404));
  server.reply(FakeBoards::ashby_board("html"), FakeReply::text("<html></html>", 200, "text/html"));
  EXPECT_TRUE(ashby::validate_board_url("https://jobs.ashbyhq.com/acme/7458d4e9"));
  EXPECT_TRUE(ashby::validate_board_url("https://jobs.ashbyhq.com/html"));
  EXPECT_FALSE(ashby::validate_board_url("https://jobs.ashbyhq.com/gone"));
  EXPECT_FALSE(ashby::validate_board_url("https://jobs.ashbyhq.com/"));
  EXPECT_EQ(server.requests_to(FakeBoards::ashby_board("html")).at(0).query, "includeCompensation=true");
  EXPECT_EQ(ashby::probe_board("https://boards.greenhouse.io/acme"), "https://jobs.ashbyhq.com/acme");
  EXPECT_EQ(ashby::probe_board("https://boards.greenhouse.io/gone"), std::nullopt);
  EXPECT_EQ(ashby::probe_board("https://jobs.lever.co/empty"), "https://jobs.ashbyhq.com/empty");
}

TEST_F(ClientTest, TeamtailorWalksTheFeedInPageOrder) {
  // The pages hold 2, 1 and 1 items, so the joined list must have 4. The plain string among them
  // shows that the client passes odd items on instead of dropping them.
  server.serve_teamtailor_pages("three", {json::array({{{"id", "1"}}, "not an object"}), json::array({{{"id", "2"}}}),
                                          json::array({{{"id", "3"}}})});
  const json items = teamtailor::get_jobs("three");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["id"], "1");
  EXPECT_EQ(items[1], "not an object");
  EXPECT_EQ(items[2]["id"], "2");
  EXPECT_EQ(items[3]["id"], "3");
  // The lookup goes by path without the query, so all three pages appear in one list, in the order
  // they were asked for.
  const auto requests = server.requests_to(FakeBoards::teamtailor_feed("three"));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "page=2");
  EXPECT_EQ(requests[2].query, "page=3");

  EXPECT_EQ(teamtailor::get_jobs("acme").size(), 2u);  // fixtures: two pages, null next_url
}

TEST_F(ClientTest, TeamtailorFeedEndsOnBlankNextUrlAndRefusesBadPages) {
  // A next_url made of spaces counts as no next page. Taken literally it would lead to another
  // request, which the count below rules out.
  server.reply(FakeBoards::teamtailor_feed("blank"),
               FakeReply::json({{"items", json::array({1})}, {"next_url", "  "}}));
  EXPECT_EQ(teamtailor::get_jobs("blank").size(), 1u);
  EXPECT_EQ(server.request_count(FakeBoards::teamtailor_feed("blank")), 1u);

  server.reply(
      FakeBoards::teamtailor_feed("lost"),
      FakeReply::json({{"items", json::array({1})}, {"next_url", "https://lost.teamtailor.com/jobs.json?page=2"}}));
  // A reply registered with a query answers only that query, and the plain path goes on answering
  // page 1. Page 2 has no items, so the whole call fails; the item already read from page 1 is not
  // returned as a partial result.
  server.reply(FakeBoards::teamtailor_feed("lost") + "?page=2", FakeReply::json({{"title", "no items"}}));
  EXPECT_EQ(data_error_of([] { teamtailor::get_jobs("lost"); }), "Teamtailor public feed returned no job items.");

  server.reply(FakeBoards::teamtailor_feed("list"), FakeReply::json(json::array()));
  EXPECT_EQ(data_error_of([] { teamtailor::get_jobs("list"); }),
            "Teamtailor public feed returned an unexpected response.");

  // The feed names itself as its next page. The count of 1 shows that the repeat is recognised
  // before the address is requested again.
  server.reply(FakeBoards::teamtailor_feed("loop"),
               FakeReply::json({{"items", json::array()}, {"next_url", "https://loop.teamtailor.com/jobs.json"}}));
  EXPECT_THROW(teamtailor::get_jobs("loop"), http::DataError);
  EXPECT_EQ(server.request_count(FakeBoards::teamtailor_feed("loop")), 1u);

  server.serve_teamtailor_endless("endless");
  // Reaching the page bound is an error, not a shortened list, so a caller cannot mistake part of
  // a feed for the whole.
  EXPECT_THROW(teamtailor::get_jobs("endless"), http::DataError);
  EXPECT_EQ(server.request_count(FakeBoards::teamtailor_feed("endless")),
            static_cast<std::size_t>(teamtailor::MAX_FEED_PAGES));
}

TEST_F(ClientTest, TeamtailorProbesOnlyItsOwnUrls) {
  server.reply(FakeBoards::teamtailor_feed("gone"), FakeReply::status_only(404));
  EXPECT_TRUE(teamtailor::validate_board_url("https://acme.teamtailor.com/jobs/"));
  EXPECT_FALSE(teamtailor::validate_board_url("https://gone.teamtailor.com/jobs"));
  // The board name is lower-cased in the address that the probe returns.
  EXPECT_EQ(teamtailor::probe_board("https://Empty.teamtailor.com/jobs"), "https://empty.teamtailor.com/jobs");
  server.clear_requests();
  // A board elsewhere gives no result and costs no request, whereas the Greenhouse and Ashby
  // probes try the name they find in such an address.
  EXPECT_EQ(teamtailor::probe_board("https://jobs.lever.co/acme"), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}

// --- Rate-limited providers --------------------------------------------------

struct RateLimitedOperation {
  // Used in failure labels and also as the key for success_body_for, so the two functions must
  // keep the same spelling.
  std::string name;
  std::string path;
  std::function<void()> call;
};

// Lists one operation for each provider that repeats a request after a 429. Each needs just one
// request when all goes well, so the tests can read the request count directly: 2 means one
// repeat.
std::vector<RateLimitedOperation> rate_limited_operations() {
  return {
      {"lever detail", FakeBoards::lever_posting("acme", "p1"),
       [] { lever::get_job("https://jobs.lever.co/acme", "p1"); }},
      {"workable list", FakeBoards::workable_account("busy"),
       [] { workable::get_jobs("https://apply.workable.com/busy/"); }},
      {"polymer list", FakeBoards::polymer_jobs("busy"), [] { polymer::get_jobs("https://jobs.polymer.co/busy"); }},
      {"bamboohr list", FakeBoards::bamboohr_list("busy"),
       [] { bamboohr::get_jobs("https://busy.bamboohr.com/careers"); }},
  };
}

// Returns the smallest body the named operation accepts. The lists are empty and name no further
// page, so no extra request blurs the counts. A name that matches none of the three tests falls
// through to the BambooHR shape.
json success_body_for(const std::string& name) {
  if (name == "lever detail") return {{"id", "p1"}};
  if (name == "workable list") return {{"jobs", json::array()}};
  if (name == "polymer list") return {{"items", json::array()}};
  return {{"result", json::array()}};
}

// Runs each operation with each header value, 4 times 7 pairs. In each pair there must be exactly
// one wait, of the expected length, between exactly two requests.
TEST_F(ClientTest, A429WaitsAsToldThenAsksExactlyOnceMore) {
  struct Wait {
    std::optional<std::string> retry_after;
    double seconds;
  };
  // Waits are held between 0 and 10 seconds: "120" is cut to 10, and "-4" is raised to 0. The
  // first date is 5 seconds after the fixed clock; the second is 28 minutes before it and gives 0.
  // A value that cannot be read, or no header at all, gives the full 10.
  const std::vector<Wait> waits_table = {
      {"3", 3.0},
      {"120", 10.0},
      {"Wed, 21 Oct 2015 07:28:05 GMT", 5.0},
      {"Wed, 21 Oct 2015 07:00:00 GMT", 0.0},
      {"-4", 0.0},
      {"soon", 10.0},
      {std::nullopt, 10.0},
  };
  for (const auto& operation : rate_limited_operations()) {
    for (const auto& wait : waits_table) {
      const std::string label = operation.name + " / " + wait.retry_after.value_or("(none)");
      // The checks below look at index 0 and at totals, so all three records must start empty for
      // each pair.
      server.clear_requests();
      waits.clear();
      requests_before_wait.clear();
      server.replies(operation.path,
                     {FakeReply::rate_limited(wait.retry_after), FakeReply::json(success_body_for(operation.name))});
      EXPECT_NO_THROW(operation.call()) << label;
      // Exactly one entry is expected even when the wait is 0 seconds, so the sleeper has to be
      // called in that case too.
      ASSERT_EQ(waits.size(), 1u) << label;
      EXPECT_NEAR(waits[0], wait.seconds, 0.01) << label;
      EXPECT_EQ(requests_before_wait[0], 1u) << label << ": the wait comes after the first request";
      EXPECT_EQ(server.request_count(operation.path), 2u) << label;
    }
  }
}

// The bounded wait, from the header as a server may send it.
TEST_F(ClientTest, RetryAfterSecondsStaysWithinTenSeconds) {
  // Here an unusable header gives no value, which is different from 0; the 10 seconds seen in the
  // previous test are filled in by the retry code. The 90,000 nines are far beyond the range of a
  // double and must still come out as 10.
  const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> cases = {
      {"2.5", 2.5},
      {" 3 ", 3.0},
      {"120", 10.0},
      {"-4", 0.0},
      {std::string(90000, '9'), 10.0},  // about curl's longest header
      {"Wed, 21 Oct 2015 07:28:05 GMT", 5.0},
      {"Wed, 21 Oct 2015 07:29:00 GMT", 10.0},
      {"Tue, 20 Oct 2015 07:28:05 GMT", 0.0},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, seconds] : cases) {
    http::Response response;
    response.status = 429;
    // Without a value the header is left out entirely, so the "" row tests a header that is
    // present but blank.
    if (value) response.headers["retry-after"] = *value;
    // Shortens the label, since one of the values is 90,000 characters long.
    EXPECT_EQ(retry_after_seconds(response), seconds) << value.value_or("(none)").substr(0, 40);
  }
}

TEST_F(ClientTest, ASecond429IsAStatusFailureAndTimeoutsAreNotRetried) {
  for (const auto& operation : rate_limited_operations()) {
    server.clear_requests();
    // The third reply would succeed. A client that repeated twice would reach it and return
    // normally, so both the missing exception and the count would show it.
    server.replies(operation.path, {FakeReply::rate_limited("1"), FakeReply::rate_limited("1"),
                                    FakeReply::json(success_body_for(operation.name))});
    try {
      operation.call();
      ADD_FAILURE() << operation.name << ": a second 429 must fail";
    } catch (const http::HttpStatusError& e) {
      EXPECT_EQ(e.status(), 429) << operation.name;
    }
    EXPECT_EQ(server.request_count(operation.path), 2u) << operation.name;

    server.clear_requests();
    // A reply held back for 3 s runs into the short test timeouts. The count of 1 then shows that
    // the single repeat is reserved for a 429.
    server.reply(operation.path, FakeReply::json(success_body_for(operation.name)).with_delay(3s));
    EXPECT_THROW(operation.call(), http::TimeoutError) << operation.name;
    EXPECT_EQ(server.request_count(operation.path), 1u) << operation.name;
  }
}

TEST_F(ClientTest, LeverPagesAHundredAtATime) {
  struct Paging {
    int postings;
    // The skip value expected in each request, in order; its length is therefore also the expected
    // number of requests.
    std::vector<std::string> skips;
  };
  // A page with fewer than 100 postings ends the walk. 250 arrive as 100, 100 and 50, in three
  // requests. Exactly 100 fill the first page, so a second request is needed to learn that nothing
  // follows.
  const std::vector<Paging> cases = {
      {250, {"0", "100", "200"}},
      {100, {"0", "100"}},
      {0, {"0"}},
  };
  for (const auto& c : cases) {
    const std::string account = "board" + std::to_string(c.postings);
    server.serve_lever_board(account, c.postings);
    const json postings = lever::get_jobs("https://jobs.lever.co/" + account);
    ASSERT_EQ(postings.size(), static_cast<std::size_t>(c.postings)) << account;
    // Calling back() on an empty json array is undefined, so the board without postings skips this
    // check.
    if (c.postings > 0) {
      EXPECT_EQ(postings.back(), test::lever_posting_fixture(c.postings - 1));
    }
    const auto requests = server.requests_to(FakeBoards::lever_postings(account));
    ASSERT_EQ(requests.size(), c.skips.size()) << account;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].param("skip"), c.skips[i]);
      EXPECT_EQ(requests[i].param("limit"), "100");
      EXPECT_EQ(requests[i].param("mode"), "json");
    }
  }
}

TEST_F(ClientTest, LeverStopsAServerThatIgnoresSkip) {
  // The board holds 150 postings, so the first page is full and the client asks for a second. It
  // gets the same 100 again and must stop after these two requests.
  server.serve_lever_board("stuck", 150, false, true);
  EXPECT_EQ(data_error_of([] { lever::get_jobs("https://jobs.lever.co/stuck"); }),
            "Lever API returned the same page of postings twice.");
  EXPECT_EQ(server.request_count(FakeBoards::lever_postings("stuck")), 2u);

  // Two full pages in turn, forever: the third request repeats the first.
  server.on(FakeBoards::lever_postings("cycle"), [](const test::FakeRequest& request) {
    // Skip 0 gives first = 0, skip 100 gives 100, and skip 200 gives (2 % 2) * 100 = 0 again.
    // Neighbouring pages always differ, so comparing a page only with the one before it would miss
    // this cycle.
    const int first = (std::stoi(request.param("skip")) / 100) % 2 * 100;
    json page = json::array();
    for (int i = first; i < first + 100; ++i) page.push_back(test::lever_posting_fixture(i));
    return FakeReply::json(page);
  });
  EXPECT_THROW(lever::get_jobs("https://jobs.lever.co/cycle"), http::DataError);
  EXPECT_EQ(server.request_count(FakeBoards::lever_postings("cycle")), 3u);

  // Pages that are all different stop at the bound.
  server.on(FakeBoards::lever_postings("endless"), [](const test::FakeRequest& request) {
    const int first = std::stoi(request.param("skip"));
    json page = json::array();
    // The ids follow the skip value, so no page repeats and only the page bound can end the walk.
    for (int i = first; i < first + 100; ++i) page.push_back({{"id", std::to_string(i)}});
    return FakeReply::json(page);
  });
  EXPECT_THROW(lever::get_jobs("https://jobs.lever.co/endless"), http::DataError);
  EXPECT_EQ(server.request_count(FakeBoards::lever_postings("endless")), static_cast<std::size_t>(lever::MAX_PAGES));
}

TEST_F(ClientTest, LeverShapesAndInvalidUrls) {
  EXPECT_EQ(data_error_of([] { lever::get_jobs("https://jobs.lever.co/acme/123"); }),
            "Invalid Lever hosted job-board URL.");
  EXPECT_EQ(data_error_of([] { lever::get_job("https://boards.greenhouse.io/acme", "1"); }),
            "Invalid Lever hosted job-board URL.");
  EXPECT_TRUE(server.requests().empty());

  const json postings = lever::get_jobs("https://jobs.lever.co/acme");
  ASSERT_EQ(postings.size(), 2u);
  EXPECT_EQ(postings[1]["id"], "");  // left for the scanner to report
  const json detail = lever::get_job("https://jobs.lever.co/acme", "5ac21346-8e0c-4494-8e7a-3eb92ff77902");
  EXPECT_EQ(detail["text"], "Senior Data Engineer");

  server.reply(FakeBoards::lever_postings("object"), FakeReply::json({{"ok", false}}));
  EXPECT_EQ(data_error_of([] { lever::get_jobs("https://jobs.lever.co/object"); }),
            "Lever API returned an unexpected response.");
  server.reply(FakeBoards::lever_posting("acme", "list"), FakeReply::json(json::array()));
  EXPECT_EQ(data_error_of([] { lever::get_job("https://jobs.lever.co/acme", "list"); }),
            "Lever job detail returned an unexpected response.");
}

TEST_F(ClientTest, LeverProbeFallsBackToTheEuInstance) {
  server.serve_lever_board("five", 5);
  // The result is an optional count, taken from a request with limit=1. A board with 5 postings
  // therefore reports 1: the number tells whether there are postings, not how many.
  EXPECT_EQ(lever::validate_board_url("https://jobs.lever.co/five"), 1u);
  const auto request = server.requests_to(FakeBoards::lever_postings("five")).at(0);
  EXPECT_EQ(request.param("limit"), "1");
  EXPECT_EQ(request.param("skip"), "0");
  EXPECT_EQ(lever::validate_board_url("https://jobs.lever.co/empty"), 0u);
  // Zero and no value mean different things: 0 is a board without postings, no value is a board
  // that was not found. The probe accepts the first and rejects the second.
  EXPECT_EQ(lever::validate_board_url("https://jobs.lever.co/nobody"), std::nullopt);

  EXPECT_EQ(lever::probe_board("https://boards.greenhouse.io/acme"), "https://jobs.lever.co/acme");
  EXPECT_EQ(lever::probe_board("https://boards.greenhouse.io/empty"), "https://jobs.lever.co/empty");
  EXPECT_EQ(lever::probe_board("https://boards.greenhouse.io/eurocorp"), "https://jobs.eu.lever.co/eurocorp");
  // The usual instance was asked once before the EU address was returned, which fixes the order of
  // the fallback.
  EXPECT_EQ(server.request_count(FakeBoards::lever_postings("eurocorp")), 1u);
  EXPECT_EQ(lever::probe_board("https://boards.greenhouse.io/nobody"), std::nullopt);
  EXPECT_EQ(server.request_count(FakeBoards::lever_postings("nobody", true)), 1u);
}

TEST_F(ClientTest, WorkableListsWithAndWithoutDetails) {
  // A link to a single job is accepted, and the account is taken from its first path piece. In the
  // rejected address further down, that first piece is "j", which marks a job link and is not an
  // account.
  const json summaries = workable::get_jobs("https://apply.workable.com/acme/j/97904BAC90/");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_FALSE(summaries[0].contains("description"));
  const json detailed = workable::get_jobs("https://apply.workable.com/acme/", true);
  ASSERT_EQ(detailed.size(), 2u);
  EXPECT_EQ(detailed[0]["requirements"], "<ul><li>5+ years with SQL</li></ul>");
  const auto requests = server.requests_to(FakeBoards::workable_account("acme"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "details=true");

  EXPECT_EQ(data_error_of([] { workable::get_jobs("https://apply.workable.com/j/97904BAC90"); }),
            "Invalid Workable hosted job-board URL.");
  // Unlike Ashby, Workable treats a null "jobs" as an error and not as an empty board.
  server.reply(FakeBoards::workable_account("nolist"), FakeReply::json({{"name", "X"}, {"jobs", nullptr}}));
  EXPECT_EQ(data_error_of([] { workable::get_jobs("https://apply.workable.com/nolist"); }),
            "Workable public API returned no jobs list.");
  server.reply(FakeBoards::workable_account("array"), FakeReply::json(json::array()));
  EXPECT_EQ(data_error_of([] { workable::get_jobs("https://apply.workable.com/array"); }),
            "Workable public API returned an unexpected response.");
}

TEST_F(ClientTest, WorkableValidationUsesTheDetailedList) {
  // Validation counts the postings of the detailed list, so a board with two jobs gives 2, where
  // Lever's check would stop at 1.
  EXPECT_EQ(workable::validate_board_url("https://apply.workable.com/acme"), 2u);
  EXPECT_EQ(server.requests_to(FakeBoards::workable_account("acme")).at(0).query, "details=true");
  EXPECT_EQ(workable::validate_board_url("https://apply.workable.com/empty"), 0u);
  EXPECT_EQ(workable::probe_board("https://jobs.lever.co/empty"), "https://apply.workable.com/empty");
  EXPECT_EQ(workable::probe_board("https://jobs.lever.co/nobody"), std::nullopt);
}

TEST_F(ClientTest, PolymerFiltersItemsWithoutIdButCountsThem) {
  const json jobs = polymer::get_jobs("https://jobs.polymer.co/acme");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["id"], 41828);
  EXPECT_EQ(jobs[1]["id"], 41830);
  // The same fixture gives 2 jobs above and 3 here: get_jobs leaves out the item without an id,
  // while validation counts the items as they were sent.
  EXPECT_EQ(polymer::validate_board_url("https://jobs.polymer.co/acme"), 3u);
  EXPECT_EQ(polymer::get_job_detail("https://jobs.polymer.co/acme", "41828")["kind"], "full_time");

  server.reply(FakeBoards::polymer_jobs("nobody"), FakeReply::json({{"error", "no careers_page found"}}, 422));
  try {
    polymer::get_jobs("https://jobs.polymer.co/nobody");
    FAIL() << "a 422 must fail";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 422);
  }
  // The 422 that makes get_jobs throw is read by validation as "no such board".
  EXPECT_EQ(polymer::validate_board_url("https://jobs.polymer.co/nobody"), std::nullopt);
  EXPECT_EQ(polymer::probe_board("https://boards.greenhouse.io/nobody"), std::nullopt);
  EXPECT_EQ(polymer::probe_board("https://boards.greenhouse.io/empty"), "https://jobs.polymer.co/empty");
  EXPECT_EQ(data_error_of([] { polymer::get_jobs("https://jobs.polymer.co/acme/41828"); }),
            "Invalid Polymer hosted job-board URL.");
  server.reply(FakeBoards::polymer_jobs("noitems"), FakeReply::json({{"meta", json::object()}}));
  EXPECT_EQ(data_error_of([] { polymer::get_jobs("https://jobs.polymer.co/noitems"); }),
            "Polymer API response did not contain a jobs list.");
}

TEST_F(ClientTest, PolymerFollowsTheNextPageItNames) {
  const std::string path = FakeBoards::polymer_jobs("paged");
  server.reply(path, FakeReply::json({{"items", json::array({{{"id", 1}}, {{"id", 2}}})},
                                      {"meta", {{"page", 1}, {"is_last", false}, {"next_page", 2}}}}));
  server.reply(path + "?page=2", FakeReply::json({{"items", json::array({{{"id", 3}}})},
                                                  {"meta", {{"page", 2}, {"is_last", true}, {"next_page", nullptr}}}}));
  const json jobs = polymer::get_jobs("https://jobs.polymer.co/paged");
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2]["id"], 3);
  EXPECT_EQ(server.request_count(path), 2u);

  const std::string loop = FakeBoards::polymer_jobs("loop");
  // Page 1 names "1" as its next page, written as text. The client must see that it is the page it
  // has just read, although the types differ, and stop before a second request.
  server.reply(loop, FakeReply::json({{"items", json::array()}, {"meta", {{"page", 1}, {"next_page", "1"}}}}));
  EXPECT_THROW(polymer::get_jobs("https://jobs.polymer.co/loop"), http::DataError);
  EXPECT_EQ(server.request_count(loop), 1u);

  // A server that ignores "page" answers page 1 with "next is 2" forever.
  const std::string deaf = FakeBoards::polymer_jobs("deaf");
  // No separate reply exists for "?page=2", so it gets this one too. The first answer leads to
  // page 2; the second names page 2 again, which has already been asked for, so the walk ends
  // after two requests.
  server.reply(deaf, FakeReply::json({{"items", json::array({{{"id", 1}}})},
                                      {"meta", {{"page", 1}, {"is_last", false}, {"next_page", 2}}}}));
  EXPECT_THROW(polymer::get_jobs("https://jobs.polymer.co/deaf"), http::DataError);
  EXPECT_EQ(server.request_count(deaf), 2u);

  // A jump ahead is followed, and the pages named are the ones asked for.
  const std::string jump = FakeBoards::polymer_jobs("jump");
  // The walk goes from page 1 straight to page 3, so the client follows the number it is given and
  // does not count up by one. Neither reply has "is_last", so a missing flag must not end the
  // walk.
  server.reply(jump, FakeReply::json({{"items", json::array({{{"id", 1}}})}, {"meta", {{"next_page", 3}}}}));
  server.reply(jump + "?page=3", FakeReply::json({{"items", json::array({{{"id", 3}}})},
                                                  {"meta", {{"page", 3}, {"next_page", nullptr}}}}));
  EXPECT_EQ(polymer::get_jobs("https://jobs.polymer.co/jump").size(), 2u);

  // Pages that never end stop at the bound.
  const std::string endless = FakeBoards::polymer_jobs("endless");
  server.on(endless, [](const test::FakeRequest& request) {
    // The first request carries no "page" parameter, and std::stoi would throw on the empty text,
    // so it is taken as page 1.
    const int page = request.param("page").empty() ? 1 : std::stoi(request.param("page"));
    return FakeReply::json(
        {{"items", json::array({{{"id", page}}})}, {"meta", {{"page", page}, {"next_page", page + 1}}}});
  });
  EXPECT_THROW(polymer::get_jobs("https://jobs.polymer.co/endless"), http::DataError);
  EXPECT_EQ(server.request_count(endless), static_cast<std::size_t>(polymer::MAX_PAGES));
}

TEST_F(ClientTest, BambooHRKeepsOpeningsWithAnId) {
  const json openings = bamboohr::get_jobs("https://acme.bamboohr.com/careers/");
  ASSERT_EQ(openings.size(), 2u);
  // One id is text and the next is a number. Both are kept as they came, so a caller has to handle
  // either type.
  EXPECT_EQ(openings[0]["id"], "389");
  EXPECT_EQ(openings[1]["id"], 424);
  EXPECT_EQ(bamboohr::validate_board_url("https://acme.bamboohr.com/careers"), 2u);
  EXPECT_EQ(bamboohr::validate_board_url("https://empty.bamboohr.com/careers"), 0u);

  // Returns the inner "jobOpening" object, not the "result" wrapper around it.
  const json opening = bamboohr::get_job_detail("https://acme.bamboohr.com/careers", "389");
  EXPECT_EQ(opening["jobOpeningName"], "Sales Engineer");

  struct Shape {
    json body;
    std::string message;
  };
  // The rows go one level deeper each time: the body is not an object, "result" is not an object,
  // "jobOpening" is missing. Each level has its own sentence.
  const std::vector<Shape> shapes = {
      {json::array(), "BambooHR job detail returned an unexpected response."},
      {{{"result", json::array()}}, "BambooHR job detail did not contain a result object."},
      {{{"result", {{"formFields", json::object()}}}}, "BambooHR job detail did not contain a job opening."},
  };
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    // Gives each shape its own path, ids 900 to 902, so the replies stay apart.
    const std::string id = std::to_string(900 + i);
    server.reply(FakeBoards::bamboohr_detail("acme", id), FakeReply::json(shapes[i].body));
    EXPECT_EQ(data_error_of([&] { bamboohr::get_job_detail("https://acme.bamboohr.com/careers", id); }),
              shapes[i].message);
  }
  server.reply(FakeBoards::bamboohr_list("html"), FakeReply::text("<html>careers</html>", 200, "text/html"));
  EXPECT_EQ(data_error_of([] { bamboohr::get_jobs("https://html.bamboohr.com/careers"); }),
            "BambooHR API returned an unexpected response.");
  server.reply(FakeBoards::bamboohr_list("nolist"), FakeReply::json({{"result", nullptr}}));
  EXPECT_EQ(data_error_of([] { bamboohr::get_jobs("https://nolist.bamboohr.com/careers"); }),
            "BambooHR API response did not contain a jobs list.");
  // "www" has the form of a company name in this position but must be refused.
  EXPECT_EQ(data_error_of([] { bamboohr::get_jobs("https://www.bamboohr.com/careers"); }),
            "Invalid BambooHR public careers URL.");
}

TEST_F(ClientTest, BambooHRProbeTriesANameFromAnyUrl) {
  EXPECT_EQ(bamboohr::probe_board("https://boards.greenhouse.io/acme"), "https://acme.bamboohr.com/careers");
  // For an address on BambooHR itself the name comes from the host, in lower case, and the path is
  // ignored. For other providers it comes from the first path piece.
  EXPECT_EQ(bamboohr::probe_board("https://Empty.bamboohr.com/jobs/whatever"), "https://empty.bamboohr.com/careers");
  EXPECT_EQ(bamboohr::probe_board("https://boards.greenhouse.io/nobody"), std::nullopt);
  server.clear_requests();
  // The name becomes one label of the host to contact, so a piece that would change the host is
  // refused before any request. A dot would add a label, "@" and ":" would turn part of it into
  // user information or a port, and "%6D" is an escaped letter. The address with two labels in
  // front of the domain is refused as well.
  EXPECT_EQ(bamboohr::probe_board("https://jobs.lever.co/acme.io"), std::nullopt);
  EXPECT_EQ(bamboohr::probe_board("https://eu.acme.bamboohr.com/careers"), std::nullopt);
  EXPECT_EQ(bamboohr::probe_board("https://jobs.lever.co/someone@acme"), std::nullopt);
  EXPECT_EQ(bamboohr::probe_board("https://jobs.lever.co/acme:8443"), std::nullopt);
  EXPECT_EQ(bamboohr::probe_board("https://jobs.lever.co/ac%6De"), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, RipplingDropsPostingsWithoutUuid) {
  // The language piece "en-GB" is skipped, and the board name is the piece before "jobs".
  const json postings = rippling::get_jobs("https://ats.rippling.com/en-GB/acme-robotics/jobs");
  ASSERT_EQ(postings.size(), 3u);
  EXPECT_EQ(postings[2]["name"], "Warehouse Technician");
  EXPECT_EQ(rippling::validate_board_url("https://ats.rippling.com/acme-robotics/jobs"), 3u);
  EXPECT_EQ(rippling::validate_board_url("https://ats.rippling.com/empty/jobs"), 0u);
  EXPECT_EQ(rippling::validate_board_url("https://ats.rippling.com/nobody/jobs"), std::nullopt);

  // The spaces around the id are trimmed before it goes into the request path; otherwise this
  // lookup would miss the fixture.
  const json detail =
      rippling::get_job("https://ats.rippling.com/acme-robotics/jobs", " 0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0 ");
  EXPECT_EQ(detail["companyName"], "Acme Robotics");
  server.clear_requests();
  // Once trimmed, this id is empty. The board URL is valid here, so the sentence about the id
  // appears, not the one about the URL.
  EXPECT_EQ(data_error_of([] { rippling::get_job("https://ats.rippling.com/acme-robotics/jobs", "  "); }),
            "Rippling job detail requires a job ID.");
  EXPECT_EQ(data_error_of([] { rippling::get_jobs("https://ats.rippling.com/acme/jobs/x"); }),
            "Invalid Rippling hosted job-board URL.");
  EXPECT_TRUE(server.requests().empty());
  server.reply(FakeBoards::rippling_jobs("object"), FakeReply::json({{"jobs", json::array()}}));
  EXPECT_EQ(data_error_of([] { rippling::get_jobs("https://ats.rippling.com/object/jobs"); }),
            "Rippling public API returned an unexpected response.");
}

TEST_F(ClientTest, RipplingProbesOnlyItsOwnUrls) {
  // The returned address drops the language piece, so both spellings of a board lead to the same
  // result.
  EXPECT_EQ(rippling::probe_board("https://ats.rippling.com/en-GB/acme-robotics/jobs"),
            "https://ats.rippling.com/acme-robotics/jobs");
  EXPECT_EQ(rippling::probe_board("https://ats.rippling.com/empty/jobs"), "https://ats.rippling.com/empty/jobs");
  server.clear_requests();
  EXPECT_EQ(rippling::probe_board("https://boards.greenhouse.io/acme-robotics"), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}

// Put into the path as it stands, this id would climb two levels and turn the request into
// /lever/v0/admin. The client has to encode it so that it stays one piece below the account.
TEST_F(ClientTest, RemoteIdentifiersStayInsideTheirPathSegment) {
  EXPECT_THROW(lever::get_job("https://jobs.lever.co/acme", "../../admin"), http::HttpStatusError);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // `rfind(prefix, 0)` looks only at position 0, so a result of 0 means that the path starts with
  // the prefix.
  EXPECT_EQ(requests[0].path.rfind("/lever/v0/postings/acme/", 0), 0u) << requests[0].path;
}

}  // namespace
}  // namespace bw::ats
