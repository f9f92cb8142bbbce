// The real scanner workers: BrindlewickServer --run-module ats.<key>.scanner
// in a temporary tree whose endpoints.json points at the fake board server.
// Everything is checked from outside: exit status, standard output, the
// database file, the catalog and the search logs.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "foundation/paths.h"
#include "scan_support/boards.h"
#include "storage/database.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

// Splits at newlines without an empty entry after the last one, so "a\nb\n" gives two lines and
// empty text gives none. Blank lines in between are kept, so a stray one on standard output shows
// up in a comparison.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One isolated installation per test: a fake board server, a temporary tree with endpoints,
// profile and database, and helpers that start a worker on it and read back what it left. A test
// adds its boards and its catalog before calling run.
class WorkerTree {
 public:
  WorkerTree() {
    tree.write_endpoints(server.endpoints().dump());
    write_profile(tree.data_dir());
    create_database();
    // Just the path is chosen here. The file does not exist until a test writes it, and its
    // appearance is what asks the worker to stop.
    stop_file = tree.data_dir() / "config" / ".scan_stop_4242";
  }

  // The tree's database, made by this process's storage code so that the
  // workers meet an initialised file.
  void create_database() const {
    override_roots_for_tests(tree.app_dir(), tree.data_dir());
    // Idle connections are closed on both sides of the setup: before it, so that none from an
    // earlier root is reused, and after it, so that this process does not hold the file while the
    // workers open it.
    close_idle_database_connections();
    setup_database();
    close_idle_database_connections();
    // The override is global to the test process, so it is undone before anything else asks for
    // the roots.
    reset_sandbox_roots();
  }

  void catalog(const std::vector<nlohmann::ordered_json>& companies) const {
    write_catalog(tree.data_dir(), companies);
  }
  // The qualified name is needed: a bare read_catalog would find this member, which takes no
  // argument, and the call would not compile.
  nlohmann::json read_catalog() const { return bw::test::read_catalog(tree.data_dir()); }

  RunResult run(const std::string& provider) const {
    return run_process(tree.server(), options(provider), std::chrono::seconds(120));
  }
  // Kept apart from run so that a test can start a Process itself and have several workers alive
  // at once.
  Process::Options options(const std::string& provider) const {
    Process::Options options;
    options.args = {"--run-module", "ats." + provider + ".scanner"};
    options.env = {
        {"APP_SCAN_STOP_FILE", stop_file.string()}, {"APP_RUN_AI_PROVIDER", ""}, {"APP_RUN_AI_CONFIGURED", "0"}};
    options.working_dir = tree.app_dir();
    return options;
  }

  // A missing log reads as empty text, so a search for a line ends in an ordinary failed
  // expectation and not in an error from reading the file.
  std::string log(const std::string& provider) const {
    auto file = tree.data_dir() / "logs" / ("search." + provider + ".log");
    return std::filesystem::exists(file) ? read_file(file) : "";
  }

  // A new connection for each query sees what the workers have committed so far. Opened read-only,
  // it cannot change the data under test, and a missing file is an error instead of a new empty
  // database.
  SQLite::Database database() const {
    return SQLite::Database((tree.data_dir() / "data" / "brindlewick.db").string(), SQLite::OPEN_READONLY);
  }
  // An empty result means the listing was never recorded, which is different from being recorded
  // with some status. Comparing the optional with a plain string fails in that case.
  std::optional<std::string> status(const std::string& source, const std::string& listing_id) const {
    auto db = database();
    SQLite::Statement query(db, "SELECT status FROM processed_listings WHERE source = ? AND source_listing_id = ?");
    query.bind(1, source);
    query.bind(2, listing_id);
    if (query.executeStep()) return query.getColumn(0).getString();
    return std::nullopt;
  }
  // The statement must yield a row, as COUNT(*) does even on an empty table; execAndGet throws
  // when there is none.
  long long count(const std::string& sql) const {
    auto db = database();
    return db.execAndGet(sql).getInt64();
  }

  FakeBoards server;
  AppTree tree;
  std::filesystem::path stop_file;
};

class WorkerProcessTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WorkerProcessTest, ScansItsProviderAndReportsFromOutside) {
  const std::string provider = GetParam();
  WorkerTree worker;
  const std::string board = "proc" + provider;
  // Three postings for three outcomes under the test profile, which wants a remote Software
  // Engineer in the United States: one that fits, one with the wrong title, and one on site in
  // Berlin.
  Posting matching{posting_id(provider, 1)};
  Posting chef{posting_id(provider, 2), "Pastry Chef"};
  Posting abroad{posting_id(provider, 3)};
  abroad.remote = false;
  const std::string url = serve_board(worker.server, provider, board, {matching, chef, abroad});
  // The second company is excluded and its address is never served. It must not count as a board,
  // which is why the progress marker and the log speak of 1 board.
  worker.catalog({company_record(company_uuid(1), "Proc Co", provider, url),
                  company_record(company_uuid(2), "Old Co", provider, url + "/old", true)});

