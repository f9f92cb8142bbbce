/*
 * Converts the dashboard's view state from and to JSON and applies posted fields to it, working on
 * values only. Reading and changing both derive the sort from the per-filter map through the same
 * function, so a changed state and its next read agree. The valid filters and sorts come from the
 * lists in the header, which both paths check against.
 */
#include "web/dashboard_state.h"

#include <algorithm>
#include <climits>

#include "foundation/text.h"

namespace bw::web {

namespace {

// Built from the limit itself, so the message and the check cannot drift apart.
const std::string SEARCH_TOO_LONG =
    "The search must be at most " + std::to_string(MAX_DASHBOARD_SEARCH_CHARS) + " characters long.";

bool is_direction(const std::string& value) { return value == "asc" || value == "desc"; }

// Null means the field was not posted, which differs from a posted empty value. The pointer refers
// into the map and lasts only as long as its entry.
const std::string* find_field(const std::map<std::string, std::string>& fields, const char* name) {
  const auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

bool is_dashboard_filter(const std::string& value) {
  return std::find(VALID_DASHBOARD_FILTERS.begin(), VALID_DASHBOARD_FILTERS.end(), value) !=
         VALID_DASHBOARD_FILTERS.end();
}

bool is_dashboard_sort(const std::string& value) {
  return std::find(VALID_DASHBOARD_SORTS.begin(), VALID_DASHBOARD_SORTS.end(), value) != VALID_DASHBOARD_SORTS.end();
}

SortChoice default_dashboard_sort(const std::string& filter) {
  if (filter == "apply" || filter == "save" || filter == "pass") return {"decision", "asc"};
  if (filter == "quarantine") return {"on_hold_reason", "asc"};
  // Every other filter, and any unknown value, ends here.
  return {"score", "desc"};
}

SortChoice effective_dashboard_sort(const json& sort_by_filter, const std::string& filter) {
  if (sort_by_filter.is_object()) {
    const auto it = sort_by_filter.find(filter);
    if (it != sort_by_filter.end() && it->is_object()) {
      // The json() default lets a value of the wrong type come back as it is; a string default
      // would make value() throw on a number.
      const std::string sort = string_or_empty(it->value("sort", json()));
      const std::string direction = string_or_empty(it->value("direction", json()));
      // Both halves must be valid or the pair is dropped. A remembered {"sort": "title",
      // "direction": "up"} for "active" gives score, desc.
      if (is_dashboard_sort(sort) && is_direction(direction)) return {sort, direction};
    }
  }
  return default_dashboard_sort(filter);
}

DashboardState get_dashboard_state(const json& stored) {
  DashboardState state;
  // Anything but an object becomes an empty one, so each lookup below misses and the defaults
  // stand.
  const json object = stored.is_object() ? stored : json::object();
  auto get = [&](const char* key) -> const json* {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  if (const json* v = get("sort_by_filter"); v && v->is_object()) state.sort_by_filter = *v;
  if (const json* v = get("filter"); v && v->is_string() && is_dashboard_filter(v->get<std::string>())) {
    state.filter = v->get<std::string>();
  }
  // The stored top-level "sort" and "direction" are not read. The pair is derived from the filter
  // and its remembered sort, so both must be settled before this step.
  const SortChoice sort = effective_dashboard_sort(state.sort_by_filter, state.filter);
  state.sort = sort.sort;
  state.direction = sort.direction;
  if (const json* v = get("found_direction"); v && v->is_string() && is_direction(v->get<std::string>())) {
    state.found_direction = v->get<std::string>();
  }
  if (const json* v = get("search"); v && v->is_string()) state.search = trim(v->get<std::string>());
  if (const json* v = get("page")) {
    const auto page = integer_of(*v);
    // A value with no integer gives page 1, and 0 or -3 is raised to 1. No upper bound is applied
    // here.
    state.page = page ? std::max(1LL, *page) : 1;
  }
  return state;
}

json dashboard_state_json(const DashboardState& state) {
  return json{{"filter", state.filter},
              {"sort", state.sort},
              {"direction", state.direction},
              {"sort_by_filter", state.sort_by_filter},
              {"found_direction", state.found_direction},
              {"search", state.search},
              {"page", state.page}};
}

DashboardStateChange change_dashboard_state(const DashboardState& current,
                                            const std::map<std::string, std::string>& fields) {
  // Edits go to a copy while refuse hands back current, so a bad late field also discards the
  // edits made before it.
  DashboardState state = current;
  auto refuse = [&](const char* message) { return DashboardStateChange{current, std::string(message)}; };

  // The filter has to come first: it resets the sort pair, which a posted sort or direction then
  // overrides and stores under the new filter.
  if (const auto* filter = find_field(fields, "filter")) {
    if (!is_dashboard_filter(*filter)) return refuse("Invalid dashboard filter");
    state.filter = *filter;
    state.page = 1;
    // The sort shown is the new filter's own, as the next read would derive it.
    const SortChoice sort = effective_dashboard_sort(state.sort_by_filter, state.filter);
    state.sort = sort.sort;
    state.direction = sort.direction;
  }
  const auto* sort = find_field(fields, "sort");
  if (sort) {
    if (!is_dashboard_sort(*sort)) return refuse("Invalid dashboard sort");
    state.sort = *sort;
  }
  const auto* direction = find_field(fields, "direction");
  if (direction) {
    if (!is_direction(*direction)) return refuse("Invalid dashboard sort direction");
    state.direction = *direction;
  }
  if (sort || direction) {
    // Posting one half stores it with the other half as it now stands. With nothing remembered,
    // filter=apply and direction=desc start from decision, asc and remember decision, desc. The
    // map must be an object or null, since operator[] with a string key throws on other JSON
    // types.
    state.sort_by_filter[state.filter] = json{{"sort", state.sort}, {"direction", state.direction}};
  }
  if (const auto* found = find_field(fields, "found_direction")) {
    if (!is_direction(*found)) return refuse("Invalid Found direction");
    state.found_direction = *found;
  }
  const auto* clear = find_field(fields, "clear_search");
  // Clearing wins over a search posted along with it; a value other than "1" falls through to the
  // search field.
  if (clear && *clear == "1") {
    state.search.clear();
    state.page = 1;
  } else if (const auto* search = find_field(fields, "search")) {
    state.search = trim(*search);
    // Checked before counting, because a count of characters rather than bytes needs well-formed
    // UTF-8.
    if (!is_valid_utf8(state.search)) return refuse("The search must be valid text.");
    if (character_count(state.search) > MAX_DASHBOARD_SEARCH_CHARS) {
      return refuse(SEARCH_TOO_LONG.c_str());
    }
    state.page = 1;
  }
  // Handled last, so a posted page outlasts the resets above: filter=fail with page=3 ends on page
  // 3. Numbers below 1 are raised, while text that is no number is refused.
  if (const auto* page = find_field(fields, "page")) {
    const auto value = parse_int_strict(trim(*page));
    if (!value) return refuse("Invalid dashboard page");
    state.page = std::max(1LL, *value);
  }
  return {state, std::nullopt};
}

}  // namespace bw::web
