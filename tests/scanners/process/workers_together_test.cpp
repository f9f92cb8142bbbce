// Workers started at the same moment on a database that no process holds
// open: every one of them must wait for the others rather than fail.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

#include "scan_support/boards.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

// The first entry has a special part: its worker runs alone and creates the database, and the
// other seven then start together.
const std::vector<std::string> PROVIDERS = {"ashby",   "bamboohr", "greenhouse", "lever",
                                            "polymer", "rippling", "teamtailor", "workable"};
// Whether workers collide depends on timing, so one clean round proves little and the race is
// repeated.
constexpr int ROUNDS = 30;

class WorkersTogether : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<nlohmann::ordered_json> companies;
    int company = 0;
    for (const std::string& provider : PROVIDERS) {
      // Two postings per provider, so a full round over eight providers leaves 16 processed
      // listings.
      const std::string url = serve_board(server_, provider, "together",
                                          {Posting{posting_id(provider, 1)}, Posting{posting_id(provider, 2)}});
      companies.push_back(company_record(company_uuid(++company), "Together " + provider, provider, url));
    }
    tree_.write_endpoints(server_.endpoints().dump());
    write_catalog(tree_.data_dir(), companies);
    write_profile(tree_.data_dir());
  }

  Process::Options options(const std::string& provider) const {
    Process::Options options;
    options.args = {"--run-module", "ats." + provider + ".scanner"};
    // This path is never created, so no worker is asked to stop.
    options.env = {{"APP_SCAN_STOP_FILE", (tree_.root() / "no-stop").string()},
                   {"APP_RUN_AI_PROVIDER", ""},
                   {"APP_RUN_AI_CONFIGURED", "0"}};
    options.working_dir = tree_.app_dir();
    return options;
  }

  std::filesystem::path database() const { return tree_.data_dir() / "data" / "brindlewick.db"; }

  FakeBoards server_;
  AppTree tree_;
};

TEST_F(WorkersTogether, NoListingFailsOnALockedDatabase) {
  int failed_rounds = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // The -wal and -shm files belong to the database and must go with it, or the next one would
    // start beside a leftover journal. remove accepts a missing file, which the first round needs.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database().string() + suffix);
    // Logs of an earlier round could still hold "database is locked" and would be blamed on this
    // one.
    std::filesystem::remove_all(tree_.data_dir() / "logs");

    // The first worker creates the database and leaves nobody holding it.
    const RunResult first = run_process(tree_.server(), options(PROVIDERS[0]), std::chrono::seconds(60));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::vector<std::unique_ptr<Process>> others;
    for (std::size_t i = 1; i < PROVIDERS.size(); ++i) {
      others.push_back(std::make_unique<Process>(tree_.server(), options(PROVIDERS[i])));
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
      // others starts at the second provider, so its entry i belongs to PROVIDERS[i + 1].
      EXPECT_EQ(others[i]->wait(std::chrono::seconds(60)), 0) << PROVIDERS[i + 1];
    }

    std::string locked;
    for (const std::string& provider : PROVIDERS) {
      const auto log = tree_.data_dir() / "logs" / ("search." + provider + ".log");
      // The exit status is not enough: a listing can fail on a lock while its worker still ends
      // with 0. The log text and the row count catch that.
      if (std::filesystem::exists(log) && read_file(log).find("database is locked") != std::string::npos) {
        locked += " " + provider;
      }
    }
    SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
    const long long processed = db.execAndGet("SELECT COUNT(*) FROM processed_listings").getInt64();
    if (!locked.empty() || processed != static_cast<long long>(2 * PROVIDERS.size())) {
      ++failed_rounds;
      // ADD_FAILURE does not end the test, so the remaining rounds still run and show how often it
      // happens.
      ADD_FAILURE() << "round " << round << ": locked in" << locked << ", " << processed << " listings processed";
    }
  }
  EXPECT_EQ(failed_rounds, 0);
}

}  // namespace
}  // namespace bw::test
