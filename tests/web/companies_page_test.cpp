// The companies page through the request pipeline: view state, listing,
// template download, import, editing and the suggestion actions.
#include <gtest/gtest.h>

#include <httplib.h>

#include "companies/board_check.h"
#include "companies/catalog.h"
#include "companies/suggestions.h"
#include "foundation/paths.h"
#include "storage/database.h"
#include "support/sandbox.h"
#include "web/pages/companies.h"
#include "web/server.h"
#include "web/views/companies_view.h"

namespace bw::web {
namespace {

const char* ACME_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* BETA_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Builds a catalog record whose industry, type and board address pass validation, so a test can
// spoil one field and know which rule answers. The slug goes into both the website and the board
// address, which keeps records with different slugs apart.
ordered_json company(const std::string& id, const std::string& name, const std::string& slug, bool excluded = false) {
  ordered_json c = ordered_json::object();
  c["id"] = id;
  c["name"] = name;
  c["excluded"] = excluded;
  c["website"] = "https://" + slug + ".example";
  c["industry_category"] = "Software & Technology";
  c["type"] = "Private";
  c["board_type"] = "greenhouse";
  c["board_url"] = "https://job-boards.greenhouse.io/" + slug;
  return c;
}

// Gives a distinct id in UUID form for each number: 7 becomes
// 00000000-0000-4000-8000-000000000007. The result is 36 characters and its terminator, which fits
// the 40-byte buffer for any non-negative int.
std::string numbered_id(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

// Encodes names and values separately before joining them, so a value such as Software &
// Technology travels as Software%20%26%20Technology and its ampersand does not start a new field.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  return body;
}

// Sends requests through the real router without a socket and plays the browser's part by carrying
// the view-state cookie from one call to the next. Each test starts with Acme included and Beta
// excluded.
class CompaniesPageTest : public ::testing::Test {
 protected:
  // The cache is cleared after the roots are reset and before the catalog is saved, so that
  // companies remembered from an earlier test cannot stand in for this sandbox's file.
  void SetUp() override {
    test::reset_sandbox_roots();
    clear_company_cache();
    save_companies(CompanyList{company(ACME_ID, "Acme", "acme"), company(BETA_ID, "Beta", "beta", true)});
  }

  // Builds the request by hand, dispatches it and keeps the cookie that comes back. With ajax true
  // it carries the header the page's scripts send; with ajax false it accepts HTML as a plain form
  // post does, and the handlers answer the two differently.
  Response call(const std::string& method, const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& fields = {}, bool ajax = true,
                const std::optional<httplib::MultipartFormData>& file = std::nullopt) {
    httplib::Request raw;
    raw.method = method;
    // Without a question mark find gives npos, and substr then takes the whole path. With one, the
    // query has to be split off and parsed here, because no HTTP parser runs on this request.
    raw.path = path.substr(0, path.find('?'));
    if (path.find('?') != std::string::npos)
      httplib::detail::parse_query_text(path.substr(path.find('?') + 1), raw.params);
    if (!fields.empty()) {
      raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
      raw.body = form_encode(fields);
    }
    // The part goes in already parsed, under its field name, so no multipart body or boundary is
    // needed.
    if (file) raw.files.emplace(file->name, *file);
    // Otherwise a browser's own form post, which asks for a page.
    raw.headers.emplace(ajax ? "X-Brindlewick-Ajax" : "Accept", ajax ? "1" : "text/html,application/xhtml+xml");
    if (!cookie_.empty()) raw.headers.emplace("Cookie", std::string(VIEW_STATE_COOKIE) + "=" + cookie_);
    Response response = dispatch_request(router_, raw, context_);
    // Takes the text between the first equals sign and the first semicolon of a Set-Cookie header,
    // so name=abc; Path=/ leaves abc. The cookie's name is not looked at, and the last such header
    // wins. A response without one leaves cookie_ as it was, as in a browser.
    for (const auto& [name, value] : response.headers) {
      if (name != "Set-Cookie") continue;
      const auto start = value.find('=') + 1;
      cookie_ = value.substr(start, value.find(';') - start);
    }
    return response;
  }
  json state() const { return signer_.verify(cookie_)["companies_state"]; }
  // Signs a cookie of its own, replacing the one carried so far. A dashboard sort is put beside
  // the companies state so that a test can see whether a handler keeps the part it does not own.
  void set_state(const json& companies_state) {
    cookie_ = signer_.sign(json{{"dashboard_state", {{"sort", "score"}}}, {"companies_state", companies_state}});
  }
  ordered_json body_json(const Response& r) const { return ordered_json::parse(r.body); }

