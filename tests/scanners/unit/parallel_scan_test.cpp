// Boards fetched side by side: the same outcome as one after another, the
// per-host share of requests, and its halving after rate limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>

#include "ats/common/client.h"
#include "ats/common/ingestion.h"
#include "ats/common/scanner_worker.h"
#include "foundation/profile.h"
#include "scan_support/scan_environment.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using test::company_record;
using test::company_uuid;
using test::FakeReply;
using test::Posting;
using test::posting_id;
using test::ScanEnvironment;

// What one scan left behind, without what differs from run to run.
struct Outcome {
  ScanStatistics stats;
  // Source, source job id, title, company id and listing id, with an empty string where a job has
  // no listing id. Sorted, because boards fetched side by side finish in varying order.
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> jobs;
  // Kept in the order written, so comparing two outcomes also compares how the progress counts up.
  std::vector<std::string> markers;
  std::vector<std::string> summary;
  std::vector<std::string> closing;
};

// Must be a multiple of 3, so that BOARDS / 3 is the exact number of failing boards, and the
// expected last marker spells out 9.
constexpr int BOARDS = 9;

// Builds the same catalog in a fresh environment on every call, so the second run finds nothing
// processed by the first and the outcomes can be compared.
Outcome scan_catalog(const std::string& provider, int parallel) {
  ScanEnvironment env;
  std::vector<nlohmann::ordered_json> companies;
  for (int n = 1; n <= BOARDS; ++n) {
    const std::string board = "board" + std::to_string(n) + provider;
    // Board n uses the numbers 10n + 1 to 10n + 3, so board 1 has 11 to 13 and board 2 has 21 to
    // 23. No two boards share a posting.
    Posting matching{posting_id(provider, 10 * n + 1)};
    Posting chef{posting_id(provider, 10 * n + 2), "Head Chef"};
    Posting abroad{posting_id(provider, 10 * n + 3)};
    abroad.remote = false;
    std::string url = test::serve_board(env.server(), provider, board, {matching, chef, abroad});
    // Every third board fails its list request.
    if (n % 3 == 0) env.server().reply(test::list_path(provider, board), FakeReply::status_only(500));
    companies.push_back(company_record(company_uuid(n), "Company " + std::to_string(n), provider, url));
  }
  env.catalog(companies);
  auto log = env.search_log(provider);
  Outcome outcome;
  outcome.stats = run_scan(*find_scanner(provider), parallel);
  // Both the flush and the summary have to come before the stored jobs and the log are read.
  flush_processed_listings();
  write_filter_summary();
  for (const auto& job : test::stored_jobs()) {
    outcome.jobs.emplace_back(job.source, job.source_job_id, job.title, job.company_id,
                              job.source_listing_id.value_or(""));
  }
  std::sort(outcome.jobs.begin(), outcome.jobs.end());
  outcome.markers = env.markers();
  const auto messages = log.messages();
  bool in_summary = false;
  for (const auto& message : messages) {
    // Never switched off again: the summary runs from its heading to the end of the log.
    if (message == "HARD FILTER SUMMARY") in_summary = true;
    if (in_summary) outcome.summary.push_back(message);
  }
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    if (it->find(" SCAN COMPLETE") == std::string::npos) continue;
    // Begins two lines below the title, past the rule under it. Ends before the elapsed time,
    // which differs between runs and has two spellings depending on the provider.
    for (auto line = it + 2; line != messages.end() && !line->starts_with("[PERF]") &&
                             !line->starts_with("elapsed_seconds:") && *line != std::string(80, '=');
         ++line) {
      outcome.closing.push_back(*line);
    }
  }
  // Each failed board's human line directly follows its own record.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!messages[i].starts_with("    WARNING: We couldn't search ")) continue;
    // The fixed text before the name is 32 characters long, and the name ends at the next ". We".
    // A company name that contained those characters would be cut short.
    const std::string company = messages[i].substr(32, messages[i].find(". We") - 32);
    EXPECT_GT(i, 0u);
    // EXPECT_GT doesn't leave the function, so the index has to be checked again before reading
    // the message before it.
    if (i > 0) {
      // The quotes make the whole name match, so "Company 1" would not be found in a record about
      // "Company 10".
      EXPECT_NE(messages[i - 1].find("\"" + company + "\""), std::string::npos) << messages[i - 1];
    }
  }
  return outcome;
}

class ParallelScanTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ParallelScanTest, FourBoardsAtOnceGiveWhatOneAtATimeGives) {
  const std::string provider = GetParam();
  const Outcome one = scan_catalog(provider, 1);
  const Outcome four = scan_catalog(provider, 4);
  EXPECT_EQ(one.stats.boards_scanned, BOARDS);
  EXPECT_EQ(one.stats.boards_failed, BOARDS / 3);
  // Six boards answer with three postings each, which gives 18.
  EXPECT_EQ(one.stats.jobs_retrieved, 3 * (BOARDS - BOARDS / 3));
  EXPECT_EQ(four.stats, one.stats);
  EXPECT_EQ(four.jobs, one.jobs);
  // Each answering board stores the matching and the abroad posting but not the filtered chef: 2 *
  // 6 = 12.
  EXPECT_EQ(four.jobs.size(), static_cast<std::size_t>(2 * (BOARDS - BOARDS / 3)));
  EXPECT_EQ(four.summary, one.summary);
  // Two empty summaries would compare equal too.
  EXPECT_FALSE(one.summary.empty());
  EXPECT_EQ(four.closing, one.closing);
  // Seven statistics and the count of excluded companies.
  EXPECT_EQ(one.closing.size(), 8u);
  // The progress markers count up the same way.
  EXPECT_EQ(four.markers, one.markers);
  // Has to stop the test on failure, as back() on an empty vector is undefined.
  ASSERT_EQ(one.markers.size(), static_cast<std::size_t>(BOARDS));
  EXPECT_EQ(one.markers.back(), "__APP_PROGRESS__ " + provider + " 9 9");
}

