// The dashboard: headline counts, one filtered, sorted and paged list of
// jobs, the search box, company suggestions and the on-hold summary. Every
// control posts to /dashboard/state and comes back to / (post, redirect, get).
#include "web/pages/dashboard.h"

#include "ai/ai_provider.h"
#include "companies/suggestions.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/dashboard_query.h"
#include "web/dashboard_state.h"
#include "web/routes.h"
#include "web/views/job_view.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

struct FilterTab {
  const char* key;
  const char* label;
  std::int64_t DashboardCounts::*count;
};

const FilterTab FILTER_TABS[] = {
    {"active", "Open", &DashboardCounts::active_jobs},
    {"strong", "Good Match", &DashboardCounts::strong_fits},
    {"review", "Possible Match", &DashboardCounts::reviews},
    {"fail", "Poor Match", &DashboardCounts::failed},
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

const Column COLUMNS[] = {
    {"score", "Score", "desc"},      {"title", "Title", "asc"},    {"company", "Company", "asc"},
    {"location", "Location", "asc"}, {"salary", "Salary", "desc"}, {"decision", "Decision", "asc"},
};

bool first_launch_seen(const ordered_json& profile) {
  const auto it = profile.find("first_launch_seen");
  return it != profile.end() && it->is_boolean() && it->get<bool>();
}

json stored_view_state(const Request& request, AppContext& context) {
  return read_view_state(context.view_state, request.header("Cookie"));
}

json dashboard_part(const json& view_state) {
  const auto it = view_state.find("dashboard_state");
  return it == view_state.end() ? json() : *it;
}

std::string store_dashboard_state(AppContext& context, json view_state, const DashboardState& state) {
  view_state["dashboard_state"] = dashboard_state_json(state);
  return context.view_state.set_cookie_header(view_state);
}

mustache::data counts_view(const DashboardCounts& counts) {
  mustache::data view{mustache::data::type::object};
  const std::pair<const char*, std::int64_t> values[] = {
      {"total_jobs", counts.total_jobs},
      {"evaluated_jobs", counts.evaluated_jobs},
      {"strong_fits", counts.strong_fits},
      {"reviews", counts.reviews},
      {"failed", counts.failed},
      {"applied", counts.applied},
      {"saved", counts.saved},
      {"passed", counts.passed},
      {"undecided", counts.undecided},
      {"active_jobs", counts.active_jobs},
      {"quarantine_jobs", counts.quarantine_jobs},
  };
  for (const auto& [name, value] : values) view.set(name, with_thousands(value));
  return view;
}

mustache::data filter_tabs_view(const DashboardCounts& counts, const std::string& current) {
  mustache::data tabs{mustache::data::type::list};
  for (const auto& tab : FILTER_TABS) {
    mustache::data item{mustache::data::type::object};
    item.set("key", tab.key);
    item.set("label", tab.label);
    item.set("count", with_thousands(counts.*tab.count));
    if (current == tab.key) item.set("current", true);
    tabs.push_back(item);
  }
  return tabs;
}

mustache::data column_view(const char* sort, const char* label, const char* first_direction,
                           const DashboardState& state) {
  mustache::data item{mustache::data::type::object};
  const bool current = state.sort == sort;
  item.set("sort", sort);
  item.set("label", label);
  item.set("next_direction", current ? (state.direction == "asc" ? "desc" : "asc") : first_direction);
  if (current) {
    item.set("current", true);
    item.set("aria_sort", state.direction == "asc" ? "ascending" : "descending");
    item.set("arrow", state.direction == "asc" ? "\u25B2" : "\u25BC");
  }
  return item;
}

mustache::data columns_view(const DashboardState& state) {
  mustache::data columns{mustache::data::type::list};
  for (const auto& column : COLUMNS)
    columns.push_back(column_view(column.sort, column.label, column.first_direction, state));
  if (state.filter == "quarantine") columns.push_back(column_view("on_hold_reason", "Reason", "asc", state));
  return columns;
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

std::optional<std::string> last_completed_time(UnitOfWork& uow) {
  try {
    const auto state = get_search_state(uow);
    if (!state || !state->last_completed_at) return std::nullopt;
    return format_utc_iso(*state->last_completed_at);
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).warning(std::string("Could not read the search state: ") + error.what());
    return std::nullopt;
  }
}

}  // namespace

