// Whole scans in this process against the fake board server: markers,
// statistics, stored jobs, the failure paths and the catalog changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "ats/common/ingestion.h"
#include "ats/common/scanner_worker.h"
#include "companies/catalog.h"
#include "foundation/errors.h"
#include "scan_support/scan_environment.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using test::company_record;
using test::company_uuid;
using test::FakeBoards;
using test::FakeReply;
using test::listing_id_of;
using test::Posting;
using test::posting_id;
using test::ScanEnvironment;

// Boards in flight as the profile says, unless given: the tests of what
// follows from the boards' order fetch one board at a time.
ScanStatistics scan(const std::string& provider, std::optional<int> parallel = std::nullopt) {
  ScanStatistics stats = run_scan(*find_scanner(provider), parallel);
  // The tests read the processed status straight after a scan, so whatever is still pending has to
  // be written out first.
  flush_processed_listings();
  return stats;
}

std::size_t jobs_of(const std::string& source) {
  std::size_t count = 0;
  // The comparison adds 1 for a job of this source and 0 for another.
  for (const auto& job : test::stored_jobs()) count += job.source == source;
  return count;
}

// Removes the stop file variable after each test, even one that failed halfway. Left in place, it
// would go on to affect later scans in this process.
class ScanTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("APP_SCAN_STOP_FILE"); }
  ScanEnvironment env;
};

// ScanTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class EveryProviderTest : public ScanTest, public ::testing::WithParamInterface<std::string> {};

// Follows three postings through three scans: one that matches, one whose title is filtered and
// one that is held for not being remote. The first scan stores, the second skips, and the third
// picks up the filtered posting after its title has changed.
TEST_P(EveryProviderTest, ScansStoresHoldsAndSkipsWhatWasProcessed) {
  const std::string provider = GetParam();
  const std::string board = "acme" + provider;
  Posting matching{posting_id(provider, 1)};
  Posting chef{posting_id(provider, 2), "Head Chef"};
  Posting abroad{posting_id(provider, 3)};
  abroad.remote = false;
  const std::string url = test::serve_board(env.server(), provider, board, {matching, chef, abroad});
  // The last argument marks the second company as excluded. It shows up in the closing count but
  // not among the boards, which is why the progress marker reads 1 of 1.
  env.catalog({company_record(company_uuid(1), "Acme " + provider, provider, url),
               company_record(company_uuid(2), "Gone", provider, url + "-x", true)});

  auto log = env.search_log(provider);
  ScanStatistics first = scan(provider);
  EXPECT_EQ(env.markers(), std::vector<std::string>{"__APP_PROGRESS__ " + provider + " 1 1"});
  EXPECT_EQ(first.boards_scanned, 1);
  EXPECT_EQ(first.boards_failed, 0);
  EXPECT_EQ(first.jobs_retrieved, 3);
  EXPECT_EQ(first.skipped_processed, 0);
  // Teamtailor postings carry no structured arrangement, so a remote seeker
  // holds them all.
  const int expected_passing = provider == "teamtailor" ? 0 : 1;
  EXPECT_EQ(first.passing_filters, expected_passing);
  EXPECT_EQ(first.new_jobs, expected_passing);
  EXPECT_EQ(first.existing_jobs, 0);
  // The run page's figures: one company, the new jobs, the held ones (the
  // title-filtered chef is not stored) and no errors.
  EXPECT_EQ(first.on_hold_jobs, 2 - expected_passing);
  // Most providers give "1 1 1 0" after the name, and Teamtailor gives "1 0 2 0".
  EXPECT_EQ(env.counts_markers(),
            std::vector<std::string>{"__APP_SCAN_COUNTS__ " + provider + " 1 " + std::to_string(expected_passing) +
                                     " " + std::to_string(2 - expected_passing) + " 0"});

  // Zero where the list already carries everything, one for Workable, which fetches a single
  // detailed list, and otherwise two: the matching and the abroad posting. The chef is filtered by
  // title before a detail is requested.
  const std::size_t details = provider == "ashby" || provider == "teamtailor" || provider == "personio" ? 0
                              : provider == "workable"                                                  ? 1
                                                                                                        : 2;
  EXPECT_EQ(test::detail_requests(env.server(), provider, board), details);
  // Held jobs are stored as well as passing ones. Only the filtered chef is missing.
  EXPECT_EQ(jobs_of(provider), 2u);
  EXPECT_EQ(test::processed_status(provider, listing_id_of(provider, board, matching)),
            expected_passing ? "passed" : "quarantined");
  EXPECT_EQ(test::processed_status(provider, listing_id_of(provider, board, chef)), "filtered");
  EXPECT_EQ(test::processed_status(provider, listing_id_of(provider, board, abroad)), "quarantined");
  for (const auto& job : test::stored_jobs()) {
    EXPECT_EQ(job.company_id, company_uuid(1));
    // Greenhouse and Rippling take the company name from the posting.
    if (provider != "greenhouse" && provider != "rippling") {
      EXPECT_EQ(job.company, "Acme " + provider);
    }
    auto evaluation = test::evaluation_of(job.id);
    if (job.source_listing_id == listing_id_of(provider, board, abroad)) {
      ASSERT_TRUE(evaluation);
      EXPECT_EQ(evaluation->first, "quarantine");
      // The second part has to be present and longer than four characters, so an evaluation
      // without real content doesn't pass.
      EXPECT_TRUE(evaluation->second && evaluation->second->size() > 4) << provider;
    }
  }

  auto messages = log.messages();
  // The lines below index into the messages, so a short log must end the test here.
  ASSERT_GE(messages.size(), 4u);
  std::string name = std::string(find_scanner(provider)->name);
  std::string upper = name;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(messages[0], std::string(80, '='));
  EXPECT_EQ(messages[1], upper + " SCAN");
  EXPECT_EQ(messages[3], "Boards: 1");
  EXPECT_TRUE(log.contains(upper + " SCAN COMPLETE"));
  EXPECT_TRUE(log.contains("jobs_retrieved:           3\n"));
  // Teamtailor words its last two closing lines differently from the other providers.
  if (provider == "teamtailor") {
    EXPECT_TRUE(log.contains("excluded_companies:       1\n"));
    EXPECT_TRUE(log.contains("elapsed_seconds:          "));
  } else {
    EXPECT_TRUE(log.contains("Excluded companies:       1\n"));
    EXPECT_TRUE(log.contains("[PERF] " + name + ": "));
  }

  // A new worker: nothing processed is fetched again; the filtered listing is
  // looked at again from the list (its title still does not match).
  env.new_process();
  env.server().clear_requests();
  ScanStatistics second = scan(provider);
  // The matching and the abroad posting are skipped. The chef was stored as filtered, which
  // doesn't count as processed here, but its title still keeps it from passing.
  EXPECT_EQ(second.skipped_processed, 2);
  EXPECT_EQ(second.passing_filters, 0);
  EXPECT_EQ(test::detail_requests(env.server(), provider, board), 0u);

  // Once the filtered listing's title matches, it is fetched.
  env.new_process();
  env.server().clear_requests();
  // The posting keeps its id and only the title changes, so a scan that skipped filtered listings
  // by id would miss it.
  chef.title = "Staff Software Engineer";
  test::serve_board(env.server(), provider, board, {matching, chef, abroad});
  ScanStatistics third = scan(provider);
  EXPECT_EQ(third.skipped_processed, 2);
  // Only the former chef needs a detail. For Workable, the one request is again the whole detailed
  // list.
  EXPECT_EQ(test::detail_requests(env.server(), provider, board), details ? 1u : 0u);
  // The two jobs from the first scan plus the renamed one, which is stored whether it passes or is
  // held.
  EXPECT_EQ(jobs_of(provider), 3u);
}

