// The real server driven as a program drives it (no in-page marker, no
// text/html in Accept) and as a browser's plain form post does: programs get
// JSON from every JSON endpoint, browsers keep their pages, and an id that
// names nothing answers 404 without changing anything or logging an error.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "scan_support/boards.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const char* const FORM = "application/x-www-form-urlencoded";
// Accepting text/html is what marks a request as a browser's; calls that leave this map out count
// as a program's.
const std::map<std::string, std::string> BROWSER = {{"Accept", "text/html,application/xhtml+xml"}};
// Shaped like a real id but absent from the catalog, so it exercises the lookup, whereas
// "no-such-id" in the cases below is not even of that shape.
const std::string UNKNOWN_COMPANY = "00000000-0000-4000-8000-00000000abcd";

// Builds a form upload with the single field "file". The boundary is fixed as "x", so the caller
// must send "boundary=x" in the content type. The blank line ends the part's headers, and the
// closing "--x--" ends the body.
std::string multipart_csv(const std::string& filename, const std::string& content) {
  return "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: text/csv\r\n\r\n" + content + "\r\n--x--\r\n";
}

// An absent header reads as an empty string, so comparisons fail plainly instead of dereferencing
// end().
std::string header(const HttpResult& result, const std::string& name) {
  const auto it = result.headers.find(name);
  return it == result.headers.end() ? std::string() : it->second;
}

class PlainClientProcessTest : public ::testing::Test {
 protected:
  // One application tree serves the whole suite; what separates the tests is the data folder,
  // which SetUp deletes, and a new server process for each.
  static void SetUpTestSuite() { shared_tree_ = new AppTree(); }
  static void TearDownTestSuite() {
    delete shared_tree_;
    shared_tree_ = nullptr;
  }

  // The order matters: old data goes first, then the catalog is written, and only then does the
  // server start, so it finds exactly one company. server_ is assigned before the health check
  // because TearDown runs even when that check fails.
  void SetUp() override {
    fs::remove_all(tree_.data_dir());
    write_catalog(tree_.data_dir(),
                  {company_record(company_uuid(1), "Acme", "greenhouse", "https://job-boards.greenhouse.io/acme")});
    port_ = free_port();
    Process::Options options;
    options.args = {"--port", std::to_string(port_)};
    server_ = std::make_unique<Process>(tree_.server(), options);
    ASSERT_TRUE(wait_until_healthy(port_)) << server_->stderr_text();
  }

  // Asks the server to stop and waits up to ten seconds for it to end, so that the next SetUp does
  // not delete the data folder under a live process.
  void TearDown() override {
    http_post(port_, "/shutdown", "");
    server_->wait(10s);
  }

  // No log file yet reads as an empty log, which lets the checks for "ERROR" pass when nothing was
  // written.
  std::string app_log() const {
    const auto file = tree_.data_dir() / "logs" / "app.log";
    return fs::exists(file) ? read_file(file) : std::string();
  }
  fs::path database() const { return tree_.data_dir() / "data" / "brindlewick.db"; }
  std::string catalog_text() const { return read_file(tree_.data_dir() / "data" / "companies.json"); }

  static AppTree* shared_tree_;
  // Bound when each fixture object is built, which googletest does after SetUpTestSuite has
  // created the tree.
  AppTree& tree_ = *shared_tree_;
  int port_ = 0;
  std::unique_ptr<Process> server_;
};

AppTree* PlainClientProcessTest::shared_tree_ = nullptr;