  std::string cookie_;
  JobSearchRunner runner_;
  ActivityClock activity_;
  ViewStateSigner signer_;
  // Members are built before SetUp runs, so the templates directory is read from paths() before
  // the sandbox roots are reset.
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  // The context is built from the runner, clock, signer and templates above it. Members are
  // constructed in the order they are declared, so these four must stay ahead of it.
  AppContext context_{47000, runner_, activity_, signer_, templates_, [] {}};
  Router router_{all_routes()};
};

// Each field falls back on its own: an unknown filter becomes all, a search that is not a string
// becomes empty, and a page that is not a positive number becomes 1. A page stored as the text 3
// is still read as 3, and the spaces around a search are trimmed.
TEST(CompaniesState, ReadingFallsBackToDefaults) {
  struct Case {
    json stored;
    std::string filter;
    std::string search;
    long long page;
  };
  // In these brace lists the JSON library makes an object of a list whose entries are all pairs
  // that begin with a string, which is why no explicit object call is needed below the first row.
  const Case cases[] = {
      {json::object(), "all", "", 1},
      {{{"companies_state", {{"filter", "not_searching"}, {"search", "  acme "}, {"page", 4}}}},
       "not_searching",
       "acme",
       4},
      {{{"companies_state", {{"filter", "weird"}, {"page", "x"}}}}, "all", "", 1},
      {{{"companies_state", {{"page", 0}}}}, "all", "", 1},
      {{{"companies_state", {{"page", -5}}}}, "all", "", 1},
      {{{"companies_state", {{"page", "3"}, {"search", 7}}}}, "all", "", 3},
      {{{"companies_state", "not an object"}}, "all", "", 1},
  };
  for (const auto& c : cases) {
    const CompaniesState s = read_companies_state(c.stored);
    EXPECT_EQ(s.filter, c.filter) << c.stored.dump();
    EXPECT_EQ(s.search, c.search) << c.stored.dump();
    EXPECT_EQ(s.page, c.page) << c.stored.dump();
  }
}

TEST(BoardAddressCheck, EachProvidersParserDecides) {
  struct Case {
    const char* type;
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"greenhouse", "https://job-boards.greenhouse.io/acme", true},
      {"greenhouse", "https://boards.greenhouse.io/acme", true},
      {"greenhouse", "https://jobs.lever.co/acme", false},
      {"lever", "https://jobs.lever.co/acme", true},
      {"lever", "https://example.com/jobs", false},
      {"ashby", "https://jobs.ashbyhq.com/acme", true},
      {"ashby", "https://jobs.lever.co/acme", false},
      {"bamboohr", "https://acme.bamboohr.com/careers", true},
      {"bamboohr", "https://www.bamboohr.com/careers", false},
      {"rippling", "https://ats.rippling.com/acme/jobs", true},
      {"workable", "https://apply.workable.com/acme/", true},
      {"workable", "https://apply.workable.com/j/ABC123", false},
      // Left to the catalog's own validation, which has its sentences for these.
      {"monster", "https://example.com/jobs", true},
      {"greenhouse", "", true},
      {"greenhouse", "javascript:alert(1)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!board_url_problem(c.type, c.url).has_value(), c.accepted) << c.type << " " << c.url;
  }
  // The sentence names the provider by its display name, Lever, not by the stored type lever.
  EXPECT_EQ(board_url_problem("lever", "https://example.com/jobs"),
            "This address is not a Lever job board. Please check the job board URL.");
}

// Each row posts one form against the same starting state and checks the whole state that comes
// back. The clear_search field overrides a filter and search sent with it. A new filter or search
// goes back to page 1, while a page alone keeps both. Page -2 is pulled up to 1, but the word two
// is refused, and a byte that is not valid UTF-8 is stored as the replacement character.
TEST_F(CompaniesPageTest, StateChangesAsATable) {
  struct Case {
    json before;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    json after;  // companies_state after, when status is 302
    const char* body;
  };
  const json start{{"filter", "searching"}, {"search", "ac"}, {"page", 3}};
  const Case cases[] = {
      {start,
       {{"clear_search", "1"}, {"filter", "not_searching"}, {"search", "zz"}},
       302,
       {{"filter", "searching"}, {"search", ""}, {"page", 1}},
       nullptr},
      {start,
       {{"filter", "not_searching"}},
       302,
       {{"filter", "not_searching"}, {"search", "ac"}, {"page", 1}},
       nullptr},
      {start, {{"search", "  Beta  "}}, 302, {{"filter", "searching"}, {"search", "Beta"}, {"page", 1}}, nullptr},
      {start, {{"page", "7"}}, 302, {{"filter", "searching"}, {"search", "ac"}, {"page", 7}}, nullptr},
      {start, {{"page", "-2"}}, 302, {{"filter", "searching"}, {"search", "ac"}, {"page", 1}}, nullptr},
      {start,
       {{"search", "caf\xff"}},
       302,
       {{"filter", "searching"}, {"search", "caf\xEF\xBF\xBD"}, {"page", 1}},
       nullptr},
      {start, {{"filter", "bogus"}}, 400, nullptr, "Invalid company filter"},
      {start, {{"page", "two"}}, 400, nullptr, "Invalid company page"},
  };
  for (const auto& c : cases) {
    // The state is set again for each row, since an accepted post has replaced the cookie.
    set_state(c.before);
    const Response r = call("POST", "/companies/state", c.fields, false);
    EXPECT_EQ(r.status, c.status) << form_encode(c.fields);
    if (c.status == 302) {
      EXPECT_EQ(state(), c.after) << form_encode(c.fields);
      // Both pages share one signed cookie, so the handler must write back the dashboard's part
      // with its own.
      EXPECT_EQ(signer_.verify(cookie_)["dashboard_state"], (json{{"sort", "score"}})) << "other state is kept";
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

// The expected order shows that the sort ignores case too: by bytes ACME Robotics would come
// first, since a capital A sorts before a small one.
TEST_F(CompaniesPageTest, SearchIgnoresCaseAndSortsByName) {
  CompanyList list{company(ACME_ID, "acme", "acme"), company(BETA_ID, "ACME Robotics", "acmer"),
                   company(numbered_id(1), "Zeta", "zeta")};
  const CompaniesListing listing = list_companies(list, CompaniesState{"all", "Acme", 1});
  ASSERT_EQ(listing.companies.size(), 2u);
  EXPECT_EQ(company_text(listing.companies[0], "name"), "acme");
  EXPECT_EQ(company_text(listing.companies[1], "name"), "ACME Robotics");
}

// Of the 120 companies every fourth is excluded, which gives 30 excluded and 90 searched. At 50 to
// a page all of them fill three pages. Numbering from 1000 keeps the digits equally long, so the
// order by name is also the order by number.
TEST_F(CompaniesPageTest, PagesOfFiftyAndTheLastPageStoredBack) {
  CompanyList list;
  for (int i = 0; i < 120; ++i) {
    list.push_back(company(numbered_id(i), "Company " + std::to_string(1000 + i), "c" + std::to_string(i), i % 4 == 0));
  }
  save_companies(list);
  EXPECT_EQ(list_companies(list, CompaniesState{"all", "", 1}).total_pages, 3u);
  const CompaniesListing searching = list_companies(list, CompaniesState{"searching", "", 1});
  // The count covers the filtered list and not the whole catalog, so it is 0 among the searched
  // companies and 30 among the others.
  EXPECT_EQ(searching.excluded_count, 0u);
  EXPECT_EQ(searching.total_companies, 90u);
  EXPECT_EQ(list_companies(list, CompaniesState{"not_searching", "", 1}).excluded_count, 30u);

  // Page 7 lies past the end, so the view shows page 3 and stores that number in the cookie. Page
  // 3 holds companies 1100 to 1119, and 1099 is the last one on page 2.
  set_state({{"filter", "all"}, {"search", ""}, {"page", 7}});
  const Response r = call("GET", "/companies", {}, false);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(state()["page"], 3);
  EXPECT_NE(r.body.find("Page 3 of 3"), std::string::npos);
  EXPECT_NE(r.body.find("Company 1119"), std::string::npos);
  EXPECT_EQ(r.body.find("Company 1099"), std::string::npos);
}

TEST_F(CompaniesPageTest, PageEscapesNamesAndShowsBoards) {
  save_companies(CompanyList{company(ACME_ID, "<b>Acme</b>", "acme")});
  const Response r = call("GET", "/companies", {}, false);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("<b>Acme</b>"), std::string::npos);
  EXPECT_NE(r.body.find("&lt;b&gt;Acme&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(r.body.find("https://job-boards.greenhouse.io/acme"), std::string::npos);
  EXPECT_NE(r.body.find("Greenhouse"), std::string::npos);
  EXPECT_NE(r.body.find("companies.js"), std::string::npos);
}

// Saving the list directly skips validation, so the record can hold an industry that is not among
// the choices. The form must add that value as the selected option, because a browser would
// otherwise preselect the first choice and an unrelated edit would change the industry.
TEST_F(CompaniesPageTest, EditFormKeepsAStoredValueOutsideTheChoices) {
  ordered_json odd = company(ACME_ID, "Acme", "acme");
  odd["industry_category"] = "Widgets";
  save_companies(CompanyList{odd});
  // The list carries the row's values for the one scripted edit form...
  const Response list = call("GET", "/companies", {}, false);
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("<td class=\"company-kind\">Widgets<br>"), std::string::npos);
  EXPECT_EQ(list.body.find("/update\""), std::string::npos) << "no edit form per row";
  // ...and the edit address writes the row's form for browsers without scripts.
  const Response r = call("GET", std::string("/companies?edit=") + ACME_ID, {}, false);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(std::string("action=\"/companies/") + ACME_ID + "/update\""), std::string::npos);
  EXPECT_NE(r.body.find("<option selected>Widgets</option>"), std::string::npos);
  EXPECT_NE(r.body.find("<option selected>Private</option>"), std::string::npos);
  EXPECT_NE(r.body.find("<option value=\"greenhouse\" selected>Greenhouse</option>"), std::string::npos);
}

// The cache is cleared as well as the file removed, since a cached list could still answer the
// request.
TEST_F(CompaniesPageTest, MissingCatalogIsTheGenericFailure) {
  std::filesystem::remove(paths().COMPANIES_FILE);
  clear_company_cache();
  const Response r = call("GET", "/companies", {}, false);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, INTERNAL_ERROR_TEXT);
}

// The body is compared byte for byte, including the CRLF line ends. The test also fixes
// Content-Disposition as the first header.
TEST_F(CompaniesPageTest, TemplateIsTheHeaderAndOneExampleRow) {
  const Response r = call("GET", "/companies/csv-template");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "name,website,industry_category,type,board_type,board_url,excluded\r\n"
            "Northwind Traders,https://northwind.example,Software & Technology,Private,greenhouse,"
            "https://job-boards.greenhouse.io/northwind,no\r\n");
  EXPECT_EQ(r.content_type, "text/csv");
  EXPECT_EQ(r.headers.at(0), (std::pair<std::string, std::string>{"Content-Disposition",
                                                                  "attachment; filename=companies-template.csv"}));
}

// The first three rows are added and the last two refused, and a refused row does not stop the
// others. Rows are numbered with the header as row 1, so the misspelt Fintek in the fourth company
// is reported as row 5.
TEST_F(CompaniesPageTest, ImportAnswersCountsAndRefusedRows) {
  const std::string csv =
      "name,website,industry_category,type,board_type,board_url\n"
      "One,https://one.example,Software,Private,greenhouse,https://job-boards.greenhouse.io/one\n"
      "Two,https://two.example,Software,Private,lever,https://jobs.lever.co/two\n"
      "Three,https://three.example,fintech,Public,ashby,https://jobs.ashbyhq.com/three\n"
      "Four,https://four.example,Fintek,Public,ashby,https://jobs.ashbyhq.com/four\n"
      ",https://five.example,Software,Public,ashby,https://jobs.ashbyhq.com/five\n";
  const Response r =
      call("POST", "/companies/import", {}, true, httplib::MultipartFormData{"file", csv, "c.csv", "text/csv"});
  ASSERT_EQ(r.status, 200) << r.body;
  const ordered_json body = body_json(r);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["added"], 3);
  EXPECT_EQ(body["updated"], 0);
  EXPECT_EQ(body["unchanged"], 0);
  EXPECT_EQ(body["errors"], 2);
  ASSERT_EQ(body["refused"].size(), 2u);
  EXPECT_EQ(body["refused"][0]["row"], 5);
  EXPECT_EQ(body["refused"][0]["error"], "Please select a valid industry.");

