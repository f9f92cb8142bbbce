// Whole scans of Workday, SmartRecruiters and Personio boards in this process:
// detail suspension, the empty-board note, the German feed and identifiers.
#include <gtest/gtest.h>

#include "ats/common/client.h"
#include "ats/common/scanner_worker.h"
#include "ats/teamtailor/client.h"
#include "ats/workday/client.h"
#include "foundation/http.h"
#include "normalize/normalizer.h"
#include "scan_support/scan_environment.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using nlohmann::json;
using test::board_url;
using test::company_record;
using test::company_uuid;
using test::FakeBoards;
using test::FakeReply;
using test::Posting;
using test::posting_id;
using test::ScanEnvironment;

// Drives complete provider scans against a scripted board server and checks the statistics, stored
// jobs, log records and requests they leave behind. A test builds its boards, writes the catalog
// and calls scan, which flushes the processed listings after the run so that they can be read
// back. The fixture replaces the clock and the sleeper with a pair that work together, so a wait
// costs no real time. Tests that scan again start a new process first and clear the recorded
// requests, so the second scan is counted alone. The last test calls the Teamtailor readers
// directly.
ScanStatistics scan(const std::string& provider) {
  ScanStatistics stats = run_scan(*find_scanner(provider));
  flush_processed_listings();
  return stats;
}

// Owns the time that the scanned code sees: a wait adds its seconds to now and returns at once, so
// a deadline checked after the wait has really passed on this clock.
class LaterScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Workday's client keeps state outside the fixture, so without this call one test's rate limit
    // could reach into the next.
    ats::workday::reset_for_tests();
    // Pacing and 429 waits pass at once on a clock that the waits move.
    ats::set_steady_clock_for_tests([this] { return now; });
    ats::set_sleeper_for_tests([this](double seconds) {
      // The wait arrives as fractional seconds, and a steady_clock time point only takes whole
      // ticks without a cast. Anything below one tick is dropped.
      now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    });
  }
  // Both hooks hold a pointer to this fixture. They must be emptied before it is destroyed, or a
  // later scan would call into a dead object.
  void TearDown() override {
    ats::set_sleeper_for_tests({});
    ats::set_steady_clock_for_tests({});
  }
  // Starts one hour after the clock's epoch, so it can't be mistaken for a default time point,
  // which is the epoch itself.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  ScanEnvironment env;
};

// Of ten listings, two details succeed, the third is rate limited, and seven are never requested.
// The counts rely on the details being fetched in list order.
TEST_F(LaterScanTest, WorkdayDetailStillRateLimitedSuspendsTheBoardsOtherDetails) {
  std::vector<Posting> postings;
  for (int n = 1; n <= 10; ++n) postings.emplace_back(posting_id("workday", n));
  const std::string url = test::serve_board(env.server(), "workday", "globex", postings);
  // The third detail draws 429 twice: the seven after it wait for the next scan.
  env.server().reply(FakeBoards::workday_job("globex.wd3", "globex", "Careers", postings[2].id),
                     FakeReply::rate_limited("1"));
  env.catalog({company_record(company_uuid(1), "Globex", "workday", url)});
  auto log = env.search_log("workday");
  const ScanStatistics stats = scan("workday");
  EXPECT_EQ(stats.jobs_retrieved, 10);
  EXPECT_EQ(stats.new_jobs, 2);
  // The seven suspended listings add no request: 1 + 1 + 2 = 4.
  EXPECT_EQ(test::detail_requests(env.server(), "workday", "globex"), 4u) << "two, the 429 and its repeat";
  // The suspended listings fail with the stored 429, by their raw identifier.
  EXPECT_TRUE(log.contains("\"error\": \"HttpStatusError: HTTP 429")) << log.text();
  EXPECT_TRUE(log.contains("\"job_id\": \"/job/Remote/Software-Engineer_R-10\"")) << log.text();

  // The next scan fetches the rest.
  env.new_process();
  // Needed besides new_process: the suspension must be gone before the details can be asked for
  // again.
  ats::workday::reset_for_tests();
  env.server().clear_requests();
  // The third detail now gets its real body, so nothing draws a 429 in the second scan.
  env.server().reply(FakeBoards::workday_job("globex.wd3", "globex", "Careers", postings[2].id),
                     FakeReply::json(test::detail_body("workday", "globex", postings[2])));
  const ScanStatistics second = scan("workday");
  // Only the two stored listings count as processed. The rate-limited one and the seven suspended
  // ones stayed open, which gives 10 - 2 = 8 new jobs.
  EXPECT_EQ(second.skipped_processed, 2);
  EXPECT_EQ(second.new_jobs, 8);
}

