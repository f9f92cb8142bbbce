/*
 * Checks how the dashboard's saved choices are read, changed by posted form fields and written
 * back as JSON. Reading goes through get_dashboard_state, which replaces what it can't use with
 * defaults and reports nothing. Changes go through change_dashboard_state, which returns a new
 * state together with an optional error. round_trip chains change, dashboard_state_json and
 * reading, so the last test sees only what survives storage. The table rows don't depend on each
 * other: each starts from its own stored value or from the same start state.
 */
#include <gtest/gtest.h>

#include "web/dashboard_state.h"

namespace bw::web {
namespace {

// The six fields are compared in each row, so a bad value in one field also shows if it disturbs
// another.
TEST(DashboardState, ReadingTakesValidValuesAndDefaultsTheRest) {
  struct Case {
    const char* name;
    json stored;
    std::string filter, sort, direction, found_direction, search;
    long long page;
  };
  // The default sort depends on the filter: active and strong give score desc, pass gives decision
  // asc, quarantine gives on_hold_reason asc. A remembered sort is taken as a pair or not at all:
  // strong with "title" and "up" falls back to score desc, not to title desc. It is looked up
  // under the current filter only, so a sort kept for strong leaves active at score desc.
  const Case cases[] = {
      {"nothing", json(), "active", "score", "desc", "desc", "", 1},
      {"not an object", json::array({1}), "active", "score", "desc", "desc", "", 1},
      {"unknown filter", {{"filter", "top"}}, "active", "score", "desc", "desc", "", 1},
      {"nonsense filter", {{"filter", "nonsense"}}, "active", "score", "desc", "desc", "", 1},
      {"filter of another type", {{"filter", 3}}, "active", "score", "desc", "desc", "", 1},
      {"pass filter default sort", {{"filter", "pass"}}, "pass", "decision", "asc", "desc", "", 1},
      {"held filter default sort", {{"filter", "quarantine"}}, "quarantine", "on_hold_reason", "asc", "desc", "", 1},
      {"top-level sort is never used",
       {{"sort", "title"}, {"direction", "asc"}},
       "active",
       "score",
       "desc",
       "desc",
       "",
       1},
      {"remembered sort wins",
       {{"filter", "strong"}, {"sort_by_filter", {{"strong", {{"sort", "title"}, {"direction", "asc"}}}}}},
       "strong",
       "title",
       "asc",
       "desc",
       "",
       1},
      {"remembered sort with a bad direction",
       {{"filter", "strong"}, {"sort_by_filter", {{"strong", {{"sort", "title"}, {"direction", "up"}}}}}},
       "strong",
       "score",
       "desc",
       "desc",
       "",
       1},
      {"remembered sort of another filter",
       {{"sort_by_filter", {{"strong", {{"sort", "title"}, {"direction", "asc"}}}}}},
       "active",
       "score",
       "desc",
       "desc",
       "",
       1},
      {"memory not an object", {{"sort_by_filter", "x"}}, "active", "score", "desc", "desc", "", 1},
      {"found direction", {{"found_direction", "asc"}}, "active", "score", "desc", "asc", "", 1},
      {"bad found direction", {{"found_direction", "sideways"}}, "active", "score", "desc", "desc", "", 1},
      {"search trimmed", {{"search", "  acme \t"}}, "active", "score", "desc", "desc", "acme", 1},
      {"search of another type", {{"search", 5}}, "active", "score", "desc", "desc", "", 1},
      {"page", {{"page", 4}}, "active", "score", "desc", "desc", "", 4},
      {"page zero", {{"page", 0}}, "active", "score", "desc", "desc", "", 1},
      {"negative page", {{"page", -3}}, "active", "score", "desc", "desc", "", 1},
      {"page text", {{"page", "abc"}}, "active", "score", "desc", "desc", "", 1},
      {"page fraction", {{"page", 2.5}}, "active", "score", "desc", "desc", "", 1},
      {"page null", {{"page", nullptr}}, "active", "score", "desc", "desc", "", 1},
  };
  for (const auto& c : cases) {
    const DashboardState s = get_dashboard_state(c.stored);
    EXPECT_EQ(s.filter, c.filter) << c.name;
    EXPECT_EQ(s.sort, c.sort) << c.name;
    EXPECT_EQ(s.direction, c.direction) << c.name;
    EXPECT_EQ(s.found_direction, c.found_direction) << c.name;
    EXPECT_EQ(s.search, c.search) << c.name;
    EXPECT_EQ(s.page, c.page) << c.name;
  }
}

// Unlike reading, a post with a bad value is refused with a sentence and not repaired.
TEST(DashboardState, PostedFieldsChangeTheStateOrAreRefused) {
  // Page 3 and search "x" differ from the defaults, so a wrongly reset or a wrongly kept value
  // shows up. Strong has no remembered sort here, which is why the rows that leave it alone expect
  // score desc.
  DashboardState start = get_dashboard_state(json{{"filter", "strong"}, {"page", 3}, {"search", "x"}});
  struct Case {
    const char* name;
    std::map<std::string, std::string> fields;
    const char* error;  // nullptr: accepted
    std::string filter, sort, direction;
    long long page;
    std::string search;
  };
  // A new filter or search goes back to page 1, but a page in the same post still counts: search=y
  // with page=2 ends on page 2. Page "0" becomes 1, while "abc" and "" are refused. clear_search
  // acts only on "1" and then beats a search posted with it. The fields sit in a map ordered by
  // key, so the order in which a form lists them can't matter.
  const Case cases[] = {
      {"bad filter", {{"filter", "top"}}, "Invalid dashboard filter", "strong", "score", "desc", 3, "x"},
      {"bad sort", {{"sort", "salary2"}}, "Invalid dashboard sort", "strong", "score", "desc", 3, "x"},
      {"bad direction", {{"direction", "up"}}, "Invalid dashboard sort direction", "strong", "score", "desc", 3, "x"},
      {"bad found direction", {{"found_direction", ""}}, "Invalid Found direction", "strong", "score", "desc", 3, "x"},
      {"bad page", {{"page", "abc"}}, "Invalid dashboard page", "strong", "score", "desc", 3, "x"},
      {"empty page", {{"page", ""}}, "Invalid dashboard page", "strong", "score", "desc", 3, "x"},
      {"valid filter then bad sort",
       {{"filter", "pass"}, {"sort", "x"}},
       "Invalid dashboard sort",
       "strong",
       "score",
       "desc",
       3,
       "x"},
      {"filter resets the page", {{"filter", "pass"}}, nullptr, "pass", "decision", "asc", 1, "x"},
      {"page zero is one", {{"page", "0"}}, nullptr, "strong", "score", "desc", 1, "x"},
      {"page", {{"page", "7"}}, nullptr, "strong", "score", "desc", 7, "x"},
      {"search resets the page", {{"search", "  Acme  "}}, nullptr, "strong", "score", "desc", 1, "Acme"},
      {"clear search", {{"clear_search", "1"}, {"search", "y"}}, nullptr, "strong", "score", "desc", 1, ""},
      {"clear search other value", {{"clear_search", "0"}}, nullptr, "strong", "score", "desc", 3, "x"},
      {"page after search", {{"search", "y"}, {"page", "2"}}, nullptr, "strong", "score", "desc", 2, "y"},
      {"direction alone keeps the sort", {{"direction", "asc"}}, nullptr, "strong", "score", "asc", 3, "x"},
  };
  for (const auto& c : cases) {
    const DashboardStateChange change = change_dashboard_state(start, c.fields);
    if (c.error) {
      // A fatal assertion, because the next line dereferences the optional error.
      ASSERT_TRUE(change.error) << c.name;
      EXPECT_EQ(*change.error, c.error) << c.name;
      // Matters for filter=pass with sort=x: the filter is valid by itself, yet the state must
      // still say strong.
      EXPECT_EQ(change.state, start) << c.name;  // a refusal changes nothing
      continue;
    }
    // gtest evaluates the streamed message only on failure, and here failure means there is an
    // error to dereference.
    ASSERT_FALSE(change.error) << c.name << ": " << *change.error;
    EXPECT_EQ(change.state.filter, c.filter) << c.name;
    EXPECT_EQ(change.state.sort, c.sort) << c.name;
    EXPECT_EQ(change.state.direction, c.direction) << c.name;
    EXPECT_EQ(change.state.page, c.page) << c.name;
    EXPECT_EQ(change.state.search, c.search) << c.name;
  }
}

// Uses EXPECT and not ASSERT because gtest's fatal assertions return without a value and so don't
// compile in a function that returns one.
DashboardState round_trip(const DashboardState& state, const std::map<std::string, std::string>& fields) {
  const auto change = change_dashboard_state(state, fields);
  EXPECT_FALSE(change.error);
  return get_dashboard_state(dashboard_state_json(change.state));
}

TEST(DashboardState, EachFilterRemembersItsOwnSort) {
  DashboardState s = get_dashboard_state(json());
  s = round_trip(s, {{"sort", "title"}, {"direction", "asc"}});
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((SortChoice{s.sort, s.direction}), (SortChoice{"title", "asc"}));
  s = round_trip(s, {{"filter", "pass"}});
  EXPECT_EQ((SortChoice{s.sort, s.direction}), (SortChoice{"decision", "asc"}));
  // Only the filter is posted. While pass was chosen the state held decision asc, so title asc can
  // come back only from sort_by_filter, and only if that was stored too.
  s = round_trip(s, {{"filter", "active"}});
  EXPECT_EQ((SortChoice{s.sort, s.direction}), (SortChoice{"title", "asc"}));

  DashboardState strong = round_trip(get_dashboard_state(json()), {{"filter", "strong"}});
  // A direction posted alone is remembered together with the sort in force, here score, so the
  // entry is a complete pair. The filter change before it adds no entry of its own.
  strong = round_trip(strong, {{"direction", "asc"}});
  EXPECT_EQ(strong.sort_by_filter, (json{{"strong", {{"sort", "score"}, {"direction", "asc"}}}}));
  const json stored = dashboard_state_json(strong);
  // The size and the key checks work together: with seven keys in all and these seven present, an
  // extra key fails the test as well.
  EXPECT_EQ(stored.size(), 7u);
  for (const char* key : {"filter", "sort", "direction", "sort_by_filter", "found_direction", "search", "page"}) {
    EXPECT_TRUE(stored.contains(key)) << key;
  }
}

}  // namespace
}  // namespace bw::web