  // The same file is sent again as a plain form. The three companies are already in the catalog by
  // now, so this call only looks at the page and its list of refused rows.
  const Response page =
      call("POST", "/companies/import", {}, false, httplib::MultipartFormData{"file", csv, "c.csv", "text/csv"});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Please enter a company name."), std::string::npos) << "refused rows listed";

  const Response none = call("POST", "/companies/import");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(body_json(none)["error"], "Please select a CSV file.");
  // A browser sends a file part with an empty name when nothing was chosen, so this gets the same
  // answer as no part at all. A named file without content gets its own sentence.
  const Response unnamed =
      call("POST", "/companies/import", {}, true, httplib::MultipartFormData{"file", csv, "", "text/csv"});
  EXPECT_EQ(body_json(unnamed)["error"], "Please select a CSV file.");
  const Response empty =
      call("POST", "/companies/import", {}, true, httplib::MultipartFormData{"file", "", "e.csv", "text/csv"});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(body_json(empty)["error"], "CSV file is empty or has no header row.");
}

// The steps build on each other: the board type that one update stores decides how the next one is
// judged. Keep the order when adding a step.
TEST_F(CompaniesPageTest, AddEditExcludeInclude) {
  const std::vector<std::pair<std::string, std::string>> gamma{{"name", "Gamma"},
                                                               {"website", "https://gamma.example"},
                                                               {"industry_category", "Software & Technology"},
                                                               {"type", "Private"},
                                                               {"board_type", "greenhouse"},
                                                               {"board_url", "https://job-boards.greenhouse.io/gamma"}};
  Response r = call("POST", "/companies/add", gamma);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body_json(r), (ordered_json{{"ok", true}, {"saved", true}}));
  r = call("POST", "/companies/add", gamma);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_json(r)["error"], "A company named 'Gamma' is already in your list.");

  // The name is changed along with the address, because Gamma is already taken and the duplicate
  // name would otherwise be an error of its own. The indexes 0, 1 and 5 point at the name, website
  // and board address in the list above.
  auto wrong_board = gamma;
  wrong_board[0].second = "Delta";
  wrong_board[5].second = "https://jobs.lever.co/delta";
  r = call("POST", "/companies/add", wrong_board);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_json(r)["error"], "This address is not a Greenhouse job board. Please check the job board URL.");
  // This form has two faults, an empty website and a Lever address under greenhouse. The website's
  // sentence is the one returned, so the catalog's own checks speak before the provider check.
  auto no_site = wrong_board;
  no_site[1].second = "";
  EXPECT_EQ(body_json(call("POST", "/companies/add", no_site))["error"], "Please enter a company website.");

  r = call("POST", std::string("/companies/") + ACME_ID + "/update",
           {{"board_type", "lever"}, {"board_url", "https://jobs.lever.co/acme"}, {"name", "Acme Labs"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(company_text(*find_company(*load_companies(), ACME_ID), "name"), "Acme Labs");
  // Only the address is sent. The answer speaks of Lever because the check takes the missing type
  // from the stored record, which the update before changed to lever.
  r = call("POST", std::string("/companies/") + ACME_ID + "/update", {{"board_url", "https://example.com/jobs"}});
  EXPECT_EQ(body_json(r)["error"], "This address is not a Lever job board. Please check the job board URL.");

  r = call("POST", std::string("/companies/") + ACME_ID + "/exclude");
  EXPECT_EQ(body_json(r), (ordered_json{{"ok", true}, {"excluded", true}}));
  EXPECT_TRUE(is_company_excluded(ACME_ID));
  r = call("POST", std::string("/companies/") + ACME_ID + "/include");
  EXPECT_EQ(body_json(r), (ordered_json{{"ok", true}, {"included", true}}));
  EXPECT_FALSE(is_company_excluded(ACME_ID));

  r = call("POST", "/companies/00000000-0000-4000-8000-000000000000/exclude");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_json(r)["error"], "Company was not found.");

  // A direct save puts in a record that validation would refuse. Including a company only changes
  // its flag, yet the whole record is validated, so the bad industry is what comes back. Acme is
  // loaded and passed along because saving replaces the whole list.
  ordered_json bad = company(BETA_ID, "Beta", "beta");
  bad["industry_category"] = "Widgets";
  save_companies(CompanyList{*find_company(*load_companies(), ACME_ID), bad});
  r = call("POST", std::string("/companies/") + BETA_ID + "/include");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_json(r)["error"], "Please select a valid industry.");
}