Response handle_dashboard(const Request& request, AppContext& context) {
  if (!request.cookie(WELCOMED_COOKIE) && !first_launch_seen(load_profile())) {
    // A year: longer than any one install is likely to wait for a first action.
    return Response::redirect("/getting-started")
        .with_header("Set-Cookie",
                     cookie_header_value(WELCOMED_COOKIE, "1", "Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax"));
  }

  json view_state = stored_view_state(request, context);
  const DashboardState state = get_dashboard_state(dashboard_part(view_state));

  struct Loaded {
    DashboardCounts counts;
    DashboardPage page;
    std::optional<NewJobsWindow> window;
    std::optional<std::string> last_completed_at;
  };
  Loaded loaded = with_unit_of_work([&](UnitOfWork& uow) {
    Loaded l;
    l.counts = load_dashboard_counts(uow);
    l.last_completed_at = last_completed_time(uow);
    l.window = load_new_jobs_window(uow);
    std::optional<std::int64_t> known_total;
    if (state.filter == "active" && state.search.empty()) known_total = l.counts.active_jobs;
    l.page = load_dashboard_page(uow, state, known_total);
    return l;
  });
  // The suggestions are a side panel: a catalog that cannot be read leaves it
  // empty instead of taking the whole dashboard down.
  std::vector<CompanySuggestion> suggestions;
  try {
    suggestions = load_company_suggestions();
  } catch (const UserError& error) {
    get_logger(LogChannel::APP).warning(std::string("Company suggestions are not shown: ") + error.what());
  }

  DashboardState effective = state;
  effective.page = loaded.page.page;

  mustache::data view = page_view("Dashboard", "dashboard", {"keyboard.js", "dashboard.js"}, {"dashboard.css"});
  view.set("counts", counts_view(loaded.counts));
  view.set("has_any_jobs", loaded.counts.total_jobs > 0);
  view.set("filter_tabs", filter_tabs_view(loaded.counts, effective.filter));
  view.set("columns", columns_view(effective));
  view.set("filter_type", effective.filter);
  view.set("sort_type", effective.sort);
  view.set("sort_direction", effective.direction);
  view.set("found_direction", effective.found_direction);
  view.set("found_next_direction", effective.found_direction == "asc" ? "desc" : "asc");
  view.set("found_aria_sort", effective.found_direction == "asc" ? "ascending" : "descending");
  view.set("found_arrow", effective.found_direction == "asc" ? "\u25B2" : "\u25BC");
  view.set("search", effective.search);
  if (!effective.search.empty()) view.set("has_search", true);
  view.set("dashboard_state", dump_one_line(dashboard_state_json(effective)));
  if (effective.filter == "quarantine") view.set("is_quarantine", true);

  mustache::data jobs{mustache::data::type::list};
  mustache::data ids{mustache::data::type::list};
  bool has_new_rows = false;
  for (const auto& row : loaded.page.rows) {
    mustache::data item = job_row_view(row.job, row.evaluation, loaded.window);
    // The legend explains the mark, so it shows only where a row carries one.
    has_new_rows = has_new_rows || in_new_jobs_window(loaded.window, row.job.discovered_at);
    if (row.on_hold_label) item.set("on_hold_label", *row.on_hold_label);
    if (effective.filter == "quarantine") item.set("show_reason", true);
    jobs.push_back(item);
  }
  view.set("jobs", jobs);
  view.set("has_jobs", !loaded.page.rows.empty());
  view.set("has_new_rows", has_new_rows);

  view.set("page", std::to_string(loaded.page.page));
  view.set("per_page", std::to_string(DASHBOARD_PER_PAGE));
  view.set("total_matching_jobs", with_thousands(loaded.page.total_matching_jobs));
  view.set("total_pages", std::to_string(loaded.page.total_pages));
  if (loaded.page.total_pages > 1) view.set("has_pages", true);
  if (loaded.page.page > 1) {
    view.set("has_previous", true);
    view.set("previous_page", std::to_string(loaded.page.page - 1));
  }
  if (loaded.page.page < loaded.page.total_pages) {
    view.set("has_next", true);
    view.set("next_page", std::to_string(loaded.page.page + 1));
    view.set("last_page", std::to_string(loaded.page.total_pages));
  }
  const std::int64_t first = loaded.page.rows.empty() ? 0 : (loaded.page.page - 1) * DASHBOARD_PER_PAGE + 1;
  view.set("first_shown", with_thousands(first));
  view.set("last_shown", with_thousands(first + static_cast<std::int64_t>(loaded.page.rows.size()) - (first ? 1 : 0)));

  view.set("company_suggestions", suggestions_view(suggestions));
  view.set("has_suggestions", !suggestions.empty());
  const bool ai_configured = ai_is_configured();
  view.set("ai_configured", ai_configured);
  const ordered_json status = context.runner.get_status();
  view.set("job_search_status", to_template_data(status));
  if (status.value("running", false)) view.set("search_running", true);
  if (loaded.last_completed_at) view.set("last_completed_at", *loaded.last_completed_at);

  Response response = Response::html(context.templates.render_page("dashboard.html", view));
  if (loaded.page.page != state.page) {
    response.with_header("Set-Cookie", store_dashboard_state(context, view_state, effective));
  }
  return response;
}

Response handle_dashboard_state(const Request& request, AppContext& context) {
  json view_state = stored_view_state(request, context);
  const DashboardState state = get_dashboard_state(dashboard_part(view_state));
  std::map<std::string, std::string> fields;
  for (const char* name : {"filter", "sort", "direction", "found_direction", "search", "clear_search", "page"}) {
    if (const auto value = request.form(name)) fields[name] = *value;
  }
  const DashboardStateChange change = change_dashboard_state(state, fields);
  if (change.error) return Response::text(*change.error, 400);
  return Response::redirect("/").with_header("Set-Cookie", store_dashboard_state(context, view_state, change.state));
}

Response handle_on_hold_reasons(const Request&, AppContext&) {
  return Response::json(with_unit_of_work([](UnitOfWork& uow) { return summarize_on_hold_reasons(uow); }));
}

}  // namespace bw::web