  RunResult result = worker.run(provider);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // Standard output carries the markers only.
  const bool held_all = provider == "teamtailor";
  EXPECT_EQ(lines_of(result.out),
            (std::vector<std::string>{"__APP_PROGRESS__ " + provider + " 1 1",
                                      "__APP_SCAN_COUNTS__ " + provider + (held_all ? " 1 0 2 0" : " 1 1 1 0")}))
      << result.out;
  // Standard error reaches the runner merged into standard output.
  EXPECT_EQ(result.err, "");

  const bool teamtailor = provider == "teamtailor";
  // The stored id is not the bare posting id for every provider, so listing_id_of builds the key
  // that the worker is expected to have used.
  EXPECT_EQ(worker.status(provider, listing_id_of(provider, board, matching)), teamtailor ? "quarantined" : "passed");
  EXPECT_EQ(worker.status(provider, listing_id_of(provider, board, chef)), "filtered");
  EXPECT_EQ(worker.status(provider, listing_id_of(provider, board, abroad)), "quarantined");
  // The posting that fits and the one abroad become jobs. The chef leaves a row in
  // processed_listings but no job, so the count is 2 and not 3.
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM jobs WHERE source = '" + provider + "' AND company_id = '" +
                         company_uuid(1) + "'"),
            2);
  // The pattern asks for a JSON array holding at least one string. An empty array, or a reason
  // stored as bare text, would not be counted.
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM evaluations e JOIN jobs j ON j.id = e.job_id WHERE e.state = "
                         "'quarantine' AND e.hard_filter_reason LIKE '[\"%\"]'"),
            teamtailor ? 2 : 1);

  const std::string log = worker.log(provider);
  std::string upper = provider == "bamboohr" ? "BAMBOOHR" : provider;
  // toupper is undefined for negative values, and char may be signed, hence the step through
  // unsigned char. "lever" becomes "LEVER", and the log must hold "LEVER SCAN".
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(log.find("[INFO] " + upper + " SCAN\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Boards: 1\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] " + upper + " SCAN COMPLETE\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] jobs_retrieved:           3\n"), std::string::npos);
  // Teamtailor writes this label in another style. The number stands in the same column, so the
  // spaces are part of what is compared.
  EXPECT_NE(log.find(teamtailor ? "[INFO] excluded_companies:       1\n" : "[INFO] Excluded companies:       1\n"),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] HARD FILTER SUMMARY\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] evaluated:               3\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO]   title                  1\n"), std::string::npos);

  // Second run: everything processed is skipped without a detail request;
  // the filtered listing is looked at again and refused on its title.
  worker.server.clear_requests();
  RunResult again = worker.run(provider);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(detail_requests(worker.server, provider, board), 0u);
  // The two skipped are the job that fits and the one abroad. The chef was filtered, which does
  // not count as processed here.
  EXPECT_NE(worker.log(provider).find("[INFO] skipped_processed:        2\n"), std::string::npos);
}

// A provider added here needs its own branch in the board helpers, several of which throw on a
// name they do not know.
INSTANTIATE_TEST_SUITE_P(Providers, WorkerProcessTest,
                         ::testing::Values("ashby", "bamboohr", "greenhouse", "lever", "polymer", "rippling",
                                           "workable", "teamtailor", "personio", "smartrecruiters", "workday"));