// Pasted addresses are stored in one short form for each provider. For Workday the host becomes
// lower case and the language and job parts go; the SmartRecruiters API address turns into the
// public one; for Personio acme-jobs becomes acme.jobs and the job path is dropped.
TEST_F(CompaniesPageTest, LaterBoardTypesAreSavedWrittenBackOrRefusedWithTheirSentence) {
  const std::vector<std::tuple<std::string, std::string, std::string>> accepted{
      {"workday", "https://Globex.wd3.myworkdayjobs.com/en-US/Globex_Careers/job/London/X_R-1",
       "https://globex.wd3.myworkdayjobs.com/Globex_Careers"},
      {"smartrecruiters", "https://api.smartrecruiters.com/v1/companies/AcmeGroup/postings",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"personio", "https://acme-jobs.personio.de/job/1784203", "https://acme.jobs.personio.de"},
  };
  int n = 0;
  for (const auto& [type, pasted, written] : accepted) {
    const std::string name = "Later " + std::to_string(++n);
    const Response r = call("POST", "/companies/add",
                            {{"name", name},
                             {"website", "https://later" + std::to_string(n) + ".example"},
                             {"industry_category", "Software & Technology"},
                             {"type", "Private"},
                             {"board_type", type},
                             {"board_url", pasted}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The flag makes the test fail when no record has the name; without it the loop could end
    // without checking anything.
    bool found = false;
    for (const auto& record : *load_companies()) {
      if (company_text(record, "name") != name) continue;
      found = true;
      EXPECT_EQ(company_text(record, "board_url"), written);
    }
    EXPECT_TRUE(found) << name;
  }
  // The host lacks the part such as wd5 between the company and the domain, so there is no address
  // to derive and the provider's own example is shown.
  const Response refused = call("POST", "/companies/add",
                                {{"name", "Nope"},
                                 {"website", "https://nope.example"},
                                 {"industry_category", "Software & Technology"},
                                 {"type", "Private"},
                                 {"board_type", "workday"},
                                 {"board_url", "https://globex.myworkdayjobs.com/Careers"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_json(refused)["error"],
            "Please enter a Workday job board URL such as https://company.wd5.myworkdayjobs.com/Careers.");
}

// The scheme is added on both paths, when a company is added and when it is updated, and to the
// website as well as the board address. The bare board address must also get through the provider
// check.
TEST_F(CompaniesPageTest, BareHostsGetHttps) {
  const Response r = call("POST", "/companies/add",
                          {{"name", "Northwind"},
                           {"website", "northwind.example"},
                           {"industry_category", "Software & Technology"},
                           {"type", "Private"},
                           {"board_type", "lever"},
                           {"board_url", "jobs.lever.co/northwind"}});
  ASSERT_EQ(r.status, 200) << r.body;
  bool found = false;
  for (const auto& record : *load_companies()) {
    if (company_text(record, "name") != "Northwind") continue;
    found = true;
    EXPECT_EQ(company_text(record, "website"), "https://northwind.example");
    EXPECT_EQ(company_text(record, "board_url"), "https://jobs.lever.co/northwind");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(body_json(call("POST", std::string("/companies/") + ACME_ID + "/update", {{"website", "acme.example"}})),
            (ordered_json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(company_text(*find_company(*load_companies(), ACME_ID), "website"), "https://acme.example");
}

// Covers both ways to a confirmation: the page that answers a plain post, and the query parameter
// that scripts use after posting in the background.
TEST_F(CompaniesPageTest, ConfirmationsNameTheCompanyAndLinkItsRow) {
  std::vector<ordered_json> many;
  for (int i = 0; i < 60; ++i)
    many.push_back(company(numbered_id(i), "Company " + std::to_string(1000 + i), "c" + std::to_string(i)));
  save_companies(CompanyList(many.begin(), many.end()));
  // This view would hide the new company twice over, by its filter and by its search, so the
  // handler has to change the view to show the row. Zeta sorts last of 61 companies, which puts it
  // on page 2 with 50 to a page.
  set_state({{"filter", "not_searching"}, {"search", "nothing"}, {"page", 1}});
  const std::vector<std::pair<std::string, std::string>> zeta{
      {"name", "Zeta"},    {"website", "https://zeta.example"}, {"industry_category", "Software & Technology"},
      {"type", "Private"}, {"board_type", "greenhouse"},        {"board_url", "https://job-boards.greenhouse.io/zeta"}};
  // A browser without scripts is shown the page holding the new row.
  const Response plain = call("POST", "/companies/add", zeta, false);
  ASSERT_EQ(plain.status, 200);
  std::string zeta_id;
  for (const auto& record : *load_companies()) {
    if (company_text(record, "name") == "Zeta") zeta_id = company_text(record, "id");
  }
  ASSERT_FALSE(zeta_id.empty());
  const std::string link = "<a href=\"#company-" + zeta_id + "\">Show Zeta in the list</a>";
  EXPECT_NE(plain.body.find("Zeta added. " + link), std::string::npos);
  EXPECT_NE(plain.body.find("id=\"company-" + zeta_id + "\""), std::string::npos);
  EXPECT_EQ(state(), (json{{"filter", "all"}, {"search", ""}, {"page", 2}})) << "the view that shows the row";

  // Scripts post in-page and then ask for the confirmation by name or id.
  const Response added = call("GET", "/companies?added=zeta", {}, false);
  EXPECT_NE(added.body.find("Zeta added. " + link), std::string::npos);
  EXPECT_NE(added.body.find("company-row--focus\" id=\"company-" + zeta_id), std::string::npos);
  const Response saved = call("GET", "/companies?saved=" + zeta_id, {}, false);
  EXPECT_NE(saved.body.find("Changes to Zeta saved. " + link), std::string::npos);
  // An unknown company is no confirmation at all.
  EXPECT_EQ(call("GET", "/companies?added=nobody", {}, false).body.find("alert--success"), std::string::npos);
}

// The comma is part of the text searched for, so a count that is followed by other words does not
// pass.
TEST_F(CompaniesPageTest, CountsAgreeInNumber) {
  save_companies(CompanyList{company(ACME_ID, "Acme", "acme")});
  EXPECT_NE(call("GET", "/companies", {}, false).body.find("In this view: 1 company,"), std::string::npos);
  save_companies(CompanyList{company(ACME_ID, "Acme", "acme"), company(BETA_ID, "Beta", "beta")});
  EXPECT_NE(call("GET", "/companies", {}, false).body.find("In this view: 2 companies,"), std::string::npos);
}

// The form comes back with the typed values, even the refused industry as a selected option, so
// the user can correct it. The catalog still says Acme: one bad field refuses the whole update,
// including the valid new name.
TEST_F(CompaniesPageTest, RefusedPlainEditComesBackInItsRowWithWhatWasTyped) {
  const Response r = call("POST", std::string("/companies/") + ACME_ID + "/update",
                          {{"name", "Acme Renamed"}, {"industry_category", "Fintek"}}, false);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Please select a valid industry."), std::string::npos);
  EXPECT_NE(r.body.find("<tr class=\"company-edit-row\" id=\"edit\">"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"Acme Renamed\""), std::string::npos);
  EXPECT_NE(r.body.find("<option selected>Fintek</option>"), std::string::npos);
  EXPECT_EQ(company_text(*find_company(*load_companies(), ACME_ID), "name"), "Acme");
}

// Guards the page's size with the real catalog, which grows quickly if markup such as an edit form
// is repeated for each row. The limit is 61,440 bytes, measured before any compression.
TEST_F(CompaniesPageTest, ShippedCatalogPageStaysSmall) {
  restore_default_companies();
  const Response r = call("GET", "/companies", {}, false);
  ASSERT_EQ(r.status, 200);
  EXPECT_LT(r.body.size(), 60u * 1024u);
  EXPECT_NE(r.body.find("Page 1 of "), std::string::npos);
}

// Without the script header both outcomes are HTML pages that carry their message, and the refused
// one keeps its status of 400.
TEST_F(CompaniesPageTest, PlainFormPostsGetThePageWithTheOutcome) {
  const Response r = call("POST", std::string("/companies/") + ACME_ID + "/exclude", {}, false);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.content_type.find("text/html"), std::string::npos);
  EXPECT_NE(r.body.find("Company excluded from searches."), std::string::npos);
  const Response refused = call("POST", "/companies/add", {{"name", ""}}, false);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Please enter a company name."), std::string::npos);
}

TEST_F(CompaniesPageTest, RestoreBringsBackTheShippedList) {
  const Response r = call("POST", "/companies/restore-defaults");
  EXPECT_EQ(body_json(r), (ordered_json{{"ok", true}, {"restored", true}}));
  EXPECT_EQ(test::read_file(paths().COMPANIES_FILE), test::read_file(paths().COMPANIES_DEFAULT_FILE));
}

// Adds a database and five recorded passes on Acme, which yield exactly one suggestion.
class SuggestionActionsTest : public CompaniesPageTest {
 protected:
  // The base class goes first because it resets the sandbox roots; a database set up before that
  // would belong to the old ones.
  void SetUp() override {
    CompaniesPageTest::SetUp();
    setup_database();
    for (int i = 0; i < 5; ++i) record_company_pass(ACME_ID);
  }
  // Lets go of the idle connections before the next test resets the sandbox under them.
  void TearDown() override { close_idle_database_connections(); }
};

TEST_F(SuggestionActionsTest, DismissHidesTheSuggestion) {
  ASSERT_EQ(load_company_suggestions().size(), 1u);
  const Response r = call("POST", std::string("/company-suggestion/") + ACME_ID + "/dismiss", {}, false);
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(load_company_suggestions().empty());
  EXPECT_FALSE(is_company_excluded(ACME_ID));
}

TEST_F(SuggestionActionsTest, AcceptExcludesThenDismisses) {
  const Response r = call("POST", std::string("/company-suggestion/") + ACME_ID + "/add", {}, false);
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(is_company_excluded(ACME_ID));
  // Acme is included again before the check. With the company still excluded, an empty list could
  // be due to the exclusion and would not prove that the suggestion was dismissed.
  update_company(ACME_ID, ordered_json{{"excluded", false}});
  EXPECT_TRUE(load_company_suggestions().empty()) << "dismissed as well";
}

// The invalid industry makes the exclusion fail halfway through accepting. Dismissal must come
// after it, so that a failure leaves the suggestion for another try.
TEST_F(SuggestionActionsTest, RefusedExclusionIsTheGenericFailureAndDismissesNothing) {
  ordered_json bad = company(ACME_ID, "Acme", "acme");
  bad["industry_category"] = "Widgets";
  save_companies(CompanyList{bad});
  const Response r = call("POST", std::string("/company-suggestion/") + ACME_ID + "/add", {}, false);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, INTERNAL_ERROR_TEXT);
  // The record is repaired before counting, so a missing suggestion could only mean that the
  // failed request dismissed it.
  ordered_json fixed = bad;
  fixed["industry_category"] = "Software & Technology";
  save_companies(CompanyList{fixed});
  EXPECT_EQ(load_company_suggestions().size(), 1u);
}

}  // namespace
}  // namespace bw::web