// A provider added here also needs its place in the test's detail count, where a name not
// mentioned falls through to 2.
INSTANTIATE_TEST_SUITE_P(Providers, EveryProviderTest,
                         ::testing::Values("ashby", "bamboohr", "greenhouse", "lever", "polymer", "rippling",
                                           "workable", "teamtailor", "personio", "smartrecruiters", "workday"));

// Compares the fixed lines letter for letter. Providers differ in whether the board count has a
// thousands separator, and Teamtailor differs in its last two lines.
TEST(ScanLinesTest, BannerAndClosingLinesOfEveryProvider) {
  struct Case {
    std::string provider, boards, excluded, elapsed;
  };
  const std::vector<Case> cases{
      {"ashby", "Boards: 1,234", "Excluded companies:       1,005", "[PERF] Ashby: 12.3s elapsed"},
      {"bamboohr", "Boards: 1,234", "Excluded companies:       1,005", "[PERF] BambooHR: 12.3s elapsed"},
      {"greenhouse", "Boards: 1,234", "Excluded companies:       1,005", "[PERF] Greenhouse: 12.3s elapsed"},
      {"lever", "Boards: 1234", "Excluded companies:       1,005", "[PERF] Lever: 12.3s elapsed"},
      {"polymer", "Boards: 1234", "Excluded companies:       1,005", "[PERF] Polymer: 12.3s elapsed"},
      {"rippling", "Boards: 1234", "Excluded companies:       1,005", "[PERF] Rippling: 12.3s elapsed"},
      {"workable", "Boards: 1234", "Excluded companies:       1,005", "[PERF] Workable: 12.3s elapsed"},
      {"teamtailor", "Boards: 1,234", "excluded_companies:       1,005", "elapsed_seconds:          12.3"},
  };
  // The values go by position: scanned, failed, retrieved, skipped, passing, new and existing.
  // They lie on both sides of 1,000, so 999 must stay plain while 1000 gains a comma.
  ScanStatistics stats{1234, 12, 1234567, 1000, 999, 1001, 0};
  for (const auto& c : cases) {
    const ScannerDescription& provider = *find_scanner(c.provider);
    EXPECT_EQ(boards_line(provider, 1234), c.boards) << c.provider;
    // The elapsed time is cut to one decimal place, so 12.345 is printed as 12.3.
    EXPECT_EQ(closing_statistics_lines(provider, stats, 1005, 12.345),
              (std::vector<std::string>{"boards_scanned:           1,234", "boards_failed:            12",
                                        "jobs_retrieved:           1,234,567", "skipped_processed:        1,000",
                                        "passing_filters:          999", "new_jobs:                 1,001",
                                        "existing_jobs:            0", c.excluded, c.elapsed}))
        << c.provider;
  }
}