TEST_F(LaterScanTest, SmartRecruitersNotesABoardThatListsNothing) {
  env.server().serve_smartrecruiters_company("Typo", {});
  env.catalog({company_record(company_uuid(1), "Typo Inc", "smartrecruiters", board_url("smartrecruiters", "Typo"))});
  auto log = env.search_log("smartrecruiters");
  const ScanStatistics stats = scan("smartrecruiters");
  EXPECT_EQ(stats.boards_scanned, 1);
  // An empty list is a valid answer, so the only trace is the note, which names the company as the
  // catalog does and not by its board token.
  EXPECT_EQ(stats.boards_failed, 0);
  EXPECT_TRUE(log.contains(
      "    NOTE: SmartRecruiters listed no postings for Typo Inc. If the company has open jobs, check its board URL."))
      << log.text();
}

// Of three positions, only the first needs the German feed: its title matches and its text is
// empty. The chef has no text either but fails the title filter, and the third already has its
// text.
TEST_F(LaterScanTest, PersonioReadsGermanTextOnceOnlyWhenANewMatchingPositionNeedsIt) {
  Posting english{posting_id("personio", 1)};
  english.description = "";
  Posting chef{posting_id("personio", 2), "Head Chef"};
  chef.description = "";
  Posting described{posting_id("personio", 3)};
  const std::string url = test::serve_board(env.server(), "personio", "acmede", {english, chef, described});
  // The copy keeps the identifier, which is what links the German text to the English position.
  Posting german = english;
  german.description = "<p>Die Plattform bauen.</p>";
  const std::string feed = FakeBoards::personio_feed("acmede");
  // The reply is tied to the query string, so the plain feed path keeps serving the English
  // positions. The German feed holds position 1 alone.
  env.server().reply(feed + "?language=de",
                     FakeReply::text("<?xml version=\"1.0\"?><workzag-jobs><position><id>" + english.id +
                                         "</id><jobDescriptions><jobDescription><name>Aufgaben</name><value><![CDATA[" +
                                         german.description +
                                         "]]></value></jobDescription></jobDescriptions>"
                                         "</position></workzag-jobs>",
                                     200, "text/xml"));
  env.catalog({company_record(company_uuid(1), "Acme DE", "personio", url)});
  const ScanStatistics stats = scan("personio");
  EXPECT_EQ(stats.new_jobs, 2);
  std::size_t german_requests = 0, english_requests = 0;
  for (const auto& request : env.server().requests_to(feed)) {
    // Each comparison adds 0 or 1, so requests in both languages are counted in one pass.
    german_requests += request.param("language") == "de";
    english_requests += request.param("language") == "en";
  }
  EXPECT_EQ(english_requests, 1u);
  EXPECT_EQ(german_requests, 1u);
  bool found = false;
  for (const auto& job : test::stored_jobs()) {
    // A Personio listing identifier is the company part, a slash and the position id.
    if (job.source_listing_id != "acmede/" + english.id) continue;
    found = true;
    EXPECT_NE(job.description->find("Die Plattform bauen."), std::string::npos);
    EXPECT_EQ(job.url, "https://acmede.jobs.personio.de/job/" + english.id);
  }
  // Without this check the loop would pass even if the position had never been stored.
  EXPECT_TRUE(found);

  // Nothing new: no German request.
  env.new_process();
  env.server().clear_requests();
  // Positions 1 and 3 are already processed, and the chef still fails on the title, so no position
  // is left that would need German text.
  scan("personio");
  for (const auto& request : env.server().requests_to(feed)) EXPECT_EQ(request.param("language"), "en");
}

