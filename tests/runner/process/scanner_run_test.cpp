// Whole runs of the real scanner workers (BrindlewickServer --run-module) in
// a temporary tree whose endpoints.json points at the fake board server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ats/registry.h"
#include "fake_boards/fake_boards.h"
#include "foundation/paths.h"
#include "runner_support.h"
#include "scan_support/boards.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The second code point is a variation selector; it is invisible but counts in comparisons, so
// expected lines need both.
const std::string INFO = "\u2139\ufe0f ";
const std::string CHECK = "\u2705 ";

// Ties the fake board server, a temporary application tree and the runner's sandbox together. The
// sandbox takes over the tree's folders, so what a test writes to the tree is what the runner and
// its workers read.
class ScannerRunTest : public ::testing::Test {
 protected:
  ScannerRunTest() {
    tree.write_endpoints(server.endpoints().dump());
    write_profile(tree.data_dir());
    sandbox = std::make_unique<RunnerSandbox>(tree.app_dir(), tree.data_dir());
    // The runner's own connectivity probes go to the fake server too.
    server.install_rewrites();
  }
  // This body runs before the members are destroyed, so the rewrites are gone before the server
  // they point to.
  ~ScannerRunTest() override { FakeBoards::remove_rewrites(); }

  // Starts from the default settings, not stand_in_settings, so connectivity probing stays on and
  // the real server program does the scanning.
  RunnerSettings settings() const {
    RunnerSettings settings;
    settings.worker_program = tree.server();
    settings.monitor_poll = 100ms;
    settings.probe_timeout = 0.5;
    return settings;
  }

  // Members are destroyed in reverse order: the sandbox with its runner goes first, while the tree
  // and the fake server still exist. Moving sandbox up would take them away from a running search.
  FakeBoards server;
  AppTree tree;
  std::unique_ptr<RunnerSandbox> sandbox;
};

TEST_F(ScannerRunTest, RunWithoutAiProviderCompletesAndRecordsACompletedSearch) {
  // serve_board returns the board's address, which the catalog record needs to lead the scanner
  // there.
  const std::string greenhouse = serve_board(server, "greenhouse", "runnergh", {Posting{posting_id("greenhouse", 1)}});
  const std::string lever = serve_board(server, "lever", "runnerlv", {Posting{posting_id("lever", 2)}});
  write_catalog(tree.data_dir(), {company_record(company_uuid(1), "Green Co", "greenhouse", greenhouse),
                                  company_record(company_uuid(2), "Lever Co", "lever", lever)});
  sandbox->enable_sources({"greenhouse", "lever"});
  JobSearchRunner& runner = sandbox->make_runner(settings());
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox->wait_until_idle(60s));
  const auto status = sandbox->status();
  EXPECT_EQ(status["status"], "complete") << status.dump();
  const std::string green = CHECK + "Greenhouse: 1 company, 1 new job, 0 on hold, 0 errors";
  const std::string lever_line = CHECK + "Lever: 1 company, 1 new job, 0 on hold, 0 errors";
  // Two scanners may finish in either order. Whichever line stands at index 1 decides the expected
  // order: if Lever is there, green_first is false and Greenhouse is expected at index 2. The rest
  // of the output is still compared exactly.
  const bool green_first = status["output"][1] == green;
  EXPECT_EQ(sandbox->output(), (std::vector<std::string>{
                                   INFO + "Searching Greenhouse, Lever.",
                                   green_first ? green : lever_line,
                                   green_first ? lever_line : green,
                                   INFO + "Beginning evaluation.",
                                   INFO + "AI evaluation is not configured, so job evaluation was skipped.",
                                   INFO + "AI evaluation is not configured, so preference learning was skipped.",
                               }));
  EXPECT_EQ(status["job_count"], 2);
  // Skipped evaluation does not stop the search from being recorded as completed.
  EXPECT_NE(sandbox->last_completed_at(), "");
}

TEST_F(ScannerRunTest, EveryProviderOfTheCatalogIsSearchedAndStoresItsJob) {
  std::vector<nlohmann::ordered_json> companies;
  std::set<std::string> keys;
  int n = 0;
  for (const char* provider : test::PROVIDER_KEYS) {
    // Raised before use, so numbering starts at 1 and each company gets its own id and posting
    // number.
    ++n;
    const std::string url =
        serve_board(server, provider, std::string("run") + provider, {Posting{posting_id(provider, n)}});
    companies.push_back(company_record(company_uuid(n), std::string("Co ") + provider, provider, url));
    keys.insert(provider);
  }
  write_catalog(tree.data_dir(), companies);
  sandbox->enable_sources(keys);
  JobSearchRunner& runner = sandbox->make_runner(settings());
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox->wait_until_idle(90s));
  const auto status = sandbox->status();
  EXPECT_EQ(status["status"], "complete") << status.dump();
  const auto output = sandbox->output();
  // Walks the registry and not PROVIDER_KEYS, so a registered source that has no board above fails
  // here for want of its line.
  for (const auto& source : SOURCE_REGISTRY) {
    // Each scanner's line carries its figures: Teamtailor's one posting has no
    // arrangement, so a remote seeker holds it.
    const bool held = std::string(source.key) == "teamtailor";
    const std::string line = CHECK + std::string(source.name) + ": 1 company, " +
                             (held ? "0 new jobs, 1 on hold" : "1 new job, 0 on hold") + ", 0 errors";
    // Looks for the line anywhere, since the order in which scanners finish is not fixed.
    EXPECT_NE(std::find(output.begin(), output.end(), line), output.end()) << line << "\n" << status.dump();
  }
  // One job per source, the held one included: being on hold does not take a job out of this
  // count.
  EXPECT_EQ(status["job_count"], static_cast<int>(SOURCE_REGISTRY.size()));
}

TEST_F(ScannerRunTest, ProbeHostThatStopsAnsweringFailsTheRun) {
  const std::string url = serve_board(server, "greenhouse", "slowgh", {Posting{posting_id("greenhouse", 1)}});
  // The board answers slowly, so the scanner is still at work when the
  // probe finds every registry host silent.
  server.reply(FakeBoards::greenhouse_jobs("slowgh"),
               FakeReply::json(nlohmann::json{{"jobs", nlohmann::json::array()}}).with_delay(5s));
  for (const auto& probe : network_check_urls()) {
    server.reply("/hosted/" + probe.substr(std::string("https://").size()), FakeReply::status_only(200).with_delay(3s));
  }
  write_catalog(tree.data_dir(), {company_record(company_uuid(1), "Slow Co", "greenhouse", url)});
  sandbox->enable_sources({"greenhouse"});
  RunnerSettings fast = settings();
  fast.probe_timeout = 0.2;
  JobSearchRunner& runner = sandbox->make_runner(fast);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox->wait_until_idle(60s));
  // The board alone needs 5 s to answer, so a run that ends sooner was stopped by the failed
  // probes and did not wait for its scanner.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  const auto status = sandbox->status();
  EXPECT_EQ(status["status"], "failed");
  EXPECT_EQ(status["error"], "No internet connection is available. Please reconnect to the internet and try again.");
  // A failed run must not count as a completed search.
  EXPECT_EQ(sandbox->last_completed_at(), "");
}

}  // namespace
}  // namespace bw::test