TEST(WorkerCatalogTest, VanishedBoardsMoveOrAreExcluded) {
  WorkerTree worker;
  worker.server.reply(FakeBoards::greenhouse_jobs("moving"), FakeReply::status_only(404, "{\"status\":404}"));
  // The second argument picks the EU host, as the expected jobs.eu.lever.co address shows. The
  // reply is an empty array: a board without postings is enough to prove that the company moved
  // there.
  worker.server.reply(FakeBoards::lever_postings("moving", true), FakeReply::json(nlohmann::json::array()));
  worker.server.reply(FakeBoards::greenhouse_jobs("vanished"), FakeReply::status_only(404, "{\"status\":404}"));
  // Polymer answers 422, not 404, for an organization it does not know, and that too must lead to
  // exclusion.
  worker.server.reply(FakeBoards::polymer_jobs("unknown"), FakeReply::status_only(422, "{\"message\":\"none\"}"));
  worker.catalog({company_record(company_uuid(1), "Moving", "greenhouse", board_url("greenhouse", "moving")),
                  company_record(company_uuid(2), "Vanished", "greenhouse", board_url("greenhouse", "vanished")),
                  company_record(company_uuid(3), "Unknown", "polymer", board_url("polymer", "unknown"))});
  RunResult greenhouse = worker.run("greenhouse");
  RunResult polymer = worker.run("polymer");
  ASSERT_EQ(greenhouse.status, 0) << greenhouse.out;
  ASSERT_EQ(polymer.status, 0) << polymer.out;
  std::map<std::string, nlohmann::json> catalog;
  // Keyed by name so that the checks do not depend on the order in which the workers write the
  // companies back.
  for (const auto& c : worker.read_catalog()) catalog[c["name"]] = c;
  EXPECT_EQ(catalog["Moving"]["board_type"], "lever");
  EXPECT_EQ(catalog["Moving"]["board_url"], "https://jobs.eu.lever.co/moving");
  EXPECT_EQ(catalog["Vanished"]["excluded"], true);
  EXPECT_EQ(catalog["Unknown"]["excluded"], true);
  const std::string log = worker.log("greenhouse");
  EXPECT_NE(log.find("MIGRATED: Moving moved from Greenhouse to lever."), std::string::npos) << log;
  // Two boards answered 404, yet just one counts as failed.
  EXPECT_NE(log.find("[INFO] boards_failed:            1\n"), std::string::npos);
  EXPECT_NE(worker.log("polymer").find("Polymer returned HTTP 422: organization could not be found"),
            std::string::npos);
}

TEST(WorkerCatalogTest, RefusedCatalogUpdateEndsTheWorkerWithAFailureStatus) {
  WorkerTree worker;
  worker.server.reply(FakeBoards::greenhouse_jobs("taken"), FakeReply::status_only(404, "{\"status\":404}"));
  worker.server.reply(FakeBoards::lever_postings("taken"), FakeReply::json(nlohmann::json::array()));
  // Owner already has the Lever board that Mover would move to. It is excluded, but its entry
  // still claims the address, so the move has to be refused.
  worker.catalog({company_record(company_uuid(1), "Mover", "greenhouse", board_url("greenhouse", "taken")),
                  company_record(company_uuid(2), "Owner", "lever", board_url("lever", "taken"), true)});
  RunResult result = worker.run("greenhouse");
  EXPECT_EQ(result.status, 1);
  auto catalog = worker.read_catalog();
  // The refused update must leave the entry as it was, and the worker must end with 1 and without
  // its completion line.
  EXPECT_EQ(catalog[0]["board_type"], "greenhouse");
  EXPECT_EQ(worker.log("greenhouse").find("SCAN COMPLETE"), std::string::npos);
}

TEST(WorkerCatalogTest, FailureAfterListingsEndsWithStatusOneAndStillWritesWhatIsPending) {
  WorkerTree worker;
  std::vector<nlohmann::ordered_json> companies;
  std::vector<std::vector<Posting>> boards(2);
  for (int b = 0; b < 2; ++b) {
    const std::string board = "failing" + std::to_string(b);
    // The ids of the two boards must not meet, or the counts below would shrink: board 0 gets 4001
    // to 4003 and board 1 gets 4011 to 4013.
    for (int p = 1; p <= 3; ++p) boards[b].emplace_back(posting_id("greenhouse", 10 * b + p));
    serve_board(worker.server, "greenhouse", board, boards[b]);
    companies.push_back(company_record(company_uuid(b + 1), board, "greenhouse", board_url("greenhouse", board)));
  }
  // Whichever board comes first removes the other company from the catalog,
  // so the exclusion test of the second board fails and ends the worker.
  auto removed = std::make_shared<std::atomic<bool>>(false);
  for (int b = 0; b < 2; ++b) {
    nlohmann::json list = nlohmann::json::object({{"jobs", nlohmann::json::array()}});
    for (const auto& p : boards[b])
      list["jobs"].push_back(list_element("greenhouse", "failing" + std::to_string(b), p));
    const auto data_dir = worker.tree.data_dir();
    const auto keep = companies[b];
    // Takes the place of the list reply that serve_board registered, while the detail replies
    // stay. The handler runs later, so it holds copies, and both handlers share one flag through
    // the shared pointer.
    worker.server.on(FakeBoards::greenhouse_jobs("failing" + std::to_string(b)),
                     [removed, data_dir, keep, list](const FakeRequest&) {
                       // exchange returns the old value, so just the first list request sees false
                       // and rewrites the catalog. The second board still gets its list and fails
                       // afterwards, on the missing company.
                       if (!removed->exchange(true)) write_catalog(data_dir, {keep});
                       return FakeReply::json(list);
                     });
  }
  worker.catalog(companies);
  // One board at a time, so that the second board's exclusion test follows the first board.
  auto profile = scan_profile();
  profile["scan"]["max_parallel_boards"] = 1;
  // Replaces the profile that the WorkerTree constructor wrote, so it has to come before the run.
  write_file(worker.tree.data_dir() / "config" / "profile.json", profile.dump(2) + "\n");
  RunResult result = worker.run("greenhouse");
  EXPECT_EQ(result.status, 1) << result.out;
  // Three of the six postings: the first board was finished and must be saved although the worker
  // then fails.
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM jobs"), 3);
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM processed_listings WHERE status = 'passed'"), 3);
  const std::string log = worker.log("greenhouse");
  EXPECT_EQ(log.find("SCAN COMPLETE"), std::string::npos);
  EXPECT_NE(log.find("[INFO] evaluated:               3\n"), std::string::npos) << log;
}

