// Expected board failures: which are handled, what they count and log, and
// how a vanished board changes the catalog.
#include <gtest/gtest.h>

#include "ats/common/failure_handling.h"
#include "foundation/errors.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "scan_support/scan_environment.h"

namespace bw {
namespace {

using test::company_record;
using test::company_uuid;
using test::ScanEnvironment;

// The catalog record, the failing response and the expected log lines all use this one address, so
// they agree if it changes.
const std::string URL = "https://job-boards.greenhouse.io/acme";

// Makes the error without any request. The location header is left out when empty, which lets a
// case stand for a redirect that names no target.
http::HttpStatusError status_error(long status, const std::string& location = "") {
  http::Response response;
  response.status = status;
  response.url = URL;
  if (!location.empty()) response.headers["location"] = location;
  return http::HttpStatusError(response);
}

// Acme, company 1, is the one whose board fails. Company 2 already holds the Lever board "taken",
// which the refused update below runs into.
class FailureHandlingTest : public ::testing::Test {
 protected:
  // Tests also call this themselves between cases: writing the catalog again undoes an exclusion
  // or a move made by the case before.
  void SetUp() override {
    env.catalog({company_record(company_uuid(1), "Acme", "greenhouse", URL),
                 company_record(company_uuid(2), "Other", "lever", "https://jobs.lever.co/taken")});
  }
  // Reads the catalog file at each call, so it shows what the handler really wrote. An unknown
  // company gives JSON null, whose fields read as null too, so the comparison fails instead of
  // throwing.
  json company(int n) const {
    for (const auto& record : env.read_catalog()) {
      if (record["id"] == company_uuid(n)) return record;
    }
    return nullptr;
  }
  // The provider argument changes the rules and the wording, but the log stays the greenhouse
  // channel, so tests read that channel even for Lever or Workday cases.
  bool handle(const std::exception& error, ScanStatistics& stats, const std::string& provider = "Greenhouse") {
    return handle_expected_http_error(error, get_logger(LogChannel::SEARCH, "greenhouse"), stats, "Acme",
                                      company_uuid(1), URL, provider);
  }
  ScanEnvironment env;
};

TEST_F(FailureHandlingTest, StatusRules) {
  // A probe that finds nothing makes a 404 end in exclusion instead of a move, as far as the
  // provider's rules allow it.
  set_board_probe([](std::string_view, const std::string&) { return std::optional<std::string>(); });
  struct Case {
    long status;
    std::string provider;
    bool handled;
    std::string message;  // empty when not handled
    bool excluded;
    std::string location = "";
  };
  const std::vector<Case> cases{
      {401, "Greenhouse", true, "Greenhouse returned HTTP 401 Unauthorized", false},
      {403, "Greenhouse", true, "Greenhouse returned HTTP 403 Forbidden", false},
      {429, "Lever", true, "Lever returned HTTP 429 Too Many Requests", false},
      {422, "Greenhouse", true, "Greenhouse returned HTTP 422 client error", false},
      {410, "Ashby", true, "Ashby returned HTTP 410 client error", false},
      {503, "Workable", true, "Workable returned HTTP 503 server error", false},
      {500, "Greenhouse", true, "Greenhouse returned HTTP 500 server error", false},
      {422, "Polymer", true, "Polymer returned HTTP 422: organization could not be found", true},
      {404, "Greenhouse", true, "Greenhouse returned HTTP 404 Not Found", true},
      {399, "Greenhouse", false, "", false},
      {404, "Personio", true, "Personio returned HTTP 404: the job feed is missing or switched off", true},
      {404, "Workday", true, "Workday returned HTTP 404 Not Found", false},
      {422, "Workday", true, "Workday returned HTTP 422: the career site could not be found or is unavailable", false},
      {303, "Workday", true,
       "Workday returned HTTP 303: redirected to maintenance.myworkday.com, probably for maintenance", false,
       "https://Maintenance.MyWorkday.com/down.html"},
      {307, "Personio", true, "Personio returned HTTP 307: redirected to www.personio.de, probably for maintenance",
       false, "https://www.personio.de/"},
      {302, "SmartRecruiters", true,
       "SmartRecruiters returned HTTP 302: redirected to an unknown address, probably for maintenance", false},
      {404, "SmartRecruiters", true, "SmartRecruiters returned HTTP 404 Not Found", true},
      {600, "Greenhouse", false, "", false},
  };
  for (const auto& c : cases) {
    // Without this, an exclusion from one case would still be in the catalog for the next, and a
    // case expecting false would fail.
    SetUp();
    ScanStatistics stats;
    auto log = env.search_log("greenhouse");
    EXPECT_EQ(handle(status_error(c.status, c.location), stats, c.provider), c.handled)
        << c.status << " " << c.provider;
    EXPECT_EQ(stats.boards_failed, c.handled ? 1 : 0) << c.status;
    EXPECT_EQ(company(1)["excluded"], c.excluded) << c.status << " " << c.provider;
    // An unhandled error must leave no log line, since reporting it is left to the caller.
    if (!c.handled) {
      EXPECT_EQ(log.text(), "") << c.status;
      continue;
    }
    // The structured record comes first with its keys in alphabetical order, then the warning for
    // people, then the STOPPED line if the company was excluded.
    std::vector<std::string> expected{"{\"company\": \"Acme\", \"error\": \"" + c.message +
                                      "\", \"stage\": \"fetch\", \"status_code\": " + std::to_string(c.status) +
                                      ", \"url\": \"" + URL + "\"}"};
    expected.push_back("    WARNING: " + c.message + " while searching Acme. We skipped it and continued.");
    if (c.excluded) {
      expected.push_back("    STOPPED: We will no longer search Acme because its job board is no longer available.");
    }
    EXPECT_EQ(log.messages(), expected) << c.status << " " << c.provider;
  }
}

// The probe would offer a Lever board to whoever asks, so an unchanged board type together with a
// count of zero shows that these two providers never start the search.
TEST_F(FailureHandlingTest, PersonioAndWorkdayNotFoundSearchNoReplacement) {
  int probes = 0;
  set_board_probe([&](std::string_view, const std::string&) {
    ++probes;
    return std::optional<std::string>("https://jobs.lever.co/acme");
  });
  for (const std::string provider : {"Personio", "Workday"}) {
    SetUp();
    ScanStatistics stats;
    EXPECT_TRUE(handle(status_error(404), stats, provider));
    EXPECT_EQ(company(1)["board_type"], "greenhouse") << provider;
  }
  EXPECT_EQ(probes, 0);
  SetUp();
  ScanStatistics stats;
  EXPECT_TRUE(handle(status_error(404), stats, "SmartRecruiters"));
  // One probe is enough because the first one asked already returns a board, which ends the
  // search.
  EXPECT_EQ(probes, 1) << "SmartRecruiters keeps the general rows";
  // The probe refers to the local counter, so it is removed before the counter goes out of scope.
  set_board_probe({});
}

// A connection failure counts as a failed board but says nothing about whether the board still
// exists, so no replacement is looked for. There was no response, hence the record has no
// status_code.
TEST_F(FailureHandlingTest, ConnectionFailureCountsAndSearchesNoReplacement) {
  int probes = 0;
  set_board_probe([&](std::string_view, const std::string&) {
    ++probes;
    return std::optional<std::string>("https://jobs.lever.co/acme");
  });
  ScanStatistics stats;
  auto log = env.search_log("greenhouse");
  EXPECT_TRUE(handle(http::ConnectionError("Could not resolve host"), stats));
  EXPECT_EQ(stats.boards_failed, 1);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(
      log.messages(),
      (std::vector<std::string>{
          R"({"company": "Acme", "error": "ConnectionError: Could not resolve host", "stage": "fetch", "url": ")" +
              URL + "\"}",
          "    WARNING: Greenhouse connection error while searching Acme. We skipped it and continued."}));
}

// Returning false hands the error back to the caller, so neither the statistics nor the catalog
// may change here. A timeout belongs to this group although a ConnectionError is handled.
TEST_F(FailureHandlingTest, OtherFailuresAreLeftToTheScanner) {
  ScanStatistics stats;
  EXPECT_FALSE(handle(http::DataError("not JSON"), stats));
  EXPECT_FALSE(handle(http::TimeoutError("read timeout"), stats));
  EXPECT_FALSE(handle(std::runtime_error("unexpected shape"), stats));
  EXPECT_EQ(stats, ScanStatistics{});
  EXPECT_EQ(company(1)["excluded"], false);
}

// Traced through: Ashby's probe throws and is passed over, BambooHR has nothing, Lever answers and
// the search stops. Polymer would answer as well but is never asked, so the first match wins.
TEST_F(FailureHandlingTest, NotFoundMovesTheCompanyToTheFirstProviderThatHasTheBoard) {
  std::vector<std::string> probed;
  set_board_probe([&](std::string_view client, const std::string& url) -> std::optional<std::string> {
    probed.emplace_back(client);
    EXPECT_EQ(url, URL);
    if (client == "ats.lever.client") return "https://jobs.eu.lever.co/acme";
    if (client == "ats.polymer.client") return "https://jobs.polymer.co/acme";
    if (client == "ats.ashby.client") throw std::runtime_error("probe broke");
    return std::nullopt;
  });
  ScanStatistics stats;
  auto log = env.search_log("greenhouse");
  EXPECT_TRUE(handle(status_error(404), stats));
  // A board that was found again is not a failure, although the error still counts as handled.
  EXPECT_EQ(stats.boards_failed, 0);
  // Registry order, skipping the failing provider; a broken probe moves on.
  EXPECT_EQ(probed, (std::vector<std::string>{"ats.ashby.client", "ats.bamboohr.client", "ats.lever.client"}));
  json moved = company(1);
  EXPECT_EQ(moved["board_type"], "lever");
  EXPECT_EQ(moved["board_url"], "https://jobs.eu.lever.co/acme");
  EXPECT_EQ(moved["excluded"], false);
  // A move logs the replacement's type and address and a MIGRATED line in place of the WARNING and
  // STOPPED lines.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                R"({"company": "Acme", "error": "Greenhouse returned HTTP 404; found replacement board", )"
                R"("replacement_board_type": "lever", "replacement_board_url": "https://jobs.eu.lever.co/acme", )"
                R"("stage": "fetch", "status_code": 404, "url": ")" +
                    URL + "\"}",
                "    MIGRATED: Acme moved from Greenhouse to lever. We updated the company and continued."}));
}

