// A search through the real server: the run form starts the runner, which
// starts the real scanner workers; /shutdown is refused while it runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_boards/fake_boards.h"
#include "scan_support/boards.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Drives one search purely over HTTP: start it, see /shutdown refused, wait for the end, then shut
// down. The fake boards and the tree are declared before the server process, so they outlive it.
TEST(ServerSearchTest, RunFormStartsASearchAndShutdownWaitsForIt) {
  FakeBoards boards;
  AppTree tree;
  tree.write_endpoints(boards.endpoints().dump());
  auto profile = scan_profile();
  profile["terms"] = {{"accepted_version", "2026-08-31"}, {"accepted_at", "2026-09-01T10:00:00+00:00"}};
  write_file(tree.data_dir() / "config" / "profile.json", profile.dump(2) + "\n");
  write_file(tree.data_dir() / "config" / "resume.txt", "Ten years of building software.\n");
  const std::string url = serve_board(boards, "greenhouse", "servergh", {Posting{posting_id("greenhouse", 1)}});
  // A slow list keeps the search running while /shutdown is tried.
  boards.reply(FakeBoards::greenhouse_jobs("servergh"),
               FakeReply::json(nlohmann::json{{"jobs", nlohmann::json::array()}}).with_delay(1500ms));
  write_catalog(tree.data_dir(), {company_record(company_uuid(1), "Server Co", "greenhouse", url)});

  const int port = free_port();
  Process::Options options;
  options.args = {"--port", std::to_string(port)};
  Process server(tree.server(), options);
  // Requests sent before the server listens would fail, and its error output explains a start that
  // went wrong.
  ASSERT_TRUE(wait_until_healthy(port)) << server.stderr_text();

  const auto started = http_post(port, "/run-search", "source_greenhouse=on");
  // The redirect itself is checked, so the answer must be the 302 and not the page it leads to.
  EXPECT_EQ(started.status, 302);
  EXPECT_EQ(started.headers.at("Location"), "/run");
  // Asks the server afresh at each call, which is what lets wait_for below see the change.
  const auto status = [&] { return nlohmann::json::parse(http_get(port, "/run-search/status").body); };
  EXPECT_EQ(status()["running"], true);

  const auto refused = http_post(port, "/shutdown", "");
  EXPECT_EQ(refused.status, 409);
  // Compared as text, so spacing and key order matter too.
  EXPECT_EQ(refused.body, R"({"ok": false, "shutdown": false, "reason": "search_running"})");

  ASSERT_TRUE(wait_for([&] { return status()["running"] == false; }, 30s));
  const auto done = status();
  EXPECT_EQ(done["status"], "complete") << done.dump();
  EXPECT_EQ(done["output"][0], "\u2139\ufe0f Searching Greenhouse.");
  // No new jobs, because the slow empty list took the place of the posting served first.
  EXPECT_EQ(done["output"][1], "\u2705 Greenhouse: 1 company, 0 new jobs, 0 on hold, 0 errors");

  // The same request succeeds once the search is over, and the process must then end by itself
  // with code 0.
  EXPECT_EQ(http_post(port, "/shutdown", "").status, 200);
  EXPECT_EQ(server.wait(10s), 0);
}

}  // namespace
}  // namespace bw::test