TEST_F(ScanTest, NoEligibleBoardsGivesBannerWithZeroBoardsAndAClosingBlockOfZeros) {
  auto log = env.search_log("lever");
  ScanStatistics stats = scan("lever");
  EXPECT_EQ(stats, ScanStatistics{});
  EXPECT_TRUE(env.markers().empty());
  // Only the zeros for the run page's result line.
  EXPECT_EQ(env.counts_markers(), std::vector<std::string>{"__APP_SCAN_COUNTS__ lever 0 0 0 0"});
  auto messages = log.messages();
  // Four banner lines, three heading lines of the closing block, seven statistics, then the
  // excluded count and the elapsed time. The statistics therefore start at index 7 and the
  // excluded count is at 14.
  ASSERT_EQ(messages.size(), 4u + 3u + 7u + 2u);
  EXPECT_EQ(messages[3], "Boards: 0");
  EXPECT_EQ(messages[7], "boards_scanned:           0");
  EXPECT_EQ(messages[13], "existing_jobs:            0");
  EXPECT_EQ(messages[14], "Excluded companies:       0");
}

// Two timeouts, one answer and three more timeouts. The answer in third place starts the count
// again, so the provider stops after the sixth board and the seventh is never asked.
TEST_F(ScanTest, ThreeTimeoutsInARowStopTheProvider) {
  std::vector<nlohmann::ordered_json> companies;
  std::atomic<int> list_requests{0};
  for (int n = 1; n <= 7; ++n) {
    const std::string token = "board" + std::to_string(n);
    companies.push_back(company_record(company_uuid(n), "Company " + std::to_string(n), "greenhouse",
                                       test::board_url("greenhouse", token)));
    env.server().on(FakeBoards::greenhouse_jobs(token), [&list_requests](const test::FakeRequest&) {
      // Counts requests in order of arrival across all boards. Boards are visited in random order,
      // so going by board number would not give the intended sequence.
      const int index = ++list_requests;
      FakeReply reply = FakeReply::json({{"jobs", nlohmann::json::array()}});
      // Boards 1 and 2 time out, 3 answers, 4 to 6 time out.
      if (index != 3) reply = reply.with_delay(std::chrono::milliseconds(2500));
      return reply;
    });
  }
  env.catalog(companies);
  auto log = env.search_log("greenhouse");
  // One board at a time, since "in a row" only has a definite meaning when the requests don't
  // overlap.
  ScanStatistics stats = scan("greenhouse", 1);
  EXPECT_EQ(stats.boards_scanned, 6);
  EXPECT_EQ(stats.boards_failed, 5);
  auto markers = env.markers();
  // Six progress markers and the stop marker. The seventh board gets none.
  ASSERT_EQ(markers.size(), 7u);
  EXPECT_EQ(markers[5], "__APP_PROGRESS__ greenhouse 6 7");
  EXPECT_EQ(markers[6], "__APP_PROVIDER_STOPPED__ greenhouse");
  // The counts follow each board; the five timeouts are its errors.
  const auto counts = env.counts_markers();
  // One line for each visited board. The stop itself adds no further counts.
  ASSERT_EQ(counts.size(), 6u);
  EXPECT_EQ(counts.front(), "__APP_SCAN_COUNTS__ greenhouse 1 0 0 1");
  EXPECT_EQ(counts.back(), "__APP_SCAN_COUNTS__ greenhouse 6 0 0 5");
  // Every timeout is a structured warning; the human line follows all but the
  // one that stops the provider; the closing block is still written.
  int warnings = 0, skipped_lines = 0;
  for (const auto& message : log.messages()) {
    warnings +=
        message.starts_with("{\"company\": \"Company ") && message.find("\"stage\": \"fetch\"") != std::string::npos;
    skipped_lines += message.starts_with("    WARNING: We couldn't search Company ");
  }
  EXPECT_EQ(warnings, 5);
  // Five timeouts less the one that stops the provider.
  EXPECT_EQ(skipped_lines, 4);
  EXPECT_TRUE(log.contains("[INFO] GREENHOUSE SCAN COMPLETE\n"));
  EXPECT_TRUE(log.contains("[INFO] boards_failed:            5\n"));
}

