/*
 * Exercises the maintenance page and its check and clear actions inside the test process: requests
 * are built by hand and dispatched through the real route table, with no socket or separate
 * server. Each test puts the sandbox database into a state (missing, incomplete or complete),
 * sends a request, then judges the answer, the page text and the files left on disk. The database
 * file is shared between the code under test and the fixture's own short-lived SQLite connections,
 * so the helpers that prepare it close idle connections before a request follows. Requests come in
 * two forms, script calls answered with JSON and plain browser posts answered with a page or a
 * redirect.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>

#include <filesystem>
#include <regex>

#include "foundation/paths.h"
#include "storage/database.h"
#include "support/sandbox.h"
#include "web/server.h"

namespace bw::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so runner, signer and router start fresh, while
// the sandbox on disk outlives the object and has to be reset in SetUp.
class MaintenancePage : public ::testing::Test {
 public:
  // The roots are reset first and idle connections closed after, so that no connection kept from
  // an earlier database serves the new sandbox.
  void SetUp() override {
    test::reset_sandbox_roots();
    close_idle_database_connections();
  }
  void TearDown() override { close_idle_database_connections(); }

  // The query is split off here because no HTTP parser reads this request:
  // "/maintenance?cleared=x" becomes path "/maintenance" with the parameter cleared=x, which is
  // what the router needs to match. The ajax flag picks the header sent, and with it the kind of
  // answer.
  Response call(const std::string& method, const std::string& path, bool ajax = true) {
    httplib::Request raw;
    raw.method = method;
    raw.path = path;
    const auto question = path.find('?');
    if (question != std::string::npos) {
      raw.path = path.substr(0, question);
      httplib::detail::parse_query_text(path.substr(question + 1), raw.params);
    }
    // Otherwise a browser's own form post, which asks for a page.
    raw.headers.emplace(ajax ? "X-Brindlewick-Ajax" : "Accept", ajax ? "1" : "text/html,application/xhtml+xml");
    if (method == "POST") raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    return dispatch_request(router_, raw, context_);
  }
  // Throws when the answer is not JSON, so it suits only calls made with ajax left on.
  static json body(const Response& r) { return json::parse(r.body); }

  fs::path database() const { return paths().DATABASE_PATH; }
  // Opened without the create flag: on a missing file this throws instead of quietly making an
  // empty database. One string may hold several statements separated by semicolons.
  void exec(const std::string& sql) const {
    SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
    db.exec(sql);
  }
  // Reads the first column of the first row, and throws if the table or the file is missing.
  long long count(const std::string& sql) const {
    SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
    return db.execAndGet(sql).getInt64();
  }
  // A complete database holding a little of everything.
  void complete_database_with_rows() {
    // Setup has to come first: the updates below change provider rows that must already exist, and
    // would otherwise match nothing without an error.
    setup_database();
    // Anthropic is made active because a fresh database starts with openai active, so a clear that
    // lost the choice would be noticed.
    exec(
        "UPDATE ai_configuration SET api_key = 'sk-openai', active = 0 WHERE provider = 'openai';"
        "UPDATE ai_configuration SET api_key = 'sk-anthropic', active = 1 WHERE provider = 'anthropic';"
        "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES "
        "('lever', 'a', '2026-01-01 00:00:00.000000', 'passed'), ('lever', 'b', '2026-01-01 00:00:00.000000', "
        "'filtered');");
    close_idle_database_connections();
  }
  // The file exists and opens normally but lacks one table, which separates a failed check from a
  // missing database.
  void incomplete_database() {
    setup_database();
    exec("DROP TABLE company_passes");
    close_idle_database_connections();
  }

  // Time stands still unless a test moves this value: the activity clock's lambda reads it at each
  // call.
  Clock::time_point now_ = Clock::time_point() + 100h;
  JobSearchRunner runner_;
  ActivityClock activity_{[this] { return now_; }};
  ViewStateSigner signer_;
  // Members are initialized in declaration order, so the context must stay below the runner,
  // clock, signer and templates it is built from.
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  AppContext context_{47000, runner_, activity_, signer_, templates_, [] {}};
  Router router_{all_routes()};
};

TEST_F(MaintenancePage, OlderAddressRedirects) {
  const Response r = call("GET", "/database", false);
  EXPECT_EQ(r.status, 302);
  // Stops the test before the index below could run past an empty list, and shows that Location is
  // the only header.
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Location", "/maintenance"}));
}

TEST_F(MaintenancePage, CheckAnswersForEachStateOfTheDatabase) {
  struct Case {
    const char* name;
    std::function<void(MaintenancePage&)> prepare;
    int status;
    const char* error;  // nullptr when ok
  };
  const Case cases[] = {
      {"missing", [](MaintenancePage&) {}, 400, "Your saved jobs are not set up yet."},
      {"incomplete", [](MaintenancePage& t) { t.incomplete_database(); }, 400,
       "Your saved jobs could not be verified."},
      {"complete", [](MaintenancePage& t) { t.complete_database_with_rows(); }, 200, nullptr},
  };
  // All cases run on one fixture object, so each starts by resetting the sandbox; otherwise the
  // file of one case would leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_sandbox_roots();
    close_idle_database_connections();
    c.prepare(*this);
    const Response r = call("POST", "/database/initialize");
    EXPECT_EQ(r.status, c.status);
    const json answer = body(r);
    if (c.error) {
      EXPECT_EQ(answer["ok"], false);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // and the message may go on with details.
      EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.dump();
    } else {
      EXPECT_EQ(answer["ok"], true);
      EXPECT_EQ(answer["initialized"], true);
      EXPECT_EQ(answer["stats"]["processed_listings"], 2);
      EXPECT_EQ(answer["stats"]["database_exists"], true);
      EXPECT_EQ(answer["stats"]["database_path"], database().string());
    }
  }
  // The check never creates a missing database, and leaves an incomplete one as it was.
  test::reset_sandbox_roots();
  call("POST", "/database/initialize");
  EXPECT_FALSE(fs::exists(database()));
  incomplete_database();
  call("POST", "/database/initialize");
  // Zero means the dropped table is still absent, so the check reported the damage without
  // repairing it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'company_passes'"), 0);
}

TEST_F(MaintenancePage, PageShowsTheFiguresAndWarnsWhenTheDatabaseNeedsAttention) {
  struct Case {
    const char* name;
    std::function<void(MaintenancePage&)> prepare;
    bool warning;
    std::string size_pattern;
    const char* status;
    const char* listings;  // an unverified file is not counted
  };
  const Case cases[] = {
      {"missing", [](MaintenancePage&) {}, true, "0 bytes", "Not set up", "0"},
      {"incomplete", [](MaintenancePage& t) { t.incomplete_database(); }, true, "[0-9.]+ KB", "Needs attention",
       "Unknown"},
      {"complete", [](MaintenancePage& t) { t.complete_database_with_rows(); }, false, "[0-9.]+ KB", "Ready", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_sandbox_roots();
    close_idle_database_connections();
    c.prepare(*this);
    const Response r = call("GET", "/maintenance", false);
    ASSERT_EQ(r.status, 200);
    const std::string& html = r.body;
    EXPECT_NE(html.find(database().string()), std::string::npos);
    EXPECT_EQ(html.find("/../"), std::string::npos);
    // Compares both ways: the warning must appear for the first two cases and must be absent for
    // the complete one.
    EXPECT_EQ(html.find("Your saved jobs need attention") != std::string::npos, c.warning);
    EXPECT_TRUE(std::regex_search(html, std::regex("data-stat=\"database_size_text\"[^>]*>" + c.size_pattern + "<")));
    EXPECT_TRUE(std::regex_search(html, std::regex(std::string("data-stat=\"status\"[^>]*>") + c.status + "<")));
    // The closing "<" pins the whole value, so an expected "2" does not accept "20".
    EXPECT_NE(html.find(std::string("data-stat=\"processed_listings\">") + c.listings + "<"), std::string::npos);
    // The path breaks only after its separators.
    EXPECT_NE(html.find("<wbr>brindlewick.db<wbr></code>"), std::string::npos);
    EXPECT_NE(html.find(paths().DATABASE_BACKUP_DIR.string()), std::string::npos);
    for (const char* kept : {"profile", "resume", "companies", "API keys"}) {
      EXPECT_NE(html.find(kept), std::string::npos) << kept;
    }
    // The clear asks for confirmation without scripts too.
    EXPECT_TRUE(std::regex_search(html, std::regex("<input type=\"checkbox\" id=\"confirm-clear\"[^>]* required[ >]")));
    EXPECT_NE(html.find("<label for=\"confirm-clear\">"), std::string::npos);
    EXPECT_NE(html.find("/static/maintenance.js"), std::string::npos);
    EXPECT_NE(html.find("/static/maintenance.css"), std::string::npos);
  }
}

TEST_F(MaintenancePage, ClearWithoutAFileCreatesAnEmptyDatabase) {
  const Response r = call("POST", "/database/clear");
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = body(r);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["cleared"], true);
  // With no file there was nothing to back up, so the name comes back empty while the clear still
  // succeeds.
  EXPECT_EQ(answer["backup"], "");
  EXPECT_EQ(answer["stats"]["database_exists"], true);
  EXPECT_EQ(answer["stats"]["jobs"], 0);
  EXPECT_TRUE(database_is_initialized());
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_configuration WHERE active = 1 AND provider = 'openai'"), 1);
}

TEST_F(MaintenancePage, ClearKeepsTheKeysAndTheThreeNewestBackups) {
  complete_database_with_rows();
  std::vector<std::string> backups;
  // Four clears against a limit of three make the pruning of old backups happen once.
  for (int i = 0; i < 4; ++i) {
    const Response r = call("POST", "/database/clear");
    ASSERT_EQ(r.status, 200) << r.body;
    const json answer = body(r);
    const std::string backup = answer["backup"];
    EXPECT_TRUE(std::regex_match(backup, std::regex("brindlewick_[0-9]{8}_[0-9]{6}_[0-9]{6}\\.db"))) << backup;
    // Checked straight after each clear, so pruning must not take the backup just made.
    EXPECT_TRUE(fs::exists(paths().DATABASE_BACKUP_DIR / backup));
    backups.push_back(backup);
    EXPECT_EQ(answer["stats"]["processed_listings"], 0);
    exec(
        "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES "
        "('lever', 'c', '2026-01-01 00:00:00.000000', 'passed')");
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(paths().DATABASE_BACKUP_DIR)) {
    left.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted; the comparison relies on their sorted
  // order being the order of creation.
  std::sort(left.begin(), left.end());
  // Of backups 0 to 3, number 0 is gone and 1, 2 and 3 remain.
  EXPECT_EQ(left, std::vector<std::string>(backups.begin() + 1, backups.end()));
  // The first backup holds the rows from before the first clear.
  {
    SQLite::Database first((paths().DATABASE_BACKUP_DIR / backups[1]).string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(first.execAndGet("SELECT COUNT(*) FROM processed_listings").getInt64(), 1);
  }
  // Still two rows after four clears: the providers are carried over, neither lost nor duplicated.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_configuration"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_configuration WHERE provider = 'openai' AND api_key = 'sk-openai' AND "
                  "active = 0"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_configuration WHERE provider = 'anthropic' AND api_key = 'sk-anthropic' "
                  "AND active = 1"),
            1);
  // These rows must be present again in the new database, not just their empty tables.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_state WHERE id = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM learned_preferences WHERE id = 1"), 1);
}

TEST_F(MaintenancePage, PlainFormPostsComeBackToThePage) {
  complete_database_with_rows();
  const Response cleared = call("POST", "/database/clear", false);
  ASSERT_EQ(cleared.status, 302);
  const std::string location = cleared.headers.at(0).second;
  EXPECT_TRUE(std::regex_match(location, std::regex("/maintenance\\?cleared=brindlewick_[0-9_]+\\.db"))) << location;
  // The redirect is followed by hand, since call() returns the 302 as it is.
  const Response page = call("GET", location, false);
  EXPECT_NE(page.body.find("All saved jobs and history were cleared. The old database was backed up as brindlewick_"),
            std::string::npos);
  // Only a backup's own name is repeated on the page.
  const Response forged = call("GET", "/maintenance?cleared=evil.example", false);
  EXPECT_EQ(forged.body.find("evil.example"), std::string::npos);

  // Unlike the clear, the check answers a plain post with the page itself, under 200 or 400, and
  // no redirect.
  const Response checked = call("POST", "/database/initialize", false);
  EXPECT_EQ(checked.status, 200);
  EXPECT_NE(checked.body.find("The database was checked and is ready."), std::string::npos);
  test::reset_sandbox_roots();
  const Response missing = call("POST", "/database/initialize", false);
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body.find("Your saved jobs are not set up yet."), std::string::npos);
  EXPECT_NE(missing.body.find("Your saved jobs need attention"), std::string::npos);
}

}  // namespace
}  // namespace bw::web
