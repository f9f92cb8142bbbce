/*
 * Builds the dashboard template's value tree from data that is already loaded. It reads nothing
 * but its input and the static tables below. dashboard_view starts from page_view, then adds the
 * headline figures, tabs, columns, rows and pager, with one small helper for each nested list. The
 * filter "quarantine" switches the whole page to the held list. Column headers, page flags and row
 * flags test for it separately, so those tests have to stay in step.
 */
#include "web/views/dashboard_view.h"

#include "foundation/text.h"
#include "web/setup_status.h"
#include "web/views/job_view.h"
#include "web/views/page_view.h"
#include "web/views/pagination_view.h"

namespace bw::web {

namespace {

// One tab above the list. The pointer to member names which total the tab shows, so a new tab
// needs a table row and no new code.
struct FilterTab {
  const char* key;
  const char* label;
  std::int64_t DashboardCounts::*count;
};

// Table order is display order. Each key is compared with the current filter, and "quarantine" is
// also spelt out in columns_view and dashboard_view, so renaming it here means renaming it there.
const FilterTab FILTER_TABS[] = {
    {"active", "Open", &DashboardCounts::active_jobs},
    {"to_decide", "To decide", &DashboardCounts::to_decide_jobs},
    {"strong", "Good match", &DashboardCounts::strong_fits},
    {"review", "Possible match", &DashboardCounts::reviews},
    {"fail", "Poor match", &DashboardCounts::failed},
    {"apply", "Apply", &DashboardCounts::applied},
    {"save", "Save", &DashboardCounts::saved},
    {"pass", "Pass", &DashboardCounts::passed},
    {"quarantine", "On hold", &DashboardCounts::quarantine_jobs},
};

struct Column {
  const char* sort;
  const char* label;
  const char* first_direction;  // when the column becomes the sort
};

// Table order is column order. The sort keys "score" and "decision" are matched by text in
// columns_view, which drops them from the held list.
const Column COLUMNS[] = {
    {"score", "Score", "desc"},      {"title", "Title", "asc"},    {"company", "Company", "asc"},
    {"location", "Location", "asc"}, {"salary", "Salary", "desc"}, {"decision", "Decision", "asc"},
};

// The headline sentence's figures; the tabs carry the others.
mustache::data counts_view(const DashboardCounts& counts) {
  mustache::data view{mustache::data::type::object};
  view.set("total_jobs", with_thousands(counts.total_jobs));
  view.set("evaluated_jobs", with_thousands(counts.evaluated_jobs));
  view.set("undecided", with_thousands(counts.undecided));
  return view;
}

// A filter that matches no key leaves every tab unmarked; the list itself is the same length
// either way.
mustache::data filter_tabs_view(const DashboardCounts& counts, const std::string& current) {
  mustache::data tabs{mustache::data::type::list};
  for (const auto& tab : FILTER_TABS) {
    mustache::data item{mustache::data::type::object};
    item.set("key", tab.key);
    item.set("label", tab.label);
    // The dot in tab.count binds tighter than .*, so this reads the tab's member pointer first and
    // then applies it to counts.
    item.set("count", with_thousands(counts.*tab.count));
    if (current == tab.key) item.set("current", true);
    tabs.push_back(item);
  }
  return tabs;
}

// Describes one header and the direction a click on it asks for. Only the column now sorted by
// gets the mark, the ARIA value and the arrow.
mustache::data column_view(const char* sort, const char* label, const char* first_direction,
                           const DashboardState& state) {
  mustache::data item{mustache::data::type::object};
  const bool current = state.sort == sort;
  item.set("sort", sort);
  item.set("label", label);
  // The current column flips and any other starts at its own first direction. Sorted by score
  // "desc", Score offers "asc" while Title offers "asc" and Salary "desc". A direction other than
  // "asc" is treated as descending here and below.
  item.set("next_direction", current ? (state.direction == "asc" ? "desc" : "asc") : first_direction);
  if (current) {
    item.set("current", true);
    item.set("aria_sort", state.direction == "asc" ? "ascending" : "descending");
    item.set("arrow", state.direction == "asc" ? "\u25B2" : "\u25BC");
  }
  return item;
}

// Held jobs have neither a score nor a decision, so their list shows the
// reason in those columns' place.
mustache::data columns_view(const DashboardState& state) {
  const bool held_list = state.filter == "quarantine";
  mustache::data columns{mustache::data::type::list};
  for (const auto& column : COLUMNS) {
    // Copied into a std::string so that the comparisons below look at the text and not at pointer
    // values.
    const std::string sort = column.sort;
    if (held_list && (sort == "score" || sort == "decision")) continue;
    columns.push_back(column_view(column.sort, column.label, column.first_direction, state));
  }
  // Added after the loop because only the held list has it. That list ends up with title, company,
  // location, salary and reason.
  if (held_list) columns.push_back(column_view("on_hold_reason", "Reason", "asc", state));
  return columns;
}

// The first stored reason as written, when there is one.
std::optional<std::string> first_reason_text(const std::optional<Evaluation>& evaluation) {
  if (!evaluation || !evaluation->hard_filter_reason) return std::nullopt;
  const auto value = filter_fromjson(*evaluation->hard_filter_reason);
  // The order matters: front() needs a non-empty array, so the type and emptiness tests come
  // first. Only the first element counts: ["  Too far "] gives "Too far", while [3, "Too far"]
  // gives nothing.
  if (!value || !value->is_array() || value->empty() || !value->front().is_string()) return std::nullopt;
  const std::string reason = trim(value->front().get<std::string>());
  // A reason of spaces alone counts as none, so the row gets no reason_text.
  if (reason.empty()) return std::nullopt;
  return reason;
}

mustache::data suggestions_view(const std::vector<CompanySuggestion>& suggestions) {
  mustache::data list{mustache::data::type::list};
  for (const auto& s : suggestions) {
    mustache::data item{mustache::data::type::object};
    item.set("company_id", s.company_id);
    item.set("company", s.company);
    item.set("pass_count", std::to_string(s.pass_count));
    item.set("decision_count", std::to_string(s.decision_count));
    list.push_back(item);
  }
  return list;
}

}  // namespace

mustache::data dashboard_view(const DashboardViewInput& input) {
  const DashboardState& state = input.state;
  const DashboardPage& page = input.page;
  mustache::data view = page_view("Dashboard", "dashboard", {"keyboard.js", "dashboard.js"}, {"dashboard.css"});
  view.set("counts", counts_view(input.counts));
  view.set("has_any_jobs", input.counts.total_jobs > 0);
  view.set("filter_tabs", filter_tabs_view(input.counts, state.filter));
  view.set("columns", columns_view(state));
  // Found only breaks ties, so it carries no arrow: one arrow, the sort's own.
  view.set("found_next_direction", state.found_direction == "asc" ? "desc" : "asc");
  view.set("found_order", state.found_direction == "asc" ? "oldest first" : "newest first");
  view.set("filter", state.filter);
  view.set("search", state.search);
  if (!state.search.empty()) view.set("has_search", true);
  // The same test as in columns_view, so the cells switched on by these flags match the headers
  // chosen there.
  const bool held_list = state.filter == "quarantine";
  if (held_list) view.set("is_quarantine", true);
  // A reason category applies to the held list alone; with any other filter it is ignored even if
  // present.
  if (held_list && input.on_hold_reason) view.set("reason_filter", *input.on_hold_reason);
  if (!held_list) view.set("with_decisions", true);

  mustache::data jobs{mustache::data::type::list};
  bool has_new_rows = false;
  for (const auto& row : page.rows) {
    // The row's own new mark comes from the same window and discovery time as the legend test
    // below, so the two agree.
    mustache::data item = job_row_view(row.job, row.evaluation, input.window);
    // The legend explains the mark, so it shows only where a row carries one.
    has_new_rows = has_new_rows || in_new_jobs_window(input.window, row.job.discovered_at);
    if (row.on_hold_label) item.set("on_hold_label", *row.on_hold_label);
    // The reason text is set on any list whose row has one; show_reason, set for the held list
    // alone, is a separate flag.
    if (const auto reason = first_reason_text(row.evaluation)) item.set("reason_text", *reason);
    if (held_list) item.set("show_reason", true);
    if (!held_list) item.set("with_decisions", true);
    jobs.push_back(item);
  }
  view.set("jobs", jobs);
  view.set("has_jobs", !page.rows.empty());
  view.set("has_new_rows", has_new_rows);

  // A search's total is exact only up to the cap.
  const bool over_cap = !state.search.empty() && page.total_matching_jobs > DASHBOARD_SEARCH_COUNT_CAP;
  // The plus sign appears only for a search whose total is above the cap. A total exactly at the
  // cap, or any total without a search, is shown as it is.
  view.set("total_matching_jobs",
           over_cap ? with_thousands(DASHBOARD_SEARCH_COUNT_CAP) + "+" : with_thousands(page.total_matching_jobs));
  view.set("list_page", std::to_string(page.page));
  // A total counted only to its limit has at least one page more.
  view.set("list_pages", std::to_string(page.total_pages + (page.total_is_lower_bound ? 1 : 0)));
  // Designated initialisers have to follow the field order of PagerInput. The step texts are left
  // out and keep their defaults.
  view.set("pager", pagination_view({.page = page.page,
                                     .total_pages = page.total_pages,
                                     .action = "/dashboard/state",
                                     .label = "Pages",
                                     .with_ends = true,
                                     .total_is_lower_bound = page.total_is_lower_bound}));
  // If a page held 50 rows, page 3 would start at 2 * 50 + 1 = 101. An empty page gives 0 instead
  // of the first number of a range that has no rows.
  const std::int64_t first = page.rows.empty() ? 0 : (page.page - 1) * DASHBOARD_PER_PAGE + 1;
  view.set("first_shown", with_thousands(first));
  // With first at 101 and 20 rows the last is 101 + 20 - 1 = 120. Nothing is subtracted when first
  // is 0, so an empty list reads 0 to 0, not -1.
  view.set("last_shown", with_thousands(first + static_cast<std::int64_t>(page.rows.size()) - (first ? 1 : 0)));

  view.set("company_suggestions", suggestions_view(input.suggestions));
  view.set("has_suggestions", !input.suggestions.empty());
  view.set("ai_configured", input.ai_configured);
  if (input.search_running) view.set("search_running", true);
  // The text is set only while set-up is unfinished, so its presence also tells the template which
  // case applies.
  if (!input.setup_ready) {
    view.set("finish_setup_text", "Finish set-up (" + std::to_string(input.setup_steps_done) + " of " +
                                      std::to_string(SetupProgress::STEPS) + " done)");
  }
  if (input.last_completed_at) view.set("last_completed_at", *input.last_completed_at);
  return view;
}

}  // namespace bw::web