// The board visited first excludes the other company while its own request is being answered, so
// the test holds whichever of the two leads.
TEST_F(ScanTest, CompanyExcludedDuringTheScanIsSkippedWithoutAMarker) {
  for (int n : {1, 2}) {
    const std::string token = "board" + std::to_string(n);
    // Gives 2 for board 1 and 1 for board 2.
    const int other = 3 - n;
    env.server().on(FakeBoards::greenhouse_jobs(token), [other](const test::FakeRequest&) {
      update_company(company_uuid(other), ordered_json{{"excluded", true}});
      return FakeReply::json({{"jobs", nlohmann::json::array()}});
    });
  }
  env.catalog({company_record(company_uuid(1), "One", "greenhouse", test::board_url("greenhouse", "board1")),
               company_record(company_uuid(2), "Two", "greenhouse", test::board_url("greenhouse", "board2"))});
  // Boards must be fetched one at a time. In parallel, the second request could already be under
  // way when its company is excluded.
  ScanStatistics stats = scan("greenhouse", 1);
  EXPECT_EQ(stats.boards_scanned, 1);
  // The total stays at 2 although the second board is never counted, so the last marker doesn't
  // reach it.
  EXPECT_EQ(env.markers(), std::vector<std::string>{"__APP_PROGRESS__ greenhouse 1 2"});
}

// Here too the first board to answer takes the other company away, this time by deleting its
// record. An excluded company is skipped, but one that has vanished from the catalog ends the run
// with an error.
TEST_F(ScanTest, CompanyRemovedDuringTheScanEndsTheWorker) {
  env.server().on(FakeBoards::greenhouse_jobs("board1"), [](const test::FakeRequest&) {
    modify_companies([](CompanyList& companies) {
      companies.erase(std::remove_if(companies.begin(), companies.end(),
                                     [](const CompanyRecord& c) { return c["id"] == company_uuid(2); }),
                      companies.end());
      return true;
    });
    return FakeReply::json({{"jobs", nlohmann::json::array()}});
  });
  env.server().on(FakeBoards::greenhouse_jobs("board2"), [](const test::FakeRequest&) {
    modify_companies([](CompanyList& companies) {
      companies.erase(std::remove_if(companies.begin(), companies.end(),
                                     [](const CompanyRecord& c) { return c["id"] == company_uuid(1); }),
                      companies.end());
      return true;
    });
    return FakeReply::json({{"jobs", nlohmann::json::array()}});
  });
  env.catalog({company_record(company_uuid(1), "One", "greenhouse", test::board_url("greenhouse", "board1")),
               company_record(company_uuid(2), "Two", "greenhouse", test::board_url("greenhouse", "board2"))});
  // The error has to get out of run_scan instead of being recorded as a failure of one board.
  EXPECT_THROW(scan("greenhouse", 1), UserError);
}

// The first two addresses differ in host, letter case and surrounding spaces, yet both come down
// to the board acme. The third isn't a Greenhouse address and adds no board.
TEST_F(ScanTest, DuplicateBoardIsScannedOnceForTheFirstCompany) {
  test::serve_board(env.server(), "greenhouse", "acme", {Posting{"11"}});
  env.catalog({company_record(company_uuid(1), "First", "greenhouse", "https://job-boards.greenhouse.io/acme"),
               company_record(company_uuid(2), "Second", "greenhouse", " https://boards.greenhouse.io/ACME "),
               company_record(company_uuid(3), "Not a board", "greenhouse", "https://example.com/acme")});
  auto log = env.search_log("greenhouse");
  ScanStatistics stats = scan("greenhouse");
  EXPECT_EQ(stats.boards_scanned, 1);
  EXPECT_TRUE(log.contains(
      "Duplicate Greenhouse board acme claimed by Second; already assigned to First. Keeping the first assignment."));
  auto jobs = test::stored_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // Catalog order decides who owns the board, not the random order of the visits.
  EXPECT_EQ(jobs[0].company_id, company_uuid(1));
}

