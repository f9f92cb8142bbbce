/*
 * Checks the dashboard's job list at two levels: through requests that carry the signed view-state
 * cookie, and by calling the query code directly. A stored JSON state is normalised by
 * get_dashboard_state, turned into SQL by dashboard_sql and read a page at a time by
 * load_dashboard_page. Many tests compare the joined pages with a plain reference query over the
 * same rows, so that a faster way of reading cannot change what is listed or its order. Others
 * read SQLite's query plan to see which indexes the statements use.
 */
#include "dashboard_support.h"
#include "storage/dashboard_query.h"
#include "web/dashboard_state.h"

namespace bw::web {
namespace {

using test_support::Seed;

class DashboardList : public test_support::WebDbTest {
 protected:
  void seed_five() {
    bw::test::seed_five([this](const bw::test::Seed& s) { return seed(s); });
  }

  // Goes through the same normalising step as a stored cookie, so defaults and corrections apply.
  // Only one page of rows comes back, so a test that seeds more than 25 matching jobs must ask for
  // each page in turn.
  std::vector<std::string> titles(const json& stored) {
    const DashboardState state = get_dashboard_state(stored);
    const DashboardPage page = with_unit_of_work([&](UnitOfWork& uow) { return load_dashboard_page(uow, state); });
    std::vector<std::string> out;
    for (const auto& row : page.rows) out.push_back(row.job.title);
    return out;
  }

