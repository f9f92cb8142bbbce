// Clearing the saved jobs through the real server while a real search runs:
// the search is stopped and its run has ended before the clear answers, and
// the new database receives nothing from it.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>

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

long long count(const fs::path& database, const std::string& sql) {
  SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
  return db.execAndGet(sql).getInt64();
}

TEST(MaintenanceClearProcessTest, ClearDuringASearchStopsItFirstAndKeepsTheProvider) {
  FakeBoards boards;
  AppTree tree;
  tree.write_endpoints(boards.endpoints().dump());
  auto profile = scan_profile();
  profile["terms"] = {{"accepted_version", "2026-08-31"}, {"accepted_at", "2026-09-01T10:00:00+00:00"}};
  write_file(tree.data_dir() / "config" / "profile.json", profile.dump(2) + "\n");
  write_file(tree.data_dir() / "config" / "resume.txt", "Ten years of building software.\n");
  std::vector<Posting> postings;
  for (int i = 1; i <= 3; ++i) postings.emplace_back(posting_id("greenhouse", i));
  const std::string url = serve_board(boards, "greenhouse", "cleargh", postings);
  // The list answers slowly: the scanner is inside it when the clear comes,
  // and would store three jobs after it were it not stopped.
  json list = {{"jobs", json::array()}, {"meta", {{"total", postings.size()}}}};
  for (const auto& posting : postings) list["jobs"].push_back(list_element("greenhouse", "cleargh", posting));
  boards.reply(FakeBoards::greenhouse_jobs("cleargh"), FakeReply::json(list).with_delay(1500ms));
  write_catalog(tree.data_dir(), {company_record(company_uuid(1), "Clear Co", "greenhouse", url)});

  const int port = free_port();
  Process::Options options;
  options.args = {"--port", std::to_string(port)};
  Process server(tree.server(), options);
  ASSERT_TRUE(wait_until_healthy(port)) << server.stderr_text();
  const fs::path database = tree.data_dir() / "data" / "brindlewick.db";
  ASSERT_TRUE(fs::exists(database));
  {
    SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE ai_configuration SET active = (provider = 'anthropic')");
    db.exec(
        "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES "
        "('lever', 'old', '2026-01-01 00:00:00.000000', 'passed')");
  }

  const auto status = [&] { return json::parse(http_get(port, "/run-search/status").body); };
  ASSERT_EQ(http_post(port, "/run-search", "source_greenhouse=on").status, 302);
  // The scanner announces its board before it asks for the list.
  ASSERT_TRUE(wait_for(
      [&] {
        const auto step = status()["current_step"];
        return step.is_string() && step.get<std::string>().starts_with("Scanning");
      },
      15s))
      << status().dump();

  const auto cleared = http_post(port, "/database/clear", "", "application/x-www-form-urlencoded", AJAX);
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  // Read at once: the run has ended by the time the clear answers.
  const json after = status();
  EXPECT_EQ(after["running"], false) << after.dump();
  EXPECT_EQ(after["status"], "stopped");
  EXPECT_TRUE(after["error"].is_null());
  const auto lines = after["output"].get<std::vector<std::string>>();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\u26d4 Stop requested..."), lines.end());
  EXPECT_EQ(lines.back(), "\u2139\ufe0f Job search stopped.");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "\u2139\ufe0f Beginning evaluation."), lines.end());

  const json answer = json::parse(cleared.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["cleared"], true);
  const std::string backup = answer["backup"];
  EXPECT_TRUE(std::regex_match(backup, std::regex("brindlewick_[0-9]{8}_[0-9]{6}_[0-9]{6}\\.db"))) << backup;
  EXPECT_EQ(answer["stats"]["jobs"], 0);
  EXPECT_EQ(answer["stats"]["processed_listings"], 0);
  const fs::path backup_file = tree.data_dir() / "data" / "database_backups" / backup;
  ASSERT_TRUE(fs::exists(backup_file));
  EXPECT_EQ(count(backup_file, "SELECT COUNT(*) FROM processed_listings WHERE source_listing_id = 'old'"), 1);

  // The stopped scanner wrote nothing into the new database, and the
  // chosen provider survived.
  EXPECT_EQ(count(database, "SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(count(database, "SELECT COUNT(*) FROM processed_listings"), 0);
  EXPECT_EQ(count(database, "SELECT COUNT(*) FROM ai_configuration WHERE active = 1 AND provider = 'anthropic'"), 1);
  EXPECT_EQ(count(database, "SELECT COUNT(*) FROM ai_configuration WHERE active = 1"), 1);
  EXPECT_EQ(status()["job_count"], 0);
  const auto page = http_get(port, "/maintenance");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("Your saved jobs need attention"), std::string::npos);

  EXPECT_EQ(http_post(port, "/shutdown", "").status, 200);
  EXPECT_EQ(server.wait(10s), 0);
}

}  // namespace
}  // namespace bw::test