TEST(WorkerStopTest, StopFileEndsTheWorkerWithStatusZeroAfterWritingWhatIsPending) {
  WorkerTree worker;
  std::vector<Posting> postings;
  for (int n = 1; n <= 5; ++n) postings.emplace_back(posting_id("greenhouse", n));
  serve_board(worker.server, "greenhouse", "stopping", postings);
  // The user asks to stop while the first detail is being fetched.
  const auto stop_file = worker.stop_file;
  // Which detail is fetched first is not fixed, so each of them writes the stop file. It still
  // answers with the full body, so the posting in hand can be completed.
  for (const auto& p : postings) {
    nlohmann::json body = detail_body("greenhouse", "stopping", p);
    worker.server.on(FakeBoards::greenhouse_job("stopping", p.id), [stop_file, body](const FakeRequest&) {
      write_file(stop_file, "");
      return FakeReply::json(body);
    });
  }
  worker.catalog({company_record(company_uuid(1), "Stopping", "greenhouse", board_url("greenhouse", "stopping"))});
  RunResult result = worker.run("greenhouse");
  EXPECT_EQ(result.status, 0) << result.out;
  // One of five: the posting being fetched when the stop came is kept, and no other is started. A
  // stop is a normal end, hence status 0, but not a completed scan.
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM processed_listings"), 1);
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM jobs"), 1);
  const std::string log = worker.log("greenhouse");
  EXPECT_EQ(log.find("SCAN COMPLETE"), std::string::npos);
  EXPECT_NE(log.find("HARD FILTER SUMMARY"), std::string::npos);
}

TEST(WorkerConcurrencyTest, TwoProvidersAtOnceShareTheDatabaseAndTheCatalog) {
  WorkerTree worker;
  std::vector<nlohmann::ordered_json> companies;
  // Runs on across both providers, so the fourteen companies get distinct ids: 1 to 7 for
  // Greenhouse and 8 to 14 for Lever.
  int n = 0;
  for (const std::string provider : {"greenhouse", "lever"}) {
    for (int b = 0; b < 6; ++b) {
      const std::string board = provider + "b" + std::to_string(b);
      std::vector<Posting> postings;
      for (int p = 0; p < 10; ++p) postings.emplace_back(posting_id(provider, 100 * b + p + 10));
      serve_board(worker.server, provider, board, postings);
      companies.push_back(company_record(company_uuid(++n), board, provider, board_url(provider, board)));
    }
    // One vanished board each: both exclusions must survive.
    const std::string gone = provider + "gone";
    companies.push_back(company_record(company_uuid(++n), gone, provider, board_url(provider, gone)));
  }
  worker.catalog(companies);
  // Both processes are started before the first wait. Using run here would finish one worker
  // before the other began, and nothing would be shared.
  Process greenhouse(worker.tree.server(), worker.options("greenhouse"));
  Process lever(worker.tree.server(), worker.options("lever"));
  EXPECT_EQ(greenhouse.wait(std::chrono::seconds(120)), 0) << greenhouse.stdout_text();
  EXPECT_EQ(lever.wait(std::chrono::seconds(120)), 0) << lever.stdout_text();
  // Two providers with six boards of ten postings each: 2 * 6 * 10 = 120. A write lost to the
  // other worker would lower the number.
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM jobs"), 120);
  EXPECT_EQ(worker.count("SELECT COUNT(*) FROM processed_listings WHERE status = 'passed'"), 120);
  int excluded = 0;
  for (const auto& c : worker.read_catalog()) excluded += c["excluded"] == true;
  // Both workers rewrite the same catalog file. If one wrote back a stale copy, the other's
  // exclusion would vanish and this would be 1.
  EXPECT_EQ(excluded, 2);
}

}  // namespace
}  // namespace bw::test
