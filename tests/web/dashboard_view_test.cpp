// The dashboard's and the pager's template data, built without HTTP.
#include <gtest/gtest.h>

#include "web/views/dashboard_view.h"
#include "web/views/pagination_view.h"

namespace bw::web {
namespace {

// Joins one side's steps into "text:page " pairs, each with a trailing blank, so one string
// comparison checks wording, target and order. An empty side gives "".
std::string steps(const mustache::data& view, const char* side) {
  std::string out;
  for (const auto& item : view.get(side)->list_value()) {
    out += item.get("text")->string_value() + ":" + item.get("to_page")->string_value() + " ";
  }
  return out;
}

TEST(PaginationView, StepsOnEitherSideOfThePage) {
  struct Case {
    std::int64_t page, total;
    bool ends;
    const char* before;
    const char* after;
  };
  // First and Last are added only with the ends on, even where they repeat a neighbour: page 2 of
  // 3 gives both First:1 and Previous:1. On the first page the side before is empty, on the last
  // page the side after.
  const Case cases[] = {
      {1, 3, true, "", "Next:2 Last:3 "},
      {2, 3, true, "First:1 Previous:1 ", "Next:3 Last:3 "},
      {3, 3, true, "First:1 Previous:2 ", ""},
      {2, 3, false, "Back:1 ", "On:3 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " of " + std::to_string(c.total));
    // The page and the total go in as numbers, but the view hands them out as text, which is why
    // the checks below compare strings.
    const mustache::data view = pagination_view({.page = c.page,
                                                 .total_pages = c.total,
                                                 .action = "/list/state",
                                                 .label = "Pages",
                                                 .with_ends = c.ends,
                                                 .previous_text = c.ends ? "Previous" : "Back",
                                                 .next_text = c.ends ? "Next" : "On"});
    EXPECT_EQ(steps(view, "before"), c.before);
    EXPECT_EQ(steps(view, "after"), c.after);
    EXPECT_EQ(view.get("action")->string_value(), "/list/state");
    EXPECT_EQ(view.get("page")->string_value(), std::to_string(c.page));
    EXPECT_EQ(view.get("total_pages")->string_value(), std::to_string(c.total));
  }
  // With one page there is nothing to step to, so the whole view is the value false and a template
  // section on it renders nothing.
  PagerInput single;
  single.total_pages = 1;
  EXPECT_TRUE(pagination_view(single).is_false());
}

TEST(DashboardView, ShowsTheHeadlineTabsRangeAndNotices) {
  DashboardViewInput input;
  input.state.filter = "quarantine";
  input.state.page = 2;
  input.counts.total_jobs = 1234;
  input.counts.quarantine_jobs = 30;
  // The range is worked out from the page number and the rows handed in. 26 as the first row on
  // page 2 means that 25 rows come before it. With one row in the list the last shown is also 26,
  // not the total of 30.
  input.page.total_matching_jobs = 30;
  input.page.total_pages = 2;
  input.page.page = 2;
  Job job;
  job.id = 7;
  job.title = "Held one";
  // The optional in the middle is empty, so the row must render without it; the label comes from
  // the third value.
  input.page.rows.push_back({job, std::nullopt, "Travel"});
  input.search_running = true;
  const mustache::data view = dashboard_view(input);
  // Counts are formatted with a comma between thousands.
  EXPECT_EQ(view.get("counts")->get("total_jobs")->string_value(), "1,234");
  EXPECT_EQ(view.get("first_shown")->string_value(), "26");
  EXPECT_EQ(view.get("last_shown")->string_value(), "26");
  EXPECT_TRUE(view.get("is_quarantine")->is_true());
  EXPECT_TRUE(view.get("search_running")->is_true());
  EXPECT_TRUE(view.get("ai_configured")->is_false());
  EXPECT_EQ(view.get("pager")->get("page")->string_value(), "2");
  const auto& row = view.get("jobs")->list_value().front();
  EXPECT_EQ(row.get("on_hold_label")->string_value(), "Travel");
  EXPECT_TRUE(row.get("show_reason")->is_true());
  std::string current;
  for (const auto& tab : view.get("filter_tabs")->list_value()) {
    // The current tab is told by the presence of the key, since get returns null where it is
    // absent. Should several tabs carry it, the last would win and the comparison below would see
    // that one.
    if (tab.get("current")) current = tab.get("key")->string_value() + " " + tab.get("count")->string_value();
  }
  EXPECT_EQ(current, "quarantine 30");
  // The reason column joins the list of held jobs.
  EXPECT_EQ(view.get("columns")->list_value().back().get("sort")->string_value(), "on_hold_reason");
  // Only what the template shows.
  for (const char* unused : {"job_search_status", "dashboard_state", "filter_type", "per_page"}) {
    // get returns null for a key that isn't there, so a value added to the view under one of these
    // names fails here.
    EXPECT_EQ(view.get(unused), nullptr) << unused;
  }
}

}  // namespace
// Until a search may run, the header's main button finishes the set-up.
TEST(DashboardView, TheMainButtonFinishesTheSetUpUntilASearchMayRun) {
  // By default the input counts as set up, and then the key is absent altogether, not an empty
  // text.
  DashboardViewInput input;
  EXPECT_EQ(dashboard_view(input).get("finish_setup_text"), nullptr);
  input.setup_ready = false;
  input.setup_steps_done = 2;
  // The number done comes from the input: 2 steps give "2 of 4".
  const mustache::data view = dashboard_view(input);
  ASSERT_NE(view.get("finish_setup_text"), nullptr);
  EXPECT_EQ(view.get("finish_setup_text")->string_value(), "Finish set-up (2 of 4 done)");
}

}  // namespace bw::web