// The provider becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Providers, ParallelScanTest, ::testing::Values("greenhouse", "lever", "workday", "workable"),
                         [](const auto& info) { return info.param; });

// Eight boards live on one host, and each list request is held open for 150 ms so that overlapping
// requests meet in the handler.
TEST(ParallelScanShare, NeverMoreRequestsAtOnceToAHostThanTheSetting) {
  for (int parallel : {1, 3}) {
    ScanEnvironment env;
    std::mutex mutex;
    int in_flight = 0, peak = 0;
    std::vector<nlohmann::ordered_json> companies;
    for (int n = 1; n <= 8; ++n) {
      const std::string token = "slow" + std::to_string(n);
      companies.push_back(company_record(company_uuid(n), "Slow " + std::to_string(n), "greenhouse",
                                         test::board_url("greenhouse", token)));
      env.server().on(test::FakeBoards::greenhouse_jobs(token), [&](const test::FakeRequest&) {
        {
          std::lock_guard lock(mutex);
          // Counting up and taking the peak happen under one lock, so no request can slip in
          // between.
          peak = std::max(peak, ++in_flight);
        }
        // Sleeps without the lock. If it were held here, the handlers would run one by one and the
        // peak would stay at 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        {
          std::lock_guard lock(mutex);
          --in_flight;
        }
        return FakeReply::json({{"jobs", nlohmann::json::array()}});
      });
    }
    env.catalog(companies);
    const ScanStatistics stats = run_scan(*find_scanner("greenhouse"), parallel);
    EXPECT_EQ(stats.boards_scanned, 8);
    // Equality checks both sides: the limit is never passed, and it is also reached.
    EXPECT_EQ(peak, parallel);
  }
}

TEST(ParallelScanShare, ARateLimitingHostIsBackedOffAndItsWaitHonoured) {
  ScanEnvironment env;
  std::mutex mutex;
  std::vector<double> waits;
  // Records the wait and returns at once. The lock is needed because boards fetched in parallel
  // can wait on different threads.
  ats::set_sleeper_for_tests([&](double seconds) {
    std::lock_guard lock(mutex);
    waits.push_back(seconds);
  });
  std::vector<nlohmann::ordered_json> companies;
  for (int n = 1; n <= 9; ++n) {
    const std::string token = "busy" + std::to_string(n);
    companies.push_back(company_record(company_uuid(n), "Busy " + std::to_string(n), "greenhouse",
                                       test::board_url("greenhouse", token)));
    // The second reply would succeed, so nine failed boards show that no list request was
    // repeated.
    env.server().replies(test::FakeBoards::greenhouse_jobs(token),
                         {FakeReply::rate_limited("2"), FakeReply::json({{"jobs", nlohmann::json::array()}})});
  }
  env.catalog(companies);
  // The host's share outlives a scan, so what earlier tests did to it is cleared first.
  ats::reset_host_gate_for_tests();
  const ScanStatistics stats = run_scan(*find_scanner("greenhouse"), 4);
  // The hook refers to local variables and must be gone before they are.
  ats::set_sleeper_for_tests({});
  // Greenhouse's list request is not repeated after a 429: each board is
  // skipped for this scan, and the host's share falls to 1.
  EXPECT_EQ(stats.boards_scanned, 9);
  EXPECT_EQ(stats.boards_failed, 9);
  // Halving takes the share from 4 to 2 to 1, and the remaining 429s don't push it below 1.
  EXPECT_EQ(ats::requests_per_host("boards-api.greenhouse.io"), 1);
  // The later boards were held back by the host's Retry-After.
  ASSERT_FALSE(waits.empty());
  // Part of the two seconds may have passed by the time a board asks, hence the tolerance.
  for (double wait : waits) EXPECT_NEAR(wait, 2.0, 0.5);
  // Puts the share back to 4 for the tests that follow in this process.
  ats::set_requests_per_host(4);
  ats::reset_host_gate_for_tests();
  EXPECT_EQ(ats::requests_per_host("boards-api.greenhouse.io"), 4);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Numbers outside the range move to its nearest end: 20 becomes 8 and 0 becomes 1. A value of the
// wrong type gives the default of 4, so the text "2" isn't read as 2, nor true as 1.
TEST(ParallelScanSetting, ReadsTheProfileWithinOneToEight) {
  ScanEnvironment env;
  EXPECT_EQ(max_parallel_boards_setting(load_profile()), 4);
  const std::vector<std::pair<ordered_json, int>> cases = {
      {{{"scan", {{"max_parallel_boards", 1}}}}, 1},    {{{"scan", {{"max_parallel_boards", 20}}}}, 8},
      {{{"scan", {{"max_parallel_boards", 0}}}}, 1},    {{{"scan", {{"max_parallel_boards", "2"}}}}, 4},
      {{{"scan", {{"max_parallel_boards", true}}}}, 4}, {{{"scan", 3}}, 4},
  };
  for (const auto& [profile, expected] : cases) EXPECT_EQ(max_parallel_boards_setting(profile), expected) << profile;
}

}  // namespace
}  // namespace bw