// The probe offers the address that company 2 already has. The catalog refuses it with a
// UserError, which must reach the caller, and Acme keeps its old board without being excluded.
TEST_F(FailureHandlingTest, RefusedCatalogUpdatePropagatesAndChangesNothing) {
  set_board_probe([](std::string_view client, const std::string&) -> std::optional<std::string> {
    if (client == "ats.lever.client") return "https://jobs.lever.co/taken";  // Other's board
    return std::nullopt;
  });
  ScanStatistics stats;
  EXPECT_THROW(handle(status_error(404), stats), UserError);
  EXPECT_EQ(company(1)["board_type"], "greenhouse");
  EXPECT_EQ(company(1)["excluded"], false);
}

// The kind is the class name without its namespace, so std::runtime_error gives "runtime_error".
TEST(ErrorTextTest, KindNameColonMessage) {
  EXPECT_EQ(error_text(http::TimeoutError("read timed out")), "TimeoutError: read timed out");
  EXPECT_EQ(error_text(http::DataError("bad")), "DataError: bad");
  EXPECT_EQ(error_text(std::runtime_error("x")), "runtime_error: x");
  EXPECT_EQ(structured_message(json{{"b", 1}, {"a", "é"}}), "{\"a\": \"é\", \"b\": 1}");
}

}  // namespace
}  // namespace bw
