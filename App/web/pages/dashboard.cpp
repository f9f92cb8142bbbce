// The dashboard: headline counts, one filtered, sorted and paged list of
// jobs, the search box, company suggestions and the on-hold summary. Every
// control posts to /dashboard/state and comes back to / (post, redirect, get).
#include "web/pages/dashboard.h"

#include "ai/ai_provider.h"
#include "companies/suggestions.h"
#include "filters/filters.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/dashboard_query.h"
#include "storage/last_search.h"
#include "storage/on_hold_list.h"
#include "web/dashboard_state.h"
#include "web/routes.h"
#include "web/setup_status.h"
#include "web/views/dashboard_view.h"

namespace bw::web {

namespace {

// Shows the dashboard and keeps what the user chose on it. The choices live in a JSON view state
// that travels in a cookie: handle_dashboard_state applies the posted controls to it and
// redirects, and handle_dashboard reads it back to decide which list and page to load. The on-hold
// reason sits beside the dashboard state in the same JSON, so it has to be kept, replaced or
// erased on its own. A first visit is sent to the getting-started page before any of this is read.
bool first_launch_seen(const ordered_json& profile) {
  const auto it = profile.find("first_launch_seen");
  return it != profile.end() && it->is_boolean() && it->get<bool>();
}

json stored_view_state(const Request& request, AppContext& context) {
  return read_view_state(context.view_state, request.header("Cookie"));
}

// A view state without the key gives a null value, so a first visit needs no case of its own in
// the callers.
json dashboard_part(const json& view_state) {
  const auto it = view_state.find("dashboard_state");
  return it == view_state.end() ? json() : *it;
}

// The held list can narrow to one reason category; it is kept beside the
// dashboard state and applies to the held list alone.
constexpr const char* ON_HOLD_REASON_KEY = "on_hold_reason";

// Checked both when a reason is posted and when it is read back from the cookie. A category
// missing here is refused with 400 and ignored if already stored.
bool is_on_hold_category(const std::string& value) {
  for (const char* category : {CATEGORY_ROLE, CATEGORY_JOB_TYPE, CATEGORY_WORK_ARRANGEMENT, CATEGORY_SALARY,
                               CATEGORY_TRAVEL, CATEGORY_LOCATION, CATEGORY_OTHER}) {
    if (value == category) return true;
  }
  return false;
}

// Anything but a known category means no narrowing. The type is tested first because
// get<std::string>() throws on a value that is not a string.
std::optional<std::string> on_hold_reason_of(const json& view_state) {
  const auto it = view_state.find(ON_HOLD_REASON_KEY);
  if (it == view_state.end() || !it->is_string() || !is_on_hold_category(it->get<std::string>())) return std::nullopt;
  return it->get<std::string>();
}

// Only the dashboard_state key is replaced, so an on-hold reason in view_state survives. The
// parameter is a copy; the caller's own value stays as it was.
std::string store_dashboard_state(AppContext& context, json view_state, const DashboardState& state) {
  view_state["dashboard_state"] = dashboard_state_json(state);
  return context.view_state.set_cookie_header(view_state);
}

}  // namespace

Response handle_dashboard(const Request& request, AppContext& context) {
  const ordered_json profile = context.profiles.load();
  // The cookie goes out with the redirect, so the next request from this browser passes here even
  // if nothing was accepted. The profile flag lets browsers without the cookie through.
  if (!request.cookie(WELCOMED_COOKIE) && !first_launch_seen(profile)) {
    // A year: longer than any one install is likely to wait for a first action.
    return Response::redirect("/getting-started")
        .with_header("Set-Cookie",
                     cookie_header_value(WELCOMED_COOKIE, "1", "Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax"));
  }

  json view_state = stored_view_state(request, context);
  const DashboardState state = get_dashboard_state(dashboard_part(view_state));
  // A reason left in the cookie has no effect while another list is shown.
  const auto reason = state.filter == "quarantine" ? on_hold_reason_of(view_state) : std::nullopt;

  DashboardViewInput input;
  input.counts = cached_dashboard_counts();
  input = context.database.read([&](UnitOfWork& uow) {
    DashboardViewInput loaded;
    // The result of this read replaces input as a whole, so the counts fetched before it must be
    // carried over or they would be lost.
    loaded.counts = input.counts;
    const LastSearch last = read_last_search(uow);
    if (last.completed_at) loaded.last_completed_at = format_utc_iso(*last.completed_at);
    loaded.window = new_jobs_window(last);
    // A headline count is the list's total only while no search narrows it: with 120 active jobs
    // and a search matching 5, passing 120 would be wrong.
    std::optional<std::int64_t> known_total;
    if (state.filter == "active" && state.search.empty()) known_total = loaded.counts.active_jobs;
    if (state.filter == "to_decide" && state.search.empty()) known_total = loaded.counts.to_decide_jobs;
    loaded.page = reason ? load_on_hold_page(uow, state, *reason) : load_dashboard_page(uow, state, known_total);
    return loaded;
  });
  // The suggestions are a side panel: a catalog that cannot be read leaves it
  // empty instead of taking the whole dashboard down.
  try {
    input.suggestions = load_company_suggestions(profile);
  } catch (const UserError& error) {
    get_logger(LogChannel::APP).warning(std::string("Company suggestions are not shown: ") + error.what());
  }
  input.state = state;
  input.state.page = input.page.page;
  input.on_hold_reason = reason;
  input.ai_configured = context.ai_configured();
  input.search_running = context.runner.is_running();
  const SetupProgress setup = setup_progress(profile, input.ai_configured);
  input.setup_ready = setup.ready_to_search;
  input.setup_steps_done = setup.steps_done;

  Response response = Response::html(context.templates.render_page("dashboard.html", dashboard_view(input)));
  // If page 9 was stored but page 3 was loaded, the cookie is rewritten to 3, so that the next
  // control starts from the page on screen.
  if (input.state.page != state.page) {
    response.with_header("Set-Cookie", store_dashboard_state(context, view_state, input.state));
  }
  return response;
}

Response handle_dashboard_state(const Request& request, AppContext& context) {
  json view_state = stored_view_state(request, context);
  const DashboardState state = get_dashboard_state(dashboard_part(view_state));
  std::map<std::string, std::string> fields;
  // Controls that were not posted stay out of the map, which is how the code below tells a posted
  // filter or page from an absent one.
  for (const char* name : {"filter", "sort", "direction", "found_direction", "search", "clear_search", "page"}) {
    if (const auto value = request.form(name)) fields[name] = *value;
  }
  DashboardStateChange change = change_dashboard_state(state, fields);
  if (change.error) return Response::text(*change.error, 400);
  if (const auto reason = request.form("reason")) {
    if (!reason->empty() && !is_on_hold_category(*reason)) return Response::text("Invalid on-hold reason", 400);
    if (reason->empty())
      view_state.erase(ON_HOLD_REASON_KEY);
    else
      view_state[ON_HOLD_REASON_KEY] = *reason;
    // Another reason is another list, so a stored page 4 goes back to 1 unless the post names a
    // page itself.
    if (!fields.contains("page")) change.state.page = 1;
  } else if (fields.contains("filter")) {
    view_state.erase(ON_HOLD_REASON_KEY);  // another list, or the held list afresh
  }
  return Response::redirect("/").with_header("Set-Cookie", store_dashboard_state(context, view_state, change.state));
}

Response handle_on_hold_reasons(const Request&, AppContext& context) {
  return Response::json(context.database.read([](UnitOfWork& uow) { return summarize_on_hold_reasons(uow); }));
}

}  // namespace bw::web