TEST_F(PlainClientProcessTest, JsonEndpointsAnswerAProgramWithJson) {
  const std::string acme = "/companies/" + company_uuid(1);
  // Two data rows: Gamma is complete, the other has no name. The import is therefore expected to
  // answer 200 with added 1 and errors 1; one refused row does not fail the upload.
  const std::string csv =
      "name,website,industry_category,type,board_type,board_url,excluded\r\n"
      "Gamma,https://gamma.example,Software & Technology,Private,greenhouse,"
      "https://job-boards.greenhouse.io/gamma,false\r\n"
      ",https://nameless.example,Software & Technology,Private,,,false\r\n";
  struct Case {
    std::string path;
    std::string body;
    std::string content_type;
    int status;
    json answer;  // members compared; a null member only has to be present
  };
  // The cases run in order against one server and build on each other, such as exclude before
  // include. In form bodies an ampersand inside a value is written %26, because a bare one would
  // start the next field. The null members, backup and stats, are checked for presence only.
  const Case cases[] = {
      {"/companies/add", "name=", FORM, 400, {{"ok", false}, {"error", "Please enter a company name."}}},
      {"/companies/add",
       "name=Delta&website=https%3A%2F%2Fdelta.example&industry_category=Software+%26+Technology&type=Private&"
       "board_type=greenhouse&board_url=https%3A%2F%2Fjob-boards.greenhouse.io%2Fdelta",
       FORM,
       200,
       {{"ok", true}, {"saved", true}}},
      {acme + "/update", "name=Acme+Labs", FORM, 200, {{"ok", true}, {"saved", true}}},
      {acme + "/update",
       "industry_category=Widgets",
       FORM,
       400,
       {{"ok", false}, {"error", "Please select a valid industry."}}},
      {acme + "/exclude", "", FORM, 200, {{"ok", true}, {"excluded", true}}},
      {acme + "/include", "", FORM, 200, {{"ok", true}, {"included", true}}},
      {"/companies/import", "", FORM, 400, {{"ok", false}, {"error", "Please select a CSV file."}}},
      {"/companies/import",
       multipart_csv("more.csv", csv),
       "multipart/form-data; boundary=x",
       200,
       {{"ok", true}, {"added", 1}, {"updated", 0}, {"unchanged", 0}, {"errors", 1}}},
      {"/companies/restore-defaults", "", FORM, 200, {{"ok", true}, {"restored", true}}},
      {"/database/initialize", "", FORM, 200, {{"ok", true}, {"initialized", true}, {"stats", nullptr}}},
      {"/database/clear", "", FORM, 200, {{"ok", true}, {"cleared", true}, {"backup", nullptr}, {"stats", nullptr}}},
      {"/settings/save",
       "maximum_travel_percent=200",
       FORM,
       400,
       {{"ok", false}, {"error", "Maximum travel must be between 0% and 100%."}}},
      {"/settings/resume", "", FORM, 400, {{"ok", false}, {"error", "Please select a resume file."}}},
      {"/settings/resume/delete", "", FORM, 200, {{"ok", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 60));
    const auto r = http_post(port_, c.path, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    // With exceptions turned off, text that is not JSON gives a discarded value, which the
    // is_object assertion reports together with the body.
    const json answer = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << r.body.substr(0, 300);
    // Loops over the expected members only, so an answer may carry more than the case lists.
    for (const auto& [key, value] : c.answer.items()) {
      ASSERT_TRUE(answer.contains(key)) << key << " in " << r.body;
      if (!value.is_null()) {
        EXPECT_EQ(answer[key], value) << key;
      }
    }
  }
  // The example exactly as a program sees it.
  EXPECT_EQ(http_post(port_, "/companies/add", "name=", FORM).body,
            R"({"ok": false, "error": "Please enter a company name."})");
  // Refused input is an ordinary answer, so none of the 400s above may leave an error in the log.
  EXPECT_EQ(app_log().find("ERROR"), std::string::npos) << app_log();
}

TEST_F(PlainClientProcessTest, ABrowsersPlainPostStillGetsThePageOrARedirect) {
  // The same request that gets JSON as a program; with the browser's Accept, the status stays 400
  // but the sentence arrives inside a page.
  const auto refused = http_post(port_, "/companies/add", "name=", FORM, BROWSER);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(header(refused, "Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(refused.body.find("Please enter a company name."), std::string::npos);

  const auto excluded = http_post(port_, "/companies/" + company_uuid(1) + "/exclude", "", FORM, BROWSER);
  EXPECT_EQ(excluded.status, 200);
  EXPECT_NE(excluded.body.find("Company excluded from searches."), std::string::npos);

  const auto cleared = http_post(port_, "/database/clear", "", FORM, BROWSER);
  EXPECT_EQ(cleared.status, 302);
  // Only the start of the address is compared, leaving the value after "cleared=" open.
  EXPECT_TRUE(header(cleared, "Location").starts_with("/maintenance?cleared=")) << header(cleared, "Location");

  const auto saved = http_post(port_, "/settings/save", "section=travel&maximum_travel_percent=20", FORM, BROWSER);
  EXPECT_EQ(saved.status, 302);
  // The section sent in the form returns both as a query value and as the fragment.
  EXPECT_EQ(header(saved, "Location"), "/settings?section=travel&saved=1#travel");

  // The in-page marker wins over Accept.
  auto in_page = BROWSER;
  // Keeps the browser's Accept header and adds the marker, so the two signals disagree.
  in_page["X-Brindlewick-Ajax"] = "1";
  const auto scripted = http_post(port_, "/companies/add", "name=", FORM, in_page);
  EXPECT_EQ(scripted.status, 400);
  EXPECT_EQ(header(scripted, "Content-Type"), "application/json");
}

TEST_F(PlainClientProcessTest, AnIdThatNamesNothingAnswers404AndChangesNothing) {
  // A pass count for the known company, so that a stray dismissal would show.
  {
    // A second connection to the file the running server uses, and it relies on the server having
    // created the table by then. The block closes it before the first request.
    SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO company_passes (company_id, pass_count) VALUES ('" + company_uuid(1) + "', 5)");
  }
  // Joins everything a stray request could alter into one text: the number of evaluations, the
  // pass rows and the catalog file. IFNULL is needed because joining with NULL gives NULL, which
  // group_concat skips, so the row would vanish. A row never dismissed reads as id:5:-.
  const auto snapshot = [&] {
    SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
    return std::to_string(db.execAndGet("SELECT COUNT(*) FROM evaluations").getInt64()) + "/" +
           db.execAndGet(
                 "SELECT group_concat(company_id || ':' || pass_count || ':' || "
                 "IFNULL(last_dismissed_pass_count, '-')) FROM company_passes")
               .getString() +
           "/" + catalog_text();
  };
  const std::string before = snapshot();

  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string sentence;
    bool json_answer;  // for a program; job routes answer plain text
  };
  // The id of twenty nines exceeds 64 bits and must still end as "not found" rather than as an
  // error. Both decisions, setting and clearing, are tried, and company ids come in well-formed
  // and malformed shapes.
  const Case cases[] = {
      {"GET", "/job/999", "", "Job not found", false},
      {"POST", "/job/999/activate", "", "Job not found", false},
      {"POST", "/job/99999999999999999999/activate", "", "Job not found", false},
      {"POST", "/job/999/decision", "decision=PASS", "Job not found", false},
      {"POST", "/job/999/decision", "decision=CLEAR", "Job not found", false},
      {"POST", "/companies/" + UNKNOWN_COMPANY + "/update", "name=Other", "Company was not found.", true},
      {"POST", "/companies/" + UNKNOWN_COMPANY + "/exclude", "", "Company was not found.", true},
      {"POST", "/companies/" + UNKNOWN_COMPANY + "/include", "", "Company was not found.", true},
      {"POST", "/companies/no-such-id/exclude", "", "Company was not found.", true},
      {"POST", "/company-suggestion/" + UNKNOWN_COMPANY + "/add", "", "Company was not found.", true},
      {"POST", "/company-suggestion/" + UNKNOWN_COMPANY + "/dismiss", "", "Company was not found.", true},
      {"POST", "/company-suggestion/no-such-id/add", "", "Company was not found.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Each case is sent twice, first as a program and then as a browser. Job routes give a program
    // the bare sentence, compared exactly, while the browser's body only has to contain it.
    const auto program = http_request(port_, c.method, c.path, c.body, FORM);
    EXPECT_EQ(program.status, 404) << program.body;
    if (c.json_answer) {
      EXPECT_EQ(header(program, "Content-Type"), "application/json");
      EXPECT_EQ(json::parse(program.body, nullptr, false), (json{{"ok", false}, {"error", c.sentence}}));
    } else {
      EXPECT_EQ(program.body, c.sentence);
    }
    const auto browser = http_request(port_, c.method, c.path, c.body, FORM, BROWSER);
    EXPECT_EQ(browser.status, 404) << browser.body.substr(0, 300);
    EXPECT_NE(browser.body.find(c.sentence), std::string::npos) << browser.body.substr(0, 300);
    // Compared after each case, so a change is reported under the request that caused it.
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(app_log().find("ERROR"), std::string::npos) << app_log();
}

}  // namespace
}  // namespace bw::test
