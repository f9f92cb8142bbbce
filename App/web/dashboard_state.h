// The dashboard's view state: read leniently from the signed cookie (bad or
// missing values fall back to defaults) and changed strictly by posted fields
// (a bad value is refused with one message and changes nothing).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json_text.h"
#include "storage/dashboard_query.h"

namespace bw::web {

inline const std::vector<std::string> VALID_DASHBOARD_FILTERS = {"active", "to_decide", "strong", "review",    "fail",
                                                                 "apply",  "save",      "pass",   "quarantine"};
inline const std::vector<std::string> VALID_DASHBOARD_SORTS = {"score",    "title",    "salary",        "company",
                                                               "decision", "location", "on_hold_reason"};
// The longest search kept, in characters: it rides in the view cookie, which
// browsers drop beyond 4 KB.
inline constexpr std::size_t MAX_DASHBOARD_SEARCH_CHARS = 200;

struct SortChoice {
  std::string sort;
  std::string direction;  // "asc" or "desc"
  bool operator==(const SortChoice&) const = default;
};

bool is_dashboard_filter(const std::string& value);
bool is_dashboard_sort(const std::string& value);
// The sort a filter shows when it has no valid remembered one.
SortChoice default_dashboard_sort(const std::string& filter);
// The remembered sort of the state's filter when valid, else its default.
SortChoice effective_dashboard_sort(const json& sort_by_filter, const std::string& filter);

// The effective state from the cookie's dashboard_state value (any JSON).
DashboardState get_dashboard_state(const json& stored);
// All seven keys, as stored in the cookie.
json dashboard_state_json(const DashboardState& state);

struct DashboardStateChange {
  DashboardState state;
  std::optional<std::string> error;  // the 400 message; state is then the one given
};

// Applies the posted fields (name -> value; absent names are not posted).
DashboardStateChange change_dashboard_state(const DashboardState& current,
                                            const std::map<std::string, std::string>& fields);

}  // namespace bw::web