// Both companies publish position 1000. If the bare id were the key, the second company's job
// would be taken for one already processed.
TEST_F(LaterScanTest, PersonioIdsAreKeptApartPerCompanyAndOnlyA404PageExcludes) {
  Posting shared{"1000"};
  const std::string a = test::serve_board(env.server(), "personio", "alpha", {shared});
  const std::string b = test::serve_board(env.server(), "personio", "beta", {shared});
  env.server().reply(FakeBoards::personio_feed("gone"),
                     FakeReply::text("<html>Page not found</html>", 404, "text/html"));
  // This page also isn't a feed, but it arrives with status 200, which says nothing about the
  // board being gone.
  env.server().reply(FakeBoards::personio_feed("html"), FakeReply::text("<html>Welcome</html>", 200, "text/html"));
  env.catalog({company_record(company_uuid(1), "Alpha", "personio", a),
               company_record(company_uuid(2), "Beta", "personio", b),
               company_record(company_uuid(3), "Gone", "personio", board_url("personio", "gone")),
               company_record(company_uuid(4), "Html", "personio", board_url("personio", "html"))});
  const ScanStatistics stats = scan("personio");
  EXPECT_EQ(stats.new_jobs, 2);
  // The 404 and the HTML page add one failure between them.
  EXPECT_EQ(stats.boards_failed, 1);
  EXPECT_EQ(test::processed_status("personio", "alpha/1000"), "passed");
  EXPECT_EQ(test::processed_status("personio", "beta/1000"), "passed");
  for (const auto& record : env.read_catalog()) {
    // Both sides are booleans: excluded must be true for the third company and false for the other
    // three.
    EXPECT_EQ(record["excluded"], record["id"] == company_uuid(3)) << record["name"];
  }
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Puts its arguments into the XML unescaped, so they must not contain markup. The teamtailor
// prefix is only valid inside a root element that declares it.
std::string rss_item(const std::string& link, const std::string& guid, const std::string& remote) {
  return "<item><title>Role</title><link>" + link + "</link><guid>" + guid + "</guid><teamtailor:remote>" + remote +
         "</teamtailor:remote></item>";
}

// Each item is tied to its posting in a different way: by a link with a trailing slash, by the
// guid when the link points elsewhere, and by a link without the slash.
TEST_F(LaterScanTest, TeamtailorTakesTheWorkplaceFromItsRssFeedOncePerBoard) {
  Posting by_url{posting_id("teamtailor", 1)};
  Posting by_id{posting_id("teamtailor", 2)};
  Posting onsite{posting_id("teamtailor", 3)};
  const std::string url = test::serve_board(env.server(), "teamtailor", "acmett", {by_url, by_id, onsite});
  // The document type declares an external entity that no item refers to. The items must be read
  // in spite of it.
  const std::string rss =
      "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<rss version=\"2.0\" xmlns:teamtailor=\"https://teamtailor.com/locations\"><channel>" +
      rss_item("https://acmett.teamtailor.com/jobs/" + by_url.id + "-role/", "x1", " Fully Remote ") +
      rss_item("https://elsewhere.example/1", by_id.id, "true") +
      rss_item("https://acmett.teamtailor.com/jobs/" + onsite.id + "-role", "x3", "on-site") + "</channel></rss>";
  const std::string rss_path = "/teamtailor/acmett/jobs.rss";
  env.server().reply(rss_path, FakeReply::text(rss, 200, "application/rss+xml"));
  env.catalog({company_record(company_uuid(1), "Acme TT", "teamtailor", url)});
  const ScanStatistics stats = scan("teamtailor");
  EXPECT_EQ(stats.boards_failed, 0);
  EXPECT_EQ(stats.passing_filters, 2) << "remote seeker: the two remote items now pass";
  // Three postings share one feed request.
  EXPECT_EQ(env.server().request_count(rss_path), 1u);
  std::map<std::string, std::string> workplaces;
  for (const auto& job : test::stored_jobs()) workplaces[job.source_listing_id.value_or("")] = job.workplace_type;
  EXPECT_EQ(workplaces[by_url.id], "remote");
  EXPECT_EQ(workplaces[by_id.id], "remote");
  EXPECT_EQ(workplaces[onsite.id], "onsite");

  // A failing feed leaves the workplace unknown and the board scanned.
  Posting later{posting_id("teamtailor", 4)};
  test::serve_board(env.server(), "teamtailor", "acmett", {by_url, by_id, onsite, later});
  env.server().reply(rss_path, FakeReply::status_only(500));
  env.new_process();
  env.server().clear_requests();
  const ScanStatistics second = scan("teamtailor");
  EXPECT_EQ(second.boards_failed, 0);
  EXPECT_EQ(second.new_jobs, 0);
  // The failing feed is asked once and not repeated within the scan.
  EXPECT_EQ(env.server().request_count(rss_path), 1u);
  // With its workplace unknown, the new posting is held instead of dropped, which is also why
  // new_jobs stays 0.
  EXPECT_EQ(test::processed_status("teamtailor", later.id), "quarantined");
}

// Case and surrounding spaces don't matter, and hybrid wins when both words appear. The text has
// to be a known value: "remote-first" starts with remote and still gives unknown.
TEST(TeamtailorRss, RemoteValues) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"true", "remote"},
      {" Yes ", "remote"},
      {"REMOTE", "remote"},
      {"fully", "remote"},
      {"Fully Remote", "remote"},
      {"hybrid", "hybrid"},
      {"Remote or hybrid", "hybrid"},
      {"false", "onsite"},
      {"No", "onsite"},
      {"none", "onsite"},
      {"onsite", "onsite"},
      {"On-Site", "onsite"},
      {"", "unknown"},
      {"temporarily", "unknown"},
      {"remote-first", "unknown"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(teamtailor_rss_workplace(text), expected) << text;
  // Well-formed XML that isn't an RSS feed must raise an error. An empty result would look like a
  // feed without items.
  EXPECT_THROW(ats::teamtailor::_read_rss_remote_values("<html></html>"), http::DataError);
}

}  // namespace
}  // namespace bw