TEST_F(ScanTest, EveryScanVisitsTheBoardsInANewRandomOrder) {
  std::vector<nlohmann::ordered_json> companies;
  for (int n = 1; n <= 4; ++n) {
    companies.push_back(company_record(company_uuid(n), "Company " + std::to_string(n), "greenhouse",
                                       test::board_url("greenhouse", "board" + std::to_string(n))));
  }
  env.catalog(companies);
  // Each board leads about a quarter of the loads; a fixed or rotated order
  // would give one board all or none of them.
  std::map<std::string, int> first;
  for (int load = 0; load < 200; ++load) {
    // Only the boards are loaded here, nothing is scanned, so 200 rounds stay cheap.
    auto [boards, excluded] = load_boards(*find_scanner("greenhouse"));
    ASSERT_EQ(boards.size(), 4u);
    ++first[boards.front().first];
  }
  ASSERT_EQ(first.size(), 4u);
  // The expected count is 200 / 4 = 50 with a standard deviation of about 6, so 20 lies almost
  // five deviations below. A fair shuffle practically never fails this.
  for (const auto& [board, count] : first) EXPECT_GE(count, 20) << board;
}

// Puts one unusable element ahead of a good one and checks that it is counted and recorded, and
// that the good one is still stored.
TEST_F(ScanTest, ElementPreTestsAndMissingIdentifiers) {
  struct Case {
    std::string provider;
    nlohmann::json bad_element;
    std::string stage;
    std::string error;
  };
  // The cases cover an absent, a null, an empty and a blank identifier, and elements that aren't
  // objects at all. Teamtailor reports such an element at the stage "listing", while for
  // Greenhouse the array {1, 2} is just a listing without an id.
  const std::vector<Case> cases{
      {"ashby", {{"title", "Software Engineer"}, {"jobUrl", ""}}, "listing_id", "Ashby listing has no jobUrl"},
      {"teamtailor", "not an object", "listing", "Teamtailor listing is not an object"},
      {"teamtailor", {{"title", "Software Engineer"}}, "listing_id", "Teamtailor listing has no id"},
      {"greenhouse", {{"title", "Software Engineer"}, {"id", nullptr}}, "listing_id", "Greenhouse listing has no id"},
      {"greenhouse", {1, 2}, "listing_id", "Greenhouse listing has no id"},
      {"lever", {{"text", "Software Engineer"}, {"id", ""}}, "listing_id", "Lever posting has no id"},
      {"workable",
       {{"title", "Software Engineer"}, {"shortcode", "  "}},
       "listing_id",
       "Workable posting has no shortcode"},
  };
  for (const auto& c : cases) {
    // Each case gets its own environment, so the job count after the scan belongs to this case
    // alone.
    ScanEnvironment local;
    const std::string board = "acme";
    Posting good{posting_id(c.provider, 1)};
    test::serve_board(local.server(), c.provider, board, {good});
    std::vector<nlohmann::json> elements{c.bad_element, test::list_element(c.provider, board, good)};
    // Replaces the list that serve_board set up. The good posting's detail from that call remains
    // available.
    test::serve_list(local.server(), c.provider, board, elements);
    local.catalog({company_record(company_uuid(1), "Acme", c.provider, test::board_url(c.provider, board))});
    auto log = local.search_log(c.provider);
    ScanStatistics stats = scan(c.provider);
    // The broken element counts as retrieved too.
    EXPECT_EQ(stats.jobs_retrieved, 2) << c.provider << " " << c.error;
    EXPECT_EQ(jobs_of(c.provider), 1u) << c.provider << " " << c.error;
    EXPECT_TRUE(log.contains("\"error\": \"" + c.error + "\"")) << c.provider << log.text();
    EXPECT_TRUE(log.contains("\"stage\": \"" + c.stage + "\"")) << c.provider;
  }
}

TEST_F(ScanTest, UnlistedAshbyPostingIsCountedRetrievedButNothingElse) {
  Posting listed{"listed-1"}, hidden{"hidden-1"};
  nlohmann::json unlisted = test::list_element("ashby", "acme", hidden);
  // The unlisted posting is otherwise complete, so this flag alone keeps it out.
  unlisted["isListed"] = false;
  test::serve_list(env.server(), "ashby", "acme", {unlisted, test::list_element("ashby", "acme", listed)});
  env.catalog({company_record(company_uuid(1), "Acme", "ashby", test::board_url("ashby", "acme"))});
  auto log = env.search_log("ashby");
  ScanStatistics stats = scan("ashby");
  EXPECT_EQ(stats.jobs_retrieved, 2);
  EXPECT_EQ(stats.passing_filters, 1);
  EXPECT_EQ(jobs_of("ashby"), 1u);
  // Leaving out an unlisted posting is normal and must not be logged as a problem.
  EXPECT_FALSE(log.contains("ERROR"));
}

