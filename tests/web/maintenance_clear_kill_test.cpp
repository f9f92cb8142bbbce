// A clear of the saved jobs ended by kill -9 at each step of the set-up: after
// a restart the database is either the old one or the new one, complete, and
// a search starts without another clear.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <thread>

#include "fake_boards/fake_boards.h"
#include "scan_support/boards.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::map<std::string, std::string> AJAX = {{"X-Brindlewick-Ajax", "1"}};

// -1 when the query cannot run (a table is missing).
long long count(const fs::path& database, const std::string& sql) {
  try {
    SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
    return db.execAndGet(sql).getInt64();
  } catch (const SQLite::Exception& error) {
    ADD_FAILURE() << error.what() << " in " << sql;
    return -1;
  }
}

struct ClearTree {
  FakeBoards boards;
  AppTree tree;
  fs::path database;

  ClearTree() {
    tree.write_endpoints(boards.endpoints().dump());
    auto profile = scan_profile();
    profile["terms"] = {{"accepted_version", "2026-08-31"}, {"accepted_at", "2026-09-01T10:00:00+00:00"}};
    write_file(tree.data_dir() / "config" / "profile.json", profile.dump(2) + "\n");
    write_file(tree.data_dir() / "config" / "resume.txt", "Ten years of building software.\n");
    const std::string url = serve_board(boards, "greenhouse", "killgh", {Posting{posting_id("greenhouse", 1)}});
    write_catalog(tree.data_dir(), {company_record(company_uuid(1), "Kill Co", "greenhouse", url)});
    database = tree.data_dir() / "data" / "brindlewick.db";
  }

  std::unique_ptr<Process> start(int port, const std::map<std::string, std::string>& env = {}) {
    Process::Options options;
    options.args = {"--port", std::to_string(port)};
    options.env = env;
    auto server = std::make_unique<Process>(tree.server(), options);
    EXPECT_TRUE(wait_until_healthy(port)) << server->stderr_text();
    return server;
  }
};

// Holds a clear at a step, kills the server there and restarts it.
void kill_clear_at(ClearTree& sandbox, int port, const std::string& step) {
  auto server = sandbox.start(port, {{"BRINDLEWICK_TEST_SETUP_PAUSE", step}});
  std::thread clear([&] { http_post(port, "/database/clear", "", "application/x-www-form-urlencoded", AJAX); });
  const bool held =
      wait_for([&] { return server->stderr_text().find("set-up held at " + step) != std::string::npos; }, 20s);
  server->kill(9);
  server->wait(10s);
  clear.join();
  ASSERT_TRUE(held) << server->stderr_text();
}

// After the restart: the database passes the check and a search runs to the end.
void expect_usable(ClearTree& sandbox, int port) {
  auto server = sandbox.start(port);
  const auto checked = http_post(port, "/database/initialize", "", "application/x-www-form-urlencoded", AJAX);
  EXPECT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(http_get(port, "/maintenance").body.find("could not be verified"), std::string::npos);

  const auto started = http_post(port, "/run-search", "source_greenhouse=on");
  EXPECT_EQ(started.status, 302);
  EXPECT_EQ(started.headers.at("Location"), "/run");
  const auto status = [&] { return json::parse(http_get(port, "/run-search/status").body); };
  EXPECT_TRUE(wait_for([&] { return status()["status"] != "idle" && status()["running"] == false; }, 30s));
  EXPECT_EQ(status()["status"], "complete") << status().dump();
  EXPECT_EQ(count(sandbox.database, "SELECT COUNT(*) FROM search_state WHERE last_completed_at IS NOT NULL"), 1);

  EXPECT_EQ(http_post(port, "/shutdown", "").status, 200);
  EXPECT_EQ(server->wait(10s), 0);
}

TEST(MaintenanceClearKillTest, AClearKilledAtAnyStepLeavesTheOldOrTheNewDatabase) {
  for (const std::string step : {"backed_up", "dropped", "created", "rows", "committed", "configured"}) {
    SCOPED_TRACE(step);
    ClearTree sandbox;
    const int port = free_port();
    {
      auto server = sandbox.start(port);
      SQLite::Database db(sandbox.database.string(), SQLite::OPEN_READWRITE);
      db.exec("UPDATE ai_configuration SET active = (provider = 'anthropic')");
      db.exec(
          "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES "
          "('lever', 'old', '2026-01-01 00:00:00.000000', 'passed')");
      ASSERT_EQ(http_post(port, "/shutdown", "").status, 200);
      ASSERT_EQ(server->wait(10s), 0);
    }
    kill_clear_at(sandbox, port, step);

    // The old row is there (old database) or gone (new one); the keys stay.
    const long long old_rows = count(sandbox.database, "SELECT COUNT(*) FROM processed_listings");
    EXPECT_TRUE(old_rows == 0 || old_rows == 1) << old_rows;
    EXPECT_EQ(count(sandbox.database, "SELECT COUNT(*) FROM ai_configuration WHERE active = 1"), 1);
    EXPECT_EQ(count(sandbox.database,
                    "SELECT COUNT(*) FROM ai_configuration WHERE provider = 'anthropic' AND "
                    "active = 1"),
              1);
    expect_usable(sandbox, port);
  }
}

TEST(MaintenanceClearKillTest, AClearOfADamagedFileKilledAtAnyStepLeavesItOrTheNewDatabase) {
  const std::string garbage(8192, 'x');
  for (const std::string step : {"backed_up", "built", "replaced", "configured"}) {
    SCOPED_TRACE(step);
    ClearTree sandbox;
    const int port = free_port();
    write_file(sandbox.database, garbage);
    kill_clear_at(sandbox, port, step);
    if (read_file(sandbox.database) == garbage) {
      // Killed before the new file was moved in: the damaged one is untouched
      // and the next clear goes through.
      auto server = sandbox.start(port);
      EXPECT_EQ(http_post(port, "/database/clear", "", "application/x-www-form-urlencoded", AJAX).status, 200);
      EXPECT_EQ(http_post(port, "/shutdown", "").status, 200);
      EXPECT_EQ(server->wait(10s), 0);
    }
    expect_usable(sandbox, port);
  }
}

}  // namespace
}  // namespace bw::test