  // The sort is stored under the filter it belongs to, so each list can have its own, while the
  // direction of the Found time stands outside and applies to whichever list is shown.
  static json sorted(const std::string& filter, const std::string& sort, const std::string& direction,
                     const std::string& found = "desc") {
    return {{"filter", filter},
            {"found_direction", found},
            {"sort_by_filter", {{filter, {{"sort", sort}, {"direction", direction}}}}}};
  }
};

using Titles = std::vector<std::string>;

// Jobs with a blank value stay at the end in both directions: Delta and Alpha close the list
// whether scores rise or fall. Gamma and beta have equal scores, and turning the Found direction
// swaps them. Titles compare by bytes, so Delta and Gamma come before alpha. Sorting the open list
// by on-hold reason gives the same order as sorting it by score.
TEST_F(DashboardList, EverySortOrdersBlankLastByteWiseWithFoundAndScoreAfter) {
  seed_five();
  struct Case {
    json state;
    Titles expected;
  };
  const Case cases[] = {
      {sorted("active", "score", "desc"), {"Gamma", "beta", "alpha", "Delta", "Alpha"}},
      {sorted("active", "score", "asc"), {"alpha", "Gamma", "beta", "Delta", "Alpha"}},
      {sorted("active", "score", "desc", "asc"), {"beta", "Gamma", "alpha", "Alpha", "Delta"}},
      {sorted("active", "on_hold_reason", "desc"), {"Gamma", "beta", "alpha", "Delta", "Alpha"}},
      {sorted("active", "title", "asc"), {"Alpha", "Delta", "Gamma", "alpha", "beta"}},
      {sorted("active", "title", "desc"), {"beta", "alpha", "Gamma", "Delta", "Alpha"}},
      {sorted("active", "company", "asc"), {"Delta", "alpha", "Alpha", "Gamma", "beta"}},
      {sorted("active", "location", "asc"), {"alpha", "Delta", "Gamma", "beta", "Alpha"}},  // null before ""
      {sorted("active", "location", "desc"), {"Gamma", "Delta", "alpha", "Alpha", "beta"}},
      {sorted("active", "salary", "desc"), {"Delta", "Gamma", "beta", "alpha", "Alpha"}},
      {sorted("active", "salary", "asc"), {"alpha", "Gamma", "beta", "Delta", "Alpha"}},
      {sorted("active", "decision", "asc"), {"Gamma", "alpha", "Delta", "Alpha", "beta"}},
      {sorted("active", "decision", "desc"), {"alpha", "Gamma", "Delta", "Alpha", "beta"}},
      {json{{"filter", "strong"}}, {"Gamma", "beta"}},
      {json{{"filter", "review"}}, {"alpha"}},
      {json{{"filter", "fail"}}, {}},
      {json{{"filter", "save"}}, {"alpha"}},
      {json{{"filter", "apply"}}, {"Gamma"}},
      {json{{"filter", "pass"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(c.state), c.expected) << c.state.dump();
}

// The user's percent and underscore signs reach LIKE as wildcards and are not escaped, so 50%
// becomes the pattern %50%% and finds Engineer 500. The quote and semicolon in the injection case
// are plain text, because the pattern is bound as a parameter.
TEST_F(DashboardList, SearchIsALikePatternOverTitleCompanyAndLocation) {
  seed_five();
  seed({.title = "Engineer 500", .company = "Other", .minutes = 6});
  seed({.title = "Half_time", .company = "Other", .location = "Paris", .minutes = 7});
  struct Case {
    const char* search;
    Titles expected;  // title order, the default sort
  };
  const Case cases[] = {
      {"ACME", {"Gamma", "beta", "Delta"}},  // company, any ASCII case
      {"50%", {"Engineer 500"}},             // % matches any run
      {"Alph_", {"alpha", "Alpha"}},         // _ matches one character
      {"f_t", {"Half_time"}},
      {"zurich", {"Delta"}},  // location
      {"paris", {"Half_time"}},
      {"'; DROP TABLE jobs; --", {}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    // No filter or sort is stored, so the defaults apply. The expected titles keep the relative
    // order they have in the score, desc case of the sorting test.
    json state = {{"search", c.search}};
    Titles got = titles(state);
    EXPECT_EQ(got, c.expected) << c.search;
  }
  EXPECT_EQ(dashboard_search_pattern("50%"), "%50%%");
}

// The list has 26 jobs, so its second and last page holds one. Page 5 is corrected to 2 and the
// response stores that number; otherwise the next request would start from a page that does not
// exist.
TEST_F(DashboardList, PagesOf25WithThePageCorrectedAndStoredBack) {
  for (int i = 0; i < 26; ++i) seed({.title = "Job " + std::to_string(i), .minutes = i, .score = 50 + i});
  const Response r = call("GET", "/", {}, cookie_for({{"page", 5}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("Page 2 of 2"), std::string::npos);
  EXPECT_NE(r.body.find("Showing 26–26 of 26"), std::string::npos);
  const std::string cookie = cookie_of(r);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(dashboard_cookie(cookie)["page"], 2);
  // A page in range stores nothing.
  EXPECT_TRUE(cookie_of(call("GET", "/", {}, cookie_for({{"page", 1}}))).empty());
}

// A search is counted only as far as needed: 1,000 jobs, or the end when the page shown reaches
// it. Of the 1,050 jobs, 40 are welders and 1,010 have a common role, which fill 41 pages.
TEST_F(DashboardList, SearchTotalsAreExactUpTo1000AndPagesGoOnWhileJobsRemain) {
  // All the rows go in through one unit of work and one prepared statement, which spares a
  // transaction for each of the thousand inserts.
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    SQLite::Statement job(uow.db(),
                          "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, "
                          "archived, discovered_at) VALUES ('lever', ?1, ?2, 'Acme', 'c', 'https://x/' || ?1, "
                          "'remote', 0, '2026-01-01 00:00:00.000000')");
    for (int i = 0; i < 1050; ++i) {
      job.reset();
      job.bind(1, std::to_string(i));
      job.bind(2, (i < 40 ? "Rare welder " : "Common role ") + std::to_string(i));
      job.exec();
    }
  });
  struct Case {
    const char* search;
    int page;
    const char* showing;
    const char* pages;
    bool next;
  };
  // On page 1 the count stops beyond 1,000, which is enough to know of 41 pages but not whether
  // more follow, hence the plus sign. On page 41 the rows end at 1,010, so the number of pages is
  // known and its plus sign goes. Without a search the total is exact: 1,050 jobs make 42 pages.
  const Case cases[] = {
      {"role", 1, "Showing 1–25 of 1,000+", "Page 1 of 41+", true},
      {"role", 40, "Showing 976–1,000 of 1,000+", "Page 40 of 41+", true},
      {"role", 41, "Showing 1,001–1,010 of 1,000+", "Page 41 of 41", false},  // counted to the end
      {"role", 60, "Showing 1,001–1,010 of 1,000+", "Page 41 of 41", false},  // corrected to the last
      {"welder", 2, "Showing 26–40 of 40", "Page 2 of 2", false},
      {"ro", 1, "Showing 1–25 of 1,000+", "Page 1 of 41+", true},  // too short for trigrams
      {"", 1, "Showing 1–25 of 1,050", "Page 1 of 42", true},
  };
  for (const auto& c : cases) {
    const Response r = call("GET", "/", {}, cookie_for({{"search", c.search}, {"page", c.page}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string where = std::string(c.search) + " page " + std::to_string(c.page);
    EXPECT_NE(r.body.find(c.showing), std::string::npos) << where;
    EXPECT_NE(r.body.find(c.pages), std::string::npos) << where;
    // Last only where the number of pages is known.
    EXPECT_EQ(r.body.find(">Last<") != std::string::npos, !std::string(c.pages).ends_with("+") && c.next) << where;
    // The button is recognised by the page number it would post together with its label, so a Next
    // that leads to the wrong page fails as well.
    const std::string next =
        "value=\"" + std::to_string(c.page + 1) + "\"><button type=\"submit\" class=\"button--secondary\">Next";
    EXPECT_EQ(r.body.find(next) != std::string::npos, c.next) << where;
  }
}

// Sorting by reason label happens in memory, and here it meets a search with more matches than the
// count's limit. Of 1,100 held jobs every twentieth has another title, which leaves 1,045 for the
// search and makes 42 pages.
TEST_F(DashboardList, HeldJobsByReasonPageThroughACappedSearchInTheLabelsOrder) {
  const char* reasons[] = {R"(["Travel requirement is 40%"])", R"(["Job is not in a target role"])", "not json",
                           R"(["Maximum base salary is below $100,000"])", R"(["  "])"};
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    SQLite::Statement job(uow.db(),
                          "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, "
                          "archived, discovered_at) VALUES ('lever', ?1, ?2, 'Acme', 'c', 'https://x/' || ?1, "
                          "'remote', 0, ?3)");
    SQLite::Statement held(uow.db(),
                           "INSERT INTO evaluations (job_id, state, hard_filter_reason) VALUES (?, 'quarantine', ?)");
    for (int i = 0; i < 1100; ++i) {
      job.reset();
      job.bind(1, std::to_string(i));
      job.bind(2, (i % 20 ? "Held role " : "Held other ") + std::to_string(i));
      // The seconds run from 10 to 16, so the text stays a valid time with two digits. Only seven
      // different times exist, and the id has to settle the many ties.
      job.bind(3, "2026-01-01 00:00:" + std::to_string(10 + i % 7));  // ties on the Found time
      job.exec();
      held.reset();
      // The row id must be read before the evaluation is inserted, since that insert replaces the
      // connection's last row id.
      held.bind(1, static_cast<int64_t>(uow.db().getLastInsertRowid()));
      if (i % 11) held.bind(2, reasons[i % 5]);  // some without any reason
      held.exec();
    }
  });
  for (const char* direction : {"asc", "desc"}) {
    json stored = sorted("quarantine", "on_hold_reason", direction);
    stored["search"] = "role";
    const DashboardState state = get_dashboard_state(stored);
    // Builds the expected list without paging: all matches are read with the newest first, then
    // ordered by label. Rows with the same label keep the order of the query, which is why its
    // ORDER BY matters.
    const auto expected = with_unit_of_work([&](UnitOfWork& uow) {
      SQLite::Statement q(
          uow.db(),
          "SELECT j.id, j.title, e.hard_filter_reason FROM jobs j JOIN evaluations e ON e.job_id = j.id "
          "WHERE " +
              dashboard_where("quarantine", true) + " ORDER BY j.discovered_at DESC, j.id DESC");
      q.bind(1, dashboard_search_pattern("role"));
      std::vector<ReasonSortItem> items;
      std::map<std::int64_t, std::string> titles;
      while (q.executeStep()) {
        items.push_back({q.getColumn(0).getInt64(), on_hold_reason_label(optional_text(q.getColumn(2)))});
        titles[items.back().job_id] = q.getColumn(1).getString();
      }
      sort_by_reason_label(items, direction);
      std::vector<std::string> out;
      for (const auto& item : items) out.push_back(titles[item.job_id]);
      return out;
    });
    ASSERT_EQ(expected.size(), 1045u);
    std::vector<std::string> paged;
    // Goes one page beyond the end. Page 43 is corrected to 42, and the loop stops before it adds
    // the last page a second time.
    for (int page = 1; page <= 43; ++page) {
      json at = stored;
      at["page"] = page;
      const DashboardState paged_state = get_dashboard_state(at);
      const DashboardPage loaded = with_unit_of_work(
          [&](UnitOfWork& uow) { return load_dashboard_page(uow, paged_state, std::nullopt, SearchPlan{}); });
      // Up to page 41 more jobs follow, so the total is only a lower bound; page 42 reaches the
      // end and makes it exact. The bound still has to exceed the rows shown so far, or the list
      // would seem to end early. On page 41 that means at least 41 times 25 plus 1, which is
      // 1,026.
      EXPECT_EQ(loaded.total_is_lower_bound, page <= 41) << direction << " page " << page;
      if (page <= 41) {
        EXPECT_GE(loaded.total_matching_jobs, page * DASHBOARD_PER_PAGE + 1) << page;
      }
      if (loaded.page != page) break;
      for (const auto& row : loaded.rows) paged.push_back(row.job.title);
    }
    EXPECT_EQ(paged, expected) << direction;
  }
}

// The open list by score is read in two parts, first the scored jobs and then the rest. The pages
// must join up as if one query had sorted them all.
TEST_F(DashboardList, OpenListByScoreReadsPagesAmongTheScoredJobsInTheSameOrder) {
  // Equal scores and equal discovery times, so the tie-breaks decide; then
  // jobs without a score, which follow every scored one.
  for (int i = 0; i < 60; ++i) seed({.title = "Scored " + std::to_string(i), .minutes = i % 7, .score = i % 3});
  for (int i = 0; i < 10; ++i) seed({.title = "Waiting " + std::to_string(i), .minutes = i % 4});
  for (int i = 0; i < 10; ++i) seed({.title = "New " + std::to_string(i), .minutes = i % 4, .evaluated = false});
  // This job has the highest score of all but is already passed, so it would head the list if the
  // read of the scored jobs left out the filter. The held job after it checks the same for the
  // state.
  seed({.title = "Passed", .score = 99, .decision = "PASS"});
  seed({.title = "Held", .state = "quarantine"});
  for (const char* found : {"asc", "desc"}) {
    const json stored = sorted("active", "score", "desc", found);
    const DashboardSql sql = dashboard_sql(get_dashboard_state(stored));
    // Without a leading statement the pages would come from the general query, and the comparison
    // below would only test that query against itself.
    ASSERT_FALSE(sql.leading_ids.empty());
    const auto everything = with_unit_of_work([&](UnitOfWork& uow) {
      std::vector<std::string> out;
      SQLite::Statement q(uow.db(), "SELECT j.title FROM jobs j LEFT JOIN evaluations e ON e.job_id = j.id WHERE " +
                                        dashboard_where("active", false) + " ORDER BY " +
                                        dashboard_order_by(get_dashboard_state(stored)));
      while (q.executeStep()) out.push_back(q.getColumn(0).getString());
      return out;
    });
    // 60 scored, 10 waiting and 10 new jobs make 80. Page 3 covers places 51 to 75 and so takes
    // its first ten rows from the scored jobs and the other fifteen from the rest.
    ASSERT_EQ(everything.size(), 80u);
    // Pages 1 and 2 lie among the 60 scored jobs, page 3 crosses into the rest, 4 is past it.
    std::vector<std::string> paged;
    for (int page = 1; page <= 4; ++page) {
      json at = stored;
      at["page"] = page;
      for (auto& title : titles(at)) paged.push_back(title);
    }
    EXPECT_EQ(paged, everything) << found;
  }
}

// A refused post sets no cookie, so the browser keeps its earlier state. In an accepted one the
// search is decoded and then trimmed, and the percent sign in its middle stays. Choosing the list
// of passed jobs also brings that list's own sort, by decision.
TEST_F(DashboardList, StatePostsRedirectOrAnswerPlainText400) {
  const Response bad = call("POST", "/dashboard/state", "page=abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid dashboard page");
  EXPECT_TRUE(cookie_of(bad).empty());
  const Response ok = call("POST", "/dashboard/state", "filter=pass&search=%20ac%25me%20");
  EXPECT_EQ(ok.status, 302);
  const json stored = dashboard_cookie(cookie_of(ok));
  EXPECT_EQ(stored["filter"], "pass");
  EXPECT_EQ(stored["search"], "ac%me");
  EXPECT_EQ(stored["sort"], "decision");
  // The companies page's state in the same cookie survives.
  const std::string both = std::string(VIEW_STATE_COOKIE) + "=" +
                           signer_.sign(json{{"companies_state", {{"page", 4}}}, {"dashboard_state", json::object()}});
  const Response kept = call("POST", "/dashboard/state", "page=2", both);
  EXPECT_EQ(read_view_state(signer_, cookie_of(kept))["companies_state"], (json{{"page", 4}}));
}

// Browsers drop a cookie that is too large, and the view state would be lost with it. The limit on
// the search length keeps the cookie small enough, even when both pages store their longest
// search.
TEST_F(DashboardList, AnOverlongSearchIsRefusedAndEveryCookieFitsTheBrowser) {
  const Response refused = call("POST", "/dashboard/state", "search=" + std::string(100 * 1024, 'q'));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "The search must be at most 200 characters long.");
  EXPECT_EQ(cookie_of(refused), "");
  // Bytes that are not text never reach the cookie.
  for (const char* search : {"%FF", "ab%C3", "%ED%A0%80"}) {
    const Response broken = call("POST", "/dashboard/state", std::string("search=") + search);
    EXPECT_EQ(broken.status, 400) << search;
    EXPECT_EQ(broken.body, "The search must be valid text.") << search;
    EXPECT_EQ(cookie_of(broken), "") << search;
  }

  // The longest searches of both pages, in the characters that take the most
  // room once stored, still make a cookie the browser keeps.
  std::string worst;
  // A control character such as %01 is one character to the length check, but JSON writes it as a
  // six-byte escape. The 200 allowed characters therefore grow to 1,200 bytes for each page.
  for (int i = 0; i < 200; ++i) worst += "%01";
  const Response dashboard = call("POST", "/dashboard/state", "search=" + worst);
  ASSERT_EQ(dashboard.status, 302) << dashboard.body;
  const Response companies = call("POST", "/companies/state", "search=" + worst, cookie_of(dashboard));
  ASSERT_EQ(companies.status, 302) << companies.body;
  // Each post sends the cookie the one before it returned, so the second and third responses carry
  // both long searches. The loop then measures the full header value, attributes included.
  const Response again = call("POST", "/dashboard/state", "search=" + worst, cookie_of(companies));
  for (const Response* r : {&dashboard, &companies, &again}) {
    for (const auto& [name, value] : r->headers) {
      if (name == "Set-Cookie") {
        EXPECT_LE(value.size(), MAX_COOKIE_BYTES);
      }
    }
  }
  EXPECT_EQ(call("POST", "/companies/state", "search=" + std::string(201, 'c')).status, 400);
}

// The job was found at minute 5. It counts as new only if it came after the search before the last
// had finished: a previous search at minute 0 marks it, one at minute 10 does not, and without a
// previous search nothing is marked.
TEST_F(DashboardList, TheNewLegendShowsOnlyWhenARowIsMarked) {
  seed({.title = "Early", .minutes = 5, .score = 80, .recommendation = "REVIEW"});
  const std::string legend = "New in that search";
  // Overwrites the single stored search state. The row is fetched or created first, so that it
  // exists when the new times are saved, and each case replaces the times of the one before.
  const auto stamp = [](std::optional<int> previous, int last) {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
      SearchState state;
      if (previous) state.previous_completed_at = test_support::seed_base() + std::chrono::minutes(*previous);
      state.last_completed_at = test_support::seed_base() + std::chrono::minutes(last);
      get_or_create_search_state(uow);
      save_search_state(uow, state);
    });
  };
  struct Case {
    const char* name;
    std::optional<int> previous;
    int last;
    bool legend;
  };
  const Case cases[] = {
      {"the first search has no earlier one", std::nullopt, 20, false},
      {"no shown job is from the last search", 10, 20, false},
      {"a shown job is from the last search", 0, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stamp(c.previous, c.last);
    const Response page = call("GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Last search finished"), std::string::npos);
    // The legend and the row's own mark are compared with the same flag, so neither can appear
    // without the other.
    EXPECT_EQ(page.body.find(legend) != std::string::npos, c.legend);
    EXPECT_EQ(page.body.find("job-row--new") != std::string::npos, c.legend);
  }
}

// The redirect is tied to two things, the flag in the profile and a cookie in the browser. The
// cookie alone is enough to stop it for that browser, and the flag is only set when the terms are
// accepted.
TEST_F(DashboardList, FirstVisitGoesToGettingStartedOnce) {
  update_profile([](ordered_json& p) { p["first_launch_seen"] = false; });
  const Response first = call("GET", "/");
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.headers.front(), (std::pair<std::string, std::string>{"Location", "/getting-started"}));
  // The view writes nothing; the browser keeps the visit in a cookie.
  EXPECT_EQ(load_profile()["first_launch_seen"], false);
  const std::string welcomed = cookie_of(first);
  EXPECT_EQ(welcomed, std::string(WELCOMED_COOKIE) + "=1");
  EXPECT_EQ(call("GET", "/", {}, welcomed).status, 200);

  // Other actions leave it; accepting the terms ends the welcome for every browser.
  EXPECT_EQ(call("POST", "/dashboard/state", "search=x", welcomed).status, 302);
  EXPECT_EQ(load_profile()["first_launch_seen"], false);
  EXPECT_EQ(call("POST", "/getting-started/accept-terms", "accept_terms=on", welcomed).status, 302);
  EXPECT_EQ(load_profile()["first_launch_seen"], true);
  // Sent without the cookie, as from another browser. It gets the list because the profile's flag
  // now ends the redirect.
  EXPECT_EQ(call("GET", "/").status, 200);
}

// The blank and the unreadable reason share a label and so do both travel jobs, so the Found time
// decides within each pair. Turning the label's direction moves the groups but not the order
// inside them: travel new stays ahead of travel old both ways. Only the Found direction, the last
// argument in the third case, turns the pairs round.
TEST_F(DashboardList, HeldJobsSortByReasonLabelStablyInBothDirections) {
  seed({.title = "travel old", .minutes = 1, .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])"});
  seed({.title = "salary",
        .minutes = 2,
        .state = "quarantine",
        .reason_json = R"(["Maximum base salary is below $100,000"])"});
  seed({.title = "broken", .minutes = 3, .state = "quarantine", .reason_json = "not json"});
  seed({.title = "travel new", .minutes = 4, .state = "quarantine", .reason_json = R"(["Travel requirement is 80%"])"});
  seed({.title = "blank", .minutes = 5, .state = "quarantine", .reason_json = R"(["  "])"});
  EXPECT_EQ(titles(sorted("quarantine", "on_hold_reason", "asc")),
            (Titles{"blank", "broken", "salary", "travel new", "travel old"}));
  EXPECT_EQ(titles(sorted("quarantine", "on_hold_reason", "desc")),
            (Titles{"travel new", "travel old", "salary", "blank", "broken"}));
  EXPECT_EQ(titles(sorted("quarantine", "on_hold_reason", "asc", "asc")),
            (Titles{"broken", "blank", "salary", "travel old", "travel new"}));
  const Response page = call("GET", "/", {}, cookie_for({{"filter", "quarantine"}}));
  EXPECT_NE(page.body.find("<td class=\"col-on_hold_reason\"><span class=\"reason-category\">Travel</span> <span "
                           "class=\"reason-text\">Travel requirement is 80%</span></td>"),
            std::string::npos);
}

// Follows the narrowing by reason from one post to the next: chosen, refused, cleared and left
// behind. The posts after the first choice all start from that same cookie, so they do not depend
// on each other.
TEST_F(DashboardList, HeldListShowsReasonsNotScoresAndNarrowsToOneReason) {
  seed({.title = "travel one", .minutes = 1, .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])"});
  seed({.title = "salary",
        .minutes = 2,
        .state = "quarantine",
        .reason_json = R"(["Maximum base salary is below $1"])"});
  seed({.title = "travel two", .minutes = 3, .state = "quarantine", .reason_json = R"(["Travel requirement is 80%"])"});
  seed({.title = "open", .minutes = 4, .score = 90});
  const std::string held = cookie_for({{"filter", "quarantine"}});
  const Response all = call("GET", "/", {}, held);
  for (const char* absent : {"col-score", "col-decision", "row-decision"}) {
    EXPECT_EQ(all.body.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(all.body.find("Maximum base salary is below $1"), std::string::npos);

  // A bar's post narrows the held list to its category and starts at page 1.
  const Response narrowed = call("POST", "/dashboard/state", "reason=Travel&page=", held);
  EXPECT_EQ(narrowed.status, 400);  // a bad page refuses the whole post
  const Response chosen = call("POST", "/dashboard/state", "reason=Travel", held);
  ASSERT_EQ(chosen.status, 302);
  const Response travel = call("GET", "/", {}, cookie_of(chosen));
  EXPECT_NE(travel.body.find("travel one"), std::string::npos);
  EXPECT_NE(travel.body.find("travel two"), std::string::npos);
  // The angle brackets limit the match to an element whose whole text is the title, since the word
  // salary may appear elsewhere on the page.
  EXPECT_EQ(travel.body.find(">salary<"), std::string::npos);
  EXPECT_NE(travel.body.find("Showing 1–2 of 2"), std::string::npos);
  EXPECT_NE(travel.body.find("Showing the jobs held for <strong>Travel</strong>"), std::string::npos);

  struct Case {
    const char* form;
    int status;
    const char* body;
  };
  // The category must be spelled as it is shown: Travel is accepted above, while travel in small
  // letters is refused like an unknown word.
  const Case refusals[] = {{"reason=Nonsense", 400, "Invalid on-hold reason"},
                           {"reason=travel", 400, "Invalid on-hold reason"}};
  for (const auto& c : refusals) {
    const Response r = call("POST", "/dashboard/state", c.form, cookie_of(chosen));
    EXPECT_EQ(r.status, c.status) << c.form;
    EXPECT_EQ(r.body, c.body) << c.form;
  }
  // Clearing, or choosing a list, shows every reason again.
  for (const char* form : {"reason=", "filter=quarantine"}) {
    const Response cleared = call("POST", "/dashboard/state", form, cookie_of(chosen));
    ASSERT_EQ(cleared.status, 302) << form;
    const Response again = call("GET", "/", {}, cookie_of(cleared));
    EXPECT_NE(again.body.find("Maximum base salary is below $1"), std::string::npos) << form;
    EXPECT_EQ(again.body.find("Showing the jobs held for"), std::string::npos) << form;
  }
  // The narrowing belongs to the held list alone.
  const Response other = call("POST", "/dashboard/state", "filter=active", cookie_of(chosen));
  EXPECT_NE(call("GET", "/", {}, cookie_of(other)).body.find(">open<"), std::string::npos);
}

// Counts occurrences in the markup by searching on from one place past the last hit. The pressed
// button follows the stored decision. The score's class and title follow the recommendation: 90 is
// a high number, yet the job is shown as a possible match because it is marked REVIEW.
TEST_F(DashboardList, OnlyTheActiveSortShowsAnArrowAndRowsOfferTheDecisions) {
  const std::int64_t id = seed({.title = "scored", .score = 90, .recommendation = "REVIEW", .decision = "APPLY"});
  const Response r = call("GET", "/");
  std::size_t arrows = 0;
  for (std::size_t at = r.body.find("<span aria-hidden=\"true\">"); at != std::string::npos;
       at = r.body.find("<span aria-hidden=\"true\">", at + 1)) {
    ++arrows;
  }
  EXPECT_EQ(arrows, 1u);
  std::size_t sorted = 0;
  for (std::size_t at = r.body.find("aria-sort="); at != std::string::npos; at = r.body.find("aria-sort=", at + 1)) {
    ++sorted;
  }
  EXPECT_EQ(sorted, 1u);
  const std::string action = "action=\"/job/" + std::to_string(id) + "/decision\"";
  for (const char* value : {"APPLY", "SAVE", "PASS"}) {
    EXPECT_NE(r.body.find(action + " class=\"row-decision\"><input type=\"hidden\" name=\"decision\" value=\"" +
                          std::string(value) + "\">"),
              std::string::npos)
        << value;
  }
  EXPECT_NE(r.body.find("row-decision__button--apply\" aria-pressed=\"true\""), std::string::npos);
  EXPECT_NE(r.body.find("row-decision__button--save\" aria-pressed=\"false\""), std::string::npos);
  EXPECT_NE(r.body.find("class=\"score score--possible\" title=\"Possible match\">90</span>"), std::string::npos);
}

// The query plan's lines that read the given table alias.
std::vector<std::string> plan_lines(const std::string& sql, bool with_search, const std::string& alias) {
  return with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement plan(uow.db(), "EXPLAIN QUERY PLAN " + sql);
    const int count = plan.getBindParameterCount();
    for (int i = 1; i <= count; ++i) {
      if (with_search && i == 1) {
        plan.bind(i, "%x%");
      } else {
        plan.bind(i, 25);
      }
    }
    std::vector<std::string> lines;
    while (plan.executeStep()) {
      const std::string detail = plan.getColumn(3).getString();
      if (detail.find(" " + alias + " ") != std::string::npos) lines.push_back(detail);
    }
    return lines;
  });
}

// Compares the pages with one general query for each combination of filter, sort, both directions
// and search. The titles end in a number that occurs once, so a row that is missing, repeated or
// out of place shows up in the comparison.
TEST_F(DashboardList, ListsReadFromTheEvaluationsPageInTheGeneralOrder) {
  // Ties on every key (score, decision, Found time, text), every decision and
  // state, and some jobs without an evaluation, matching the search or not.
  const char* decisions[] = {nullptr, "APPLY", "SAVE", "PASS", "APPLY_PASS"};
  const char* recommendations[] = {"STRONG FIT", "REVIEW", "FAIL"};
  for (int i = 0; i < 150; ++i) {
    // The remainders are taken by different numbers, so that the properties mix instead of coming
    // in fixed pairs. The search for x matches through the title in every second job and through
    // the company Xylo in every fifth.
    Seed seed_at{.title = std::string(i % 2 ? "Role x " : "Role ") + std::to_string(i),
                 .company = i % 5 == 0 ? "Xylo" : "Acme",
                 .location = i % 4 == 0 ? std::optional<std::string>() : std::optional<std::string>("Berlin"),
                 .salary_min = i % 3 ? std::optional<std::int64_t>(100 + i % 2) : std::nullopt,
                 .minutes = i % 5,
                 .evaluated = i % 13 != 0,
                 .state = i % 4 == 1 ? "quarantine" : "active",
                 .score = i % 7 ? std::optional<int>(60 + i % 3) : std::nullopt,
                 .recommendation = recommendations[i % 3],
                 .decision = decisions[i % 6 < 5 ? i % 6 : 0]
                                 ? std::optional<std::string>(decisions[i % 6 < 5 ? i % 6 : 0])
                                 : std::nullopt};
    seed(seed_at);
  }
  for (const auto& filter : VALID_DASHBOARD_FILTERS) {
    for (const auto& sort : VALID_DASHBOARD_SORTS) {
      if (filter == "quarantine" && sort == "on_hold_reason") continue;  // sorted in memory
      for (const char* direction : {"asc", "desc"}) {
        for (const char* found : {"asc", "desc"}) {
          for (const char* search : {"", "x"}) {
            json stored = sorted(filter, sort, direction, found);
            stored["search"] = search;
            const DashboardState state = get_dashboard_state(stored);
            const std::string where = filter + " " + sort + " " + direction + " " + found + " '" + search + "'";
            // These sorts must take the split route, leading rows first, when there is no search.
            // Asserting it keeps the comparison below from passing without having tested that
            // route.
            if (filter == "active" && (sort == "decision" || sort == "score" || sort == "on_hold_reason") && !*search) {
              EXPECT_FALSE(dashboard_sql(state).leading_ids.empty()) << where;
            }
            // The lists by match level read their scored jobs first when missing scores lead the index.
            const bool by_match_level = filter == "strong" || filter == "review" || filter == "fail";
            if (by_match_level && (sort == "score" || sort == "on_hold_reason") && std::string(direction) == "asc" &&
                !*search) {
              EXPECT_FALSE(dashboard_sql(state).leading_ids.empty()) << where;
            }
            // The reference joins jobs to their evaluations, keeps those without one and reads
            // everything in a single sorted pass. It shares the filter and order text with the
            // code under test, so it checks how rows are fetched and paged, not what the filters
            // mean.
            const auto everything = with_unit_of_work([&](UnitOfWork& uow) {
              std::vector<std::string> out;
              SQLite::Statement q(
                  uow.db(), "SELECT j.title FROM jobs j LEFT JOIN evaluations e ON e.job_id = j.id WHERE " +
                                dashboard_where(filter, *search != '\0') + " ORDER BY " + dashboard_order_by(state));
              if (*search) q.bind(1, dashboard_search_pattern(search));
              while (q.executeStep()) out.push_back(q.getColumn(0).getString());
              return out;
            });
            std::vector<std::string> paged;
            // 150 jobs fill at most six pages, so the seventh request is certain to be corrected
            // and end the loop. The total is checked before that, which covers a corrected page as
            // well.
            for (int page = 1; page <= 7; ++page) {
              json at = stored;
              at["page"] = page;
              const DashboardState paged_state = get_dashboard_state(at);
              const DashboardPage loaded =
                  with_unit_of_work([&](UnitOfWork& uow) { return load_dashboard_page(uow, paged_state); });
              EXPECT_EQ(loaded.total_matching_jobs, static_cast<std::int64_t>(everything.size())) << where;
              if (loaded.page != page) break;
              for (const auto& row : loaded.rows) paged.push_back(row.job.title);
            }
            EXPECT_EQ(paged, everything) << where;
          }
        }
      }
    }
  }
}

// The trigram index folds case beyond ASCII, LIKE only within it: whatever
// the plan, a search finds exactly what LIKE finds, in the list's order.
TEST_F(DashboardList, EverySearchPlanGivesLikesJobsInTheListsOrder) {
  // The titles come in pairs that differ in case or spelling outside ASCII. Two of them hide such
  // a letter in a plain word: the Kelvin sign in place of K and the long s in mission. With 90
  // jobs over 15 titles each occurs six times, made distinct by its number.
  const char* titles_at[] = {
      "Z\u00fcrich Engineer", "Z\u00dcRICH engineer", "Ing\u00e9nieur",   "ING\u00c9NIEUR Logiciel",
      "Stra\u00dfe Worker",   "STRASSE Worker",       "Caf\u00e9 Lead",   "CAF\u00c9 lead",
      "\u0130stanbul Ops",    "istanbul ops",         "Role \"quoted\"",  "a_b%c role",
      "\u212Aelvin Lab",      "Kelvin Lab",           "Mi\u017Fsion Lead"};
  const char* companies[] = {"Acme", "ACME GmbH", "M\u00fcller AG", "M\u00dcLLER AG", "Globex"};
  const char* places[] = {"Berlin", "BERLIN", "", "Z\u00fcrich", "Oslo"};
  const char* decisions[] = {nullptr, "APPLY", "SAVE", "PASS", "APPLY_PASS"};
  const char* recommendations[] = {"STRONG FIT", "REVIEW", "FAIL"};
  const char* reasons[] = {R"(["Travel requirement is 40%"])", R"(["Job is not in a target role"])", "not json",
                           R"(["Maximum base salary is below $100,000"])"};
  for (int i = 0; i < 90; ++i) {
    const bool held = i % 4 == 1;
    seed({.title = std::string(titles_at[i % 15]) + " " + std::to_string(i),
          .company = companies[i % 5],
          .location = i % 7 == 0 ? std::optional<std::string>() : std::optional<std::string>(places[i % 5]),
          .salary_min = i % 3 ? std::optional<std::int64_t>(100 + i % 2) : std::nullopt,
          .minutes = i % 6,
          .evaluated = i % 11 != 0,
          .state = held ? "quarantine" : "active",
          .score = i % 5 ? std::optional<int>(60 + i % 4) : std::nullopt,
          .recommendation = recommendations[i % 3],
          .decision = i % 6 < 5 && decisions[i % 6] && !(held && i % 3) ? std::optional<std::string>(decisions[i % 6])
                                                                        : std::nullopt,
          .reason_json = held ? std::optional<std::string>(reasons[i % 4]) : std::nullopt});
  }
  const char* searches[] = {"z\u00fcrich", "Z\u00dcRICH", "\u00fcri",    "ing\u00e9", "ING\u00c9",     "stra\u00dfe",
                            "strasse",     "caf\u00e9",   "CAF\u00c9",   "istanbul",  "\u0130stanbul", "kelvin",
                            "\u212Aelvin", "quoted\"",    "m\u00fcller", "engineer",  "acme",          "berlin",
                            "mission",     "a_b%",        "ab",          "nowhere"};
  const SearchPlan plans[] = {{false, false}, {false, true}, {true, true}};
  for (const auto& filter : VALID_DASHBOARD_FILTERS) {
    for (const char* sort : {"score", "title", "decision", "location", "on_hold_reason"}) {
      for (const char* direction : {"asc", "desc"}) {
        for (const char* search : searches) {
          json stored = sorted(filter, sort, direction);
          stored["search"] = search;
          const DashboardState state = get_dashboard_state(stored);
          const std::string where = filter + " " + sort + " " + direction + " '" + search + "'";
          std::vector<std::string> everything = with_unit_of_work([&](UnitOfWork& uow) {
            std::vector<std::string> out;
            // A list sorted by label starts from the newest-first order and is then rearranged in
            // memory; the other lists can be ordered by SQL alone.
            const std::string order = uses_reason_sort(state)
                                          ? "j.discovered_at DESC, j.id DESC, e.score IS NULL, e.score DESC"
                                          : dashboard_order_by(state);
            SQLite::Statement q(uow.db(),
                                "SELECT j.title, e.hard_filter_reason FROM jobs j LEFT JOIN evaluations e "
                                "ON e.job_id = j.id WHERE " +
                                    dashboard_where(filter, true) + " ORDER BY " + order);
            q.bind(1, dashboard_search_pattern(search));
            std::vector<ReasonSortItem> items;
            while (q.executeStep()) {
              out.push_back(q.getColumn(0).getString());
              // The id stored here is the row's position in out and not a job id. That lets the
              // sorted items be turned back into titles by index further down.
              items.push_back(
                  {static_cast<std::int64_t>(items.size()), on_hold_reason_label(optional_text(q.getColumn(1)))});
            }
            if (uses_reason_sort(state)) {
              // The labels' order, as the in-memory sort gives it.
              sort_by_reason_label(items, direction);
              std::vector<std::string> by_label;
              for (const auto& item : items) by_label.push_back(out[static_cast<std::size_t>(item.job_id)]);
              out = by_label;
            }
            return out;
          });
          for (const auto& plan : plans) {
            // A trigram is three characters long, so a search such as ab cannot be looked up in
            // the index. Plans that count through it are left out for such a search.
            if (plan.count_by_trigram && !trigram_searchable(search)) continue;
            std::vector<std::string> paged;
            // 90 jobs fill at most four pages, so the fifth request is corrected and ends the
            // loop.
            for (int page = 1; page <= 5; ++page) {
              json at = stored;
              at["page"] = page;
              const DashboardState paged_state = get_dashboard_state(at);
              const DashboardPage loaded = with_unit_of_work(
                  [&](UnitOfWork& uow) { return load_dashboard_page(uow, paged_state, std::nullopt, plan); });
              EXPECT_EQ(loaded.total_matching_jobs, static_cast<std::int64_t>(everything.size())) << where;
              EXPECT_FALSE(loaded.total_is_lower_bound) << where;
              if (loaded.page != page) break;
              for (const auto& row : loaded.rows) paged.push_back(row.job.title);
            }
            EXPECT_EQ(paged, everything) << where << " trigram " << plan.ids_by_trigram << plan.count_by_trigram;
          }
        }
      }
    }
  }
  // The foldings do differ here: the index offers both spellings of Kelvin, LIKE keeps its own.
  const auto count = [](const std::string& sql) {
    return with_unit_of_work([&](UnitOfWork& uow) { return uow.db().execAndGet(sql).getInt64(); });
  };
  // Six titles are spelled with the Kelvin sign and six with a plain K. The index folds both to
  // the same letter and offers 12 jobs, while LIKE finds the six plain ones. If the two numbers
  // were equal, the searches above would not test the filtering.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs_search WHERE jobs_search MATCH '\"kelvin\"'"), 12);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE title LIKE '%kelvin%'"), 6);
}

// A covering index holds all the columns a statement needs, so SQLite does not open the table's
// rows, which are large because of the descriptions. Adding a column to one of these statements
// that its index lacks makes this test fail.
TEST_F(DashboardList, OpenListsReadJobsThroughIndexesNeverTheRowsWithDescriptions) {
  seed_five();
  for (const auto& sort : VALID_DASHBOARD_SORTS) {
    for (const char* direction : {"asc", "desc"}) {
      for (const char* found : {"asc", "desc"}) {
        for (const char* search : {"", "x"}) {
          json stored = sorted("active", sort, direction, found);
          stored["search"] = search;
          const std::string where = sort + " " + direction + " " + found + " '" + search + "'";
          for (const auto& plan : {SearchPlan{}, SearchPlan{false, true}, SearchPlan{true, true}}) {
            // Without a search the plan makes no difference, so only the default one is looked at.
            if (!*search && plan != SearchPlan{}) continue;
            const DashboardSql sql = dashboard_sql(get_dashboard_state(stored), plan);
            for (const auto* statement : {&sql.ids, &sql.count, &sql.leading_ids, &sql.leading_count}) {
              // A list that is not read in two parts has no leading statements, and their text is
              // then empty.
              if (statement->empty()) continue;
              const auto lines = plan_lines(*statement, *search != '\0', "j");
              // A count of the leading evaluations alone need not read jobs at all.
              if (statement != &sql.leading_count) {
                ASSERT_FALSE(lines.empty()) << where << ": " << *statement;
              }
              for (const auto& line : lines)
                EXPECT_NE(line.find("COVERING INDEX"), std::string::npos) << where << ": " << line;
            }
          }
        }
      }
    }
  }
}

// A list by match level holds a large share of the jobs: by a job column it
// walks that column's index and stops at the page instead of sorting it all.
TEST_F(DashboardList, MatchLevelListsByAJobColumnWalkItsIndex) {
  seed_five();
  for (const char* filter : {"strong", "review", "fail"}) {
    for (const char* sort : {"title", "company", "location", "salary"}) {
      for (const char* direction : {"asc", "desc"}) {
        const DashboardSql sql = dashboard_sql(get_dashboard_state(sorted(filter, sort, direction)));
        const std::string where = std::string(filter) + " " + sort + " " + direction;
        const auto jobs = plan_lines(sql.ids, false, "j");
        // Exactly one line may mention jobs. A second one would mean that the table is read again,
        // for instance to fetch the rows after finding them.
        ASSERT_EQ(jobs.size(), 1u) << where;
        EXPECT_NE(jobs[0].find("SCAN j USING COVERING INDEX ix_jobs_by_"), std::string::npos)
            << where << ": " << jobs[0];
        const auto evaluations = plan_lines(sql.ids, false, "e");
        ASSERT_EQ(evaluations.size(), 1u) << where;
        EXPECT_NE(evaluations[0].find("COVERING INDEX ix_evaluations_by_job"), std::string::npos)
            << where << ": " << evaluations[0];
        // At most runs of equal keys are put in order ("RIGHT PART"), never the whole list.
        for (const auto& line : plan_lines(sql.ids, false, "B-TREE")) {
          EXPECT_EQ(line.find("B-TREE FOR ORDER BY"), std::string::npos) << where << ": " << line;
        }
      }
    }
  }
}

// Each of these lists requires something of the evaluation, so its total can be counted without
// the jobs table. The second half checks that the shortcut gives the same number as the join.
TEST_F(DashboardList, TotalsOfTheOtherListsCountTheEvaluationIndexAlone) {
  seed_five();
  for (const auto& filter : VALID_DASHBOARD_FILTERS) {
    // These two hold unevaluated jobs too; their totals come from the headline counts.
    if (filter == "active" || filter == "to_decide") continue;
    const DashboardSql sql = dashboard_sql(get_dashboard_state({{"filter", filter}}));
    EXPECT_TRUE(plan_lines(sql.count, false, "j").empty()) << filter;
    const auto lines = plan_lines(sql.count, false, "e");
    // One line means one pass over a single index. The name is only compared up to its common
    // beginning, as the lists may use different indexes.
    ASSERT_EQ(lines.size(), 1u) << filter;
    EXPECT_NE(lines[0].find("COVERING INDEX ix_evaluations_"), std::string::npos) << filter << ": " << lines[0];
    // The same totals as over the joined rows.
    const DashboardState state = get_dashboard_state({{"filter", filter}});
    const auto joined = with_unit_of_work([&](UnitOfWork& uow) {
      SQLite::Statement q(uow.db(), "SELECT COUNT(*) FROM jobs j LEFT JOIN evaluations e ON e.job_id = j.id WHERE " +
                                        dashboard_where(filter, false));
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    EXPECT_EQ(with_unit_of_work([&](UnitOfWork& uow) { return load_dashboard_page(uow, state).total_matching_jobs; }),
              joined)
        << filter;
  }
}

// Two jobs are held for the same reason, but the one already decided is left out, so the total is
// 1. A requirement of 40% falls in the band from 26 to 50.
TEST_F(DashboardList, OnHoldEndpointAnswersTheSummary) {
  seed({.title = "held", .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])", .travel = 40});
  seed({.title = "held decided",
        .state = "quarantine",
        .decision = "SAVE",
        .reason_json = R"(["Travel requirement is 40%"])"});
  const Response r = call("GET", "/dashboard/on-hold-reasons");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("total_jobs": 1)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("26–50% travel"), std::string::npos) << r.body;
}

TEST_F(DashboardList, PageShowsRowsEscapedWithLongTitlesAndEmptyStates) {
  // This request has to come before the first job is seeded: an empty database and a search
  // without matches are told apart by different messages.
  EXPECT_NE(call("GET", "/").body.find("No jobs yet"), std::string::npos);
  const std::string long_title(200, 'W');
  seed({.title = long_title, .company = "a\"<script>alert(1)</script>", .score = 88, .recommendation = "STRONG FIT"});
  const Response r = call("GET", "/");
  EXPECT_NE(r.body.find(long_title), std::string::npos);
  // Looks for the script tag together with its content, because the page may have script tags of
  // its own. The line after it makes sure the name is shown in escaped form and not just dropped.
  EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(r.body.find("a&quot;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(r.body.find("Good match"), std::string::npos);
  const Response none = call("GET", "/", {}, cookie_for({{"search", "zzz"}}));
  EXPECT_NE(none.body.find("Nothing matches"), std::string::npos);
}

}  // namespace
}  // namespace bw::web