// Zero is a real id. A test for truth instead of for presence would reject it as missing.
TEST_F(ScanTest, GreenhouseIdZeroIsAnIdentifier) {
  test::serve_board(env.server(), "greenhouse", "acme", {Posting{"0"}});
  env.catalog({company_record(company_uuid(1), "Acme", "greenhouse", test::board_url("greenhouse", "acme"))});
  scan("greenhouse");
  EXPECT_EQ(test::processed_status("greenhouse", "0"), "passed");
}

// Three matching postings on each board share one detailed list. On the broken board, the failure
// of that one request is also shared, so all three postings fail without asking again.
TEST_F(ScanTest, WorkableFetchesItsDetailedListOnceAndRepeatsItsFailure) {
  std::vector<Posting> postings{Posting{"AA1"}, Posting{"AA2"}, Posting{"AA3"}};
  test::serve_board(env.server(), "workable", "acme", postings);
  test::serve_board(env.server(), "workable", "broken", {Posting{"BB1"}, Posting{"BB2"}, Posting{"BB3"}});
  // The plain list and the detailed list have the same path. Only the query tells them apart, so
  // the plain list still answers.
  env.server().reply(FakeBoards::workable_account("broken") + "?details=true", FakeReply::status_only(500));
  env.catalog({company_record(company_uuid(1), "Acme", "workable", test::board_url("workable", "acme")),
               company_record(company_uuid(2), "Broken", "workable", test::board_url("workable", "broken"))});
  auto log = env.search_log("workable");
  ScanStatistics stats = scan("workable");
  // All three come from Acme.
  EXPECT_EQ(stats.passing_filters, 3);
  EXPECT_EQ(test::detail_requests(env.server(), "workable", "acme"), 1u);
  EXPECT_EQ(test::detail_requests(env.server(), "workable", "broken"), 1u);
  std::size_t failures = 0;
  for (const auto& line : log.messages()) {
    failures += line == "    WARNING: We couldn't process one job from Broken. We skipped it and continued.";
  }
  // One line for each posting, although only one request failed.
  EXPECT_EQ(failures, 3u);
}

// The same slow detail is logged at a different level depending on the provider: as a warning for
// Greenhouse and as an error for Lever.
TEST_F(ScanTest, ListingTimeoutIsAWarningWhereTheProviderHasTheBranchAndAnErrorElsewhere) {
  for (const std::string provider : {"greenhouse", "lever"}) {
    ScanEnvironment local;
    Posting slow{posting_id(provider, 1)};
    test::serve_board(local.server(), provider, "acme", {slow});
    const std::string detail = provider == "greenhouse" ? FakeBoards::greenhouse_job("acme", slow.id)
                                                        : FakeBoards::lever_posting("acme", slow.id);
    local.server().reply(
        detail, FakeReply::json(test::detail_body(provider, "acme", slow)).with_delay(std::chrono::milliseconds(2500)));
    local.catalog({company_record(company_uuid(1), "Acme", provider, test::board_url(provider, "acme"))});
    auto log = local.search_log(provider);
    ScanStatistics stats = scan(provider);
    // A detail that times out costs the listing, not the board.
    EXPECT_EQ(stats.boards_failed, 0);
    const std::string text = log.text();
    // Compares two booleans, so the line has to appear for Greenhouse and must be absent for
    // Lever. The check after it is the reverse.
    EXPECT_EQ(text.find("[WARNING] {\"company\": \"Acme\"") != std::string::npos, provider == "greenhouse") << text;
    EXPECT_EQ(text.find("[ERROR] {\"company\": \"Acme\"") != std::string::npos, provider == "lever") << text;
    EXPECT_TRUE(log.contains("\"stage\": \"process\""));
    EXPECT_TRUE(log.contains("\"error\": \"TimeoutError: "));
    // No status is stored, so the listing stays open for the next scan.
    EXPECT_FALSE(test::processed_status(provider, slow.id));
  }
}

TEST_F(ScanTest, FailedListingIsTriedAgainByTheNextScan) {
  Posting flaky{"77"};
  test::serve_board(env.server(), "greenhouse", "acme", {flaky});
  // The replies are used up in order. The first scan takes the 500 and doesn't repeat the request,
  // which leaves the real body for the second scan.
  env.server().replies(FakeBoards::greenhouse_job("acme", "77"),
                       {FakeReply::status_only(500), FakeReply::json(test::detail_body("greenhouse", "acme", flaky))});
  env.catalog({company_record(company_uuid(1), "Acme", "greenhouse", test::board_url("greenhouse", "acme"))});
  auto log = env.search_log("greenhouse");
  EXPECT_EQ(scan("greenhouse").passing_filters, 0);
  // The id is logged as the number the list gave, without quotes.
  EXPECT_TRUE(log.contains("\"job_id\": 77"));
  EXPECT_TRUE(log.contains("\"title\": \"Senior Software Engineer\""));
  EXPECT_FALSE(test::processed_status("greenhouse", "77"));
  env.new_process();
  EXPECT_EQ(scan("greenhouse").new_jobs, 1);
  EXPECT_EQ(test::processed_status("greenhouse", "77"), "passed");
}

// Sends script markup, a javascript address and bytes that aren't text through whole scans. Each
// may cost its own listing at most, and the listing after them must still be stored.
TEST_F(ScanTest, HostilePayloadsLeaveTheWorkerRunning) {
  Posting scripted{"91"};
  scripted.description = "<p>Join us</p><script>alert('x')</script><img src=x onerror=alert(1)>";
  Posting javascript_url{"92"};
  javascript_url.url = "javascript:alert(1)";
  Posting broken_utf8{"93"};
  Posting fine{"94"};
  test::serve_board(env.server(), "greenhouse", "acme", {scripted, javascript_url, broken_utf8, fine});
  // The bytes ff and fe never occur in valid UTF-8, so the body can't be decoded as it stands.
  const std::string invalid = std::string("{\"id\": 93, \"title\": \"Software Engineer \xff\xfe\", ") +
                              "\"absolute_url\": \"https://job-boards.greenhouse.io/acme/jobs/93\"}";
  env.server().reply(FakeBoards::greenhouse_job("acme", "93"), FakeReply::text(invalid, 200, "application/json"));
  Posting raw_html{"raw-1"};
  // The same description goes through Ashby, whose text comes from the list and not from a detail
  // request.
  raw_html.description = scripted.description;
  test::serve_board(env.server(), "ashby", "acme", {raw_html});
  env.catalog({company_record(company_uuid(1), "Acme", "greenhouse", test::board_url("greenhouse", "acme")),
               company_record(company_uuid(2), "Acme", "ashby", test::board_url("ashby", "acme"))});
  ScanStatistics stats = scan("greenhouse");
  EXPECT_EQ(stats.jobs_retrieved, 4);
  EXPECT_EQ(scan("ashby").new_jobs, 1);
  std::map<std::string, test::StoredJob> by_listing;
  for (const auto& job : test::stored_jobs()) by_listing[job.source_listing_id.value_or("")] = job;
  ASSERT_TRUE(by_listing.count("91"));
  EXPECT_EQ(by_listing["91"].description.value_or("").find("<script"), std::string::npos);
  // An Ashby listing is identified by its address, not by the bare posting id.
  const std::string ashby_listing = "https://jobs.ashbyhq.com/acme/raw-1";
  ASSERT_TRUE(by_listing.count(ashby_listing));
  EXPECT_EQ(by_listing[ashby_listing].description.value_or("").find("<script"), std::string::npos);
  EXPECT_EQ(by_listing[ashby_listing].description.value_or("").find("onerror"), std::string::npos);
  // Cleaning must keep the readable text. An empty description would pass the two checks before
  // this one.
  EXPECT_NE(by_listing[ashby_listing].description.value_or("").find("Join us"), std::string::npos);
  EXPECT_FALSE(by_listing.count("92"));
  EXPECT_TRUE(by_listing.count("94"));
  // rfind with position 0 can only match at the start, so this is a prefix test.
  for (const auto& [id, job] : by_listing) EXPECT_EQ(job.url.rfind("https://", 0), 0u) << id << " " << job.url;
}

// Covers the three outcomes for a board that has disappeared: found at another provider, found
// nowhere, and reported missing with 422 instead of 404.
TEST_F(ScanTest, VanishedBoardMovesToAnotherProviderOrIsExcluded) {
  // Lever knows "moved"; nobody knows "gone"; Polymer answers 422 for "lost".
  env.server().reply(FakeBoards::greenhouse_jobs("moved"), FakeReply::status_only(404, "{\"status\":404}"));
  env.server().reply(FakeBoards::greenhouse_jobs("gone"), FakeReply::status_only(404, "{\"status\":404}"));
  // An empty list is enough to show that Lever knows the board. It needs no open jobs.
  env.server().reply(FakeBoards::lever_postings("moved"), FakeReply::json(nlohmann::json::array()));
  env.server().reply(FakeBoards::polymer_jobs("lost"),
                     FakeReply::status_only(422, "{\"message\":\"no careers_page\"}"));
  env.catalog({company_record(company_uuid(1), "Moved", "greenhouse", test::board_url("greenhouse", "moved")),
               company_record(company_uuid(2), "Gone", "greenhouse", test::board_url("greenhouse", "gone")),
               company_record(company_uuid(3), "Lost", "polymer", test::board_url("polymer", "lost"))});
  auto log = env.search_log("greenhouse");
  ScanStatistics stats = scan("greenhouse");
  EXPECT_EQ(stats.boards_scanned, 2);
  // Only Gone counts as failed. Moved was found again, so its 404 is not held against it.
  EXPECT_EQ(stats.boards_failed, 1);
  EXPECT_TRUE(
      log.contains("    MIGRATED: Moved moved from Greenhouse to lever. We updated the company and continued."));
  EXPECT_TRUE(log.contains("    STOPPED: We will no longer search Gone because its job board is no longer available."));
  EXPECT_EQ(scan("polymer").boards_failed, 1);

  std::map<std::string, nlohmann::json> catalog;
  // Keyed by name, as the catalog is a list and its order shouldn't matter here.
  for (const auto& c : env.read_catalog()) catalog[c["name"]] = c;
  EXPECT_EQ(catalog["Moved"]["board_type"], "lever");
  EXPECT_EQ(catalog["Moved"]["board_url"], "https://jobs.lever.co/moved");
  EXPECT_EQ(catalog["Moved"]["excluded"], false);
  EXPECT_EQ(catalog["Gone"]["excluded"], true);
  EXPECT_EQ(catalog["Lost"]["excluded"], true);

  // The next scan leaves the excluded companies out and counts them.
  auto next = env.search_log("lever");
  // The moved company now belongs to Lever and is scanned there without any further step.
  EXPECT_EQ(scan("lever").boards_scanned, 1);
  // Gone and Lost belonged to other providers, so the count covers the whole catalog and not just
  // Lever's companies.
  EXPECT_TRUE(next.contains("Excluded companies:       2\n"));
}

// The body can't be parsed as JSON, which is a different failure from a bad status. It is logged
// with the board's slug, and the other board is still searched.
TEST_F(ScanTest, UnexpectedBoardFailureIsRecordedWithItsBoardFieldAndTheScanGoesOn) {
  env.server().reply(FakeBoards::teamtailor_feed("broken"), FakeReply::malformed_json());
  test::serve_board(env.server(), "teamtailor", "fine", {Posting{"5"}});
  env.catalog({company_record(company_uuid(1), "Broken", "teamtailor", test::board_url("teamtailor", "broken")),
               company_record(company_uuid(2), "Fine", "teamtailor", test::board_url("teamtailor", "fine"))});
  auto log = env.search_log("teamtailor");
  ScanStatistics stats = scan("teamtailor");
  EXPECT_EQ(stats.boards_scanned, 2);
  // This kind of failure appears in the log only and doesn't raise the failed count.
  EXPECT_EQ(stats.boards_failed, 0);
  EXPECT_EQ(stats.jobs_retrieved, 1);
  EXPECT_TRUE(log.contains("[ERROR] {\"board_slug\": \"broken\", \"company\": \"Broken\", \"error\": \"DataError: "));
  EXPECT_TRUE(log.contains("    WARNING: We couldn't search Broken. We skipped it and continued."));
}

// The stop request already exists when the worker starts, so the scan ends before it gets to a
// listing's detail.
TEST_F(ScanTest, StopRequestEndsTheScanWithStatusZeroWithoutTheClosingBlock) {
  test::TempDir dir;
  // The file is written without content, and that is enough to request the stop.
  test::write_file(dir / "stop", "");
  setenv("APP_SCAN_STOP_FILE", (dir / "stop").c_str(), 1);
  test::serve_board(env.server(), "greenhouse", "acme", {Posting{"1"}});
  env.catalog({company_record(company_uuid(1), "Acme", "greenhouse", test::board_url("greenhouse", "acme"))});
  auto log = env.search_log("greenhouse");
  try {
    run_scanner_worker("ats.greenhouse.scanner");
    // Reached only if the worker returns normally. A stop has to arrive as a WorkerExit.
    ADD_FAILURE() << "the scan did not stop";
  } catch (const WorkerExit& exit) {
    // Status 0 marks the stop as an ordinary end and not as a failure.
    EXPECT_EQ(exit.status(), 0);
  }
  EXPECT_FALSE(log.contains("SCAN COMPLETE"));
  EXPECT_EQ(test::detail_requests(env.server(), "greenhouse", "acme"), 0u);
}

}  // namespace
}  // namespace bw
