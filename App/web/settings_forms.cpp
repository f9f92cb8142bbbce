/*
 * Turns submitted form fields into checked profile settings, and loads the state and resource
 * lists that come from JSON files. An absent field leaves its setting alone, while a blank one is
 * a value of its own: it clears the setting, resets it to a default or is refused. Bad input is
 * thrown as UserError with a sentence for the user. The form is applied to a copy of the profile,
 * and a wrapper around the profile store separates refused input from a failed save.
 */
#include "web/settings_forms.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

#include "ai/ai_provider.h"
#include "ai/evaluation_worker.h"
#include "ats/common/scan.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "web/setup_status.h"

namespace bw::web {

namespace {

// The first field of that name wins. Callers rely on the difference between nullopt (not posted)
// and an empty string (posted blank).
std::optional<std::string> field(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return trim_unicode(value);
  }
  return std::nullopt;
}

// Keeps form order, blanks and repeats; callers decide what to drop.
std::vector<std::string> all_fields(const FormFields& fields, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields) {
    if (key == name) values.push_back(trim_unicode(value));
  }
  return values;
}

bool present(const FormFields& fields, std::string_view name) { return field(fields, name).has_value(); }

// Changes a to z only, so the bytes of non-ASCII letters pass through intact.
std::string to_upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One leading sign is allowed, so "-5" gets as far as the range check and its clearer message; a
// lone "-" is refused.
bool is_digits(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// empty_value is returned without a range check, so it must itself be valid. too_large may be null
// only when maximum is unset.
struct WholeNumberRule {
  long long empty_value;
  long long minimum;
  std::optional<long long> maximum;
  const char* invalid;
  const char* too_small;
  const char* too_large;  // the same as too_small when one sentence names the range
};

// A whole number of a form field by its rule. Digits too many for a number
// are refused by the range sentence their sign points at, not as text.
long long whole_number(std::string text, const WholeNumberRule& rule) {
  if (text.empty()) return rule.empty_value;
  if (!is_digits(text)) throw UserError(rule.invalid);
  const auto value = parse_int_strict(text);
  // Only a number too long to parse gets here. A rule without a maximum has no too_large sentence
  // and falls back to invalid.
  if (!value) throw UserError(text.front() == '-' ? rule.too_small : rule.too_large ? rule.too_large : rule.invalid);
  if (*value < rule.minimum) throw UserError(rule.too_small);
  if (rule.maximum && *value > *rule.maximum) throw UserError(rule.too_large);
  return *value;
}

// Creates the member if missing and replaces a value of any other type with an empty object. The
// reference points into parent: adding another key to parent may move its members, so finish with
// it first.
ordered_json& object_member(ordered_json& parent, const char* key) {
  ordered_json& value = parent[key];
  if (!value.is_object()) value = ordered_json::object();
  return value;
}

}  // namespace

// A missing, non-integer or non-positive limit gives the default. The cap keeps the cast to int in
// range: 5000000 comes back as 1000000.
int max_target_roles(const ordered_json& profile) {
  if (profile.is_object()) {
    const auto limits = profile.find("limits");
    if (limits != profile.end() && limits->is_object()) {
      const auto value = limits->find("max_target_roles");
      if (value != limits->end() && value->is_number_integer() && value->get<long long>() > 0) {
        return static_cast<int>(std::min<long long>(value->get<long long>(), 1000000));
      }
    }
  }
  return DEFAULT_MAX_TARGET_ROLES;
}

void apply_settings_form(ordered_json& profile, const FormFields& fields, const CountryCatalog& catalog) {
  // Every check runs on a copy; the profile changes only when all pass.
  ordered_json changed = profile;
  // A profile that is not an object starts again as an empty one, since members can't be added to
  // it otherwise.
  if (!changed.is_object()) changed = ordered_json::object();

  // Tested first so that a form without location fields does not create an empty
  // candidate_location.
  if (present(fields, "city") || present(fields, "country") || present(fields, "state") ||
      present(fields, "state_other")) {
    ordered_json& location = object_member(changed, "candidate_location");
    if (const auto city = field(fields, "city")) {
      check_typed_text(*city, MAX_CITY_CHARS, "The city");
      location["city"] = *city;
    }
    if (const auto country = field(fields, "country")) {
      const auto name = normalize_country(catalog, *country);
      if (!name) throw UserError("Please enter a valid country.");
      location["country"] = *name;
    }
    if (present(fields, "state") || present(fields, "state_other")) {
      const std::string state = to_upper_ascii(field(fields, "state").value_or(""));
      // The typed state_other counts only when state is blank, and keeps its case: "ca" in state
      // is stored as "CA", "Bavaria" in state_other as typed. Both blank clears the state.
      const std::string chosen = state.empty() ? field(fields, "state_other").value_or("") : state;
      check_typed_text(chosen, MAX_STATE_CHARS, "The state or region");
      location["state"] = chosen;
    }
  }

  if (const auto workplace = field(fields, "workplace_type")) {
    const std::string value = to_lower_ascii(*workplace);
    // A blank choice matches none of these and is refused, unlike a blank number.
    if (value != "hybrid" && value != "onsite" && value != "remote") {
      throw UserError("Please choose where you want to work.");
    }
    object_member(changed, "hard_constraints")["workplace_type"] = value;
  }

  if (const auto job_type = field(fields, "job_type")) {
    const std::string value = to_lower_ascii(*job_type);
    if (value != "full-time" && value != "part-time" && value != "any") {
      throw UserError("Please choose the type of work you want.");
    }
    object_member(changed, "hard_constraints")["job_type"] = value;
  }

  if (auto salary = field(fields, "minimum_base_salary")) {
    // Thousands separators are dropped: "120,000" becomes 120000. A blank salary is stored as 0;
    // "$120,000" is refused because of the sign.
    salary->erase(std::remove(salary->begin(), salary->end(), ','), salary->end());
    object_member(changed, "hard_constraints")["minimum_base_salary"] = whole_number(
        *salary, {0, 0, MAX_MINIMUM_BASE_SALARY, "Please enter a valid minimum base salary.",
                  "Minimum base salary cannot be negative.", "Minimum base salary cannot exceed $1,000,000."});
  }

  if (const auto travel = field(fields, "maximum_travel_percent")) {
    object_member(changed, "hard_constraints")["maximum_travel_percent"] = whole_number(
        *travel, {0, 0, 100, "Please enter a valid maximum travel percentage.",
                  "Maximum travel must be between 0% and 100%.", "Maximum travel must be between 0% and 100%."});
  }

  if (const auto decisions = field(fields, "learning_min_decisions")) {
    // There is no upper limit here, hence the null last sentence. A blank field writes the default
    // into the profile.
    object_member(changed, "preferences")["learning_min_decisions"] =
        whole_number(*decisions, {DEFAULT_LEARNING_MIN_DECISIONS, 1, std::nullopt,
                                  "Please enter a valid number of decisions for preference learning.",
                                  "Preference learning needs at least 1 decision.", nullptr});
  }

  if (const auto threshold = field(fields, "company_suggestion_threshold")) {
    object_member(changed, "preferences")["company_suggestion_threshold"] =
        whole_number(*threshold, {DEFAULT_COMPANY_SUGGESTION_THRESHOLD, 2, std::nullopt,
                                  "Please enter a valid number of PASS decisions for company evaluation.",
                                  "Company evaluation needs at least 2 PASS decisions.", nullptr});
  }

  if (const auto parallel = field(fields, "max_parallel_requests")) {
    object_member(changed, "ai")["max_parallel_requests"] =
        whole_number(*parallel, {DEFAULT_MAX_PARALLEL_REQUESTS, 1, MAX_PARALLEL_REQUESTS_LIMIT,
                                 "Please enter a valid number of parallel AI requests.",
                                 "Parallel AI requests must be a whole number from 1 to 8.",
                                 "Parallel AI requests must be a whole number from 1 to 8."});
  }

  if (const auto boards = field(fields, "max_parallel_boards")) {
    object_member(changed, "scan")["max_parallel_boards"] =
        whole_number(*boards, {DEFAULT_MAX_PARALLEL_BOARDS, 1, MAX_PARALLEL_BOARDS_LIMIT,
                               "Please enter a valid number of job boards searched at once.",
                               "Job boards searched at once must be a whole number from 1 to 8.",
                               "Job boards searched at once must be a whole number from 1 to 8."});
  }

  // A form whose title boxes are all blank stores an empty list; a form without the field keeps
  // the old one.
  if (present(fields, "target_role")) {
    std::vector<std::string> roles;
    std::set<std::string> seen;
    for (auto& role : all_fields(fields, "target_role")) {
      if (role.empty()) continue;
      check_typed_text(role, MAX_TARGET_ROLE_CHARS, "Each job title");
      // Compared without regard to case, so "Data Analyst" and "data analyst" count as a repeat;
      // the typed spelling is what gets stored.
      if (!seen.insert(casefold(role)).second) {
        throw UserError("The job title \"" + role + "\" is already in your list.");
      }
      roles.push_back(std::move(role));
    }
    // Checked after blanks are skipped, so empty boxes do not count towards the limit.
    const int limit = max_target_roles(changed);
    if (roles.size() > static_cast<std::size_t>(limit)) {
      throw UserError("Please enter no more than " + std::to_string(limit) + " job titles.");
    }
    changed["target_roles"] = roles;
  }

  if (present(fields, "allowed_country")) {
    std::vector<std::string> countries;
    std::set<std::string> seen;
    for (const auto& value : all_fields(fields, "allowed_country")) {
      if (value.empty()) continue;
      const auto name = normalize_country(catalog, value);
      if (!name) throw UserError("Please choose a valid country.");
      // A repeated country is dropped silently, where a repeated job title is an error.
      if (seen.insert(casefold(*name)).second) countries.push_back(*name);
    }
    // Read from the copy, so a home country posted in this same form already counts.
    const std::string home = trim_unicode(text_member(changed.value("candidate_location", ordered_json()), "country"));
    // The home country is added in front only when it was not chosen: home Canada with France
    // gives Canada, France, but France, Canada keeps its order.
    if (!home.empty() && !seen.count(casefold(home))) countries.insert(countries.begin(), home);
    object_member(changed, "hard_constraints")["allowed_countries"] = countries;
  } else if (present(fields, "country")) {
    // A first home country is also the first work country: the page promises
    // it comes first, and a search needs one.
    const std::string home = trim_unicode(text_member(changed.value("candidate_location", ordered_json()), "country"));
    ordered_json& constraints = object_member(changed, "hard_constraints");
    const auto current = constraints.find("allowed_countries");
    // A list that already has entries stays as it is when the home country changes.
    const bool none = current == constraints.end() || !current->is_array() || current->empty();
    if (!home.empty() && none) constraints["allowed_countries"] = ordered_json::array({home});
  }

  profile = std::move(changed);
}

// Unlike the settings form, this adds no home country and does not skip blank values itself.
// Repeats keep their first position, and an empty result is refused.
std::vector<std::string> parse_work_countries(const std::vector<std::string>& values, const CountryCatalog& catalog) {
  std::vector<std::string> countries;
  std::set<std::string> seen;
  for (const auto& value : values) {
    const auto name = normalize_country(catalog, value);
    if (!name) throw UserError("Please choose a valid country.");
    if (seen.insert(casefold(*name)).second) countries.push_back(*name);
  }
  if (countries.empty()) throw UserError("Please keep at least one country selected.");
  return countries;
}

// Indexes start at 0: with a count of 3, "2" is accepted and "3" no longer exists. "-1" passes the
// digit test and is refused by the range.
std::size_t parse_target_role_index(std::string_view text, std::size_t count) {
  const std::string value = trim_unicode(text);
  if (!is_digits(value)) throw UserError("Invalid job title.");
  const auto index = parse_int_strict(value);
  // A number too long to hold names no stored title either.
  if (!index || *index < 0 || static_cast<unsigned long long>(*index) >= count) {
    throw UserError("Job title no longer exists.");
  }
  return static_cast<std::size_t>(*index);
}

ordered_json accepted_terms(UtcTime now) {
  ordered_json terms;
  terms["accepted_version"] = CURRENT_TERMS_VERSION;
  terms["accepted_at"] = format_utc_iso(now);
  return terms;
}

// Text of exactly max_characters passes, and so does empty text; callers that need a value must
// check that themselves.
void check_typed_text(std::string_view text, std::size_t max_characters, std::string_view field_name) {
  const std::string name(field_name);
  if (character_count(text) > max_characters) {
    throw UserError(name + " must be at most " + with_thousands(static_cast<long long>(max_characters)) +
                    " characters long.");
  }
  if (has_control_character(text)) throw UserError(name + " must not contain control characters.");
}

std::string provider_from_form(std::string_view value) {
  const std::string provider = to_lower_ascii(trim_unicode(value));
  if (std::find(SUPPORTED_PROVIDERS.begin(), SUPPORTED_PROVIDERS.end(), provider) == SUPPORTED_PROVIDERS.end()) {
    throw UserError("Unsupported AI provider.");
  }
  return provider;
}

// A document of another shape gives an empty list rather than an error.
std::vector<UsState> us_states_from_iso_json(const json& document) {
  std::vector<std::pair<std::string, UsState>> keyed;
  const json* list = document.is_object() && document.contains("3166-2") ? &document["3166-2"] : nullptr;
  if (list && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      const std::string code = string_or_empty(entry.value("code", json()));
      // Other US- entries, whose type is not exactly "State", are left out.
      if (!code.starts_with("US-") || string_or_empty(entry.value("type", json())) != "State") continue;
      // Keeps what follows the last hyphen: "US-CA" gives "CA".
      UsState state{code.substr(code.rfind('-') + 1), string_or_empty(entry.value("name", json()))};
      // std::move is only a cast here; the name is moved inside emplace_back, after casefold has
      // read it.
      keyed.emplace_back(casefold(state.name), std::move(state));
    }
  }
  // Sorts by the casefolded name; equal names keep their file order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<UsState> states;
  for (auto& [key, state] : keyed) states.push_back(std::move(state));
  return states;
}

// The file is read once, on the first call. If it can't be opened or parsed, the list stays empty
// until the process ends.
const std::vector<UsState>& us_states() {
  static const std::vector<UsState> states = [] {
    std::ifstream in(paths().APP_CONFIG_DIR / "iso_3166-2.json", std::ios::binary);
    const json document = in ? json::parse(in, nullptr, false) : json();
    return us_states_from_iso_json(document);
  }();
  return states;
}

// Groups appear in the order their categories are first met. order[i] names the category of
// groups[i], so both must grow together.
ordered_json group_resources(const ordered_json& resources) {
  ordered_json groups = ordered_json::array();
  if (!resources.is_array()) return groups;
  std::vector<std::string> order;
  for (const auto& resource : resources) {
    if (!resource.is_object()) continue;
    const auto member = resource.find("category");
    std::string category =
        member != resource.end() && member->is_string() ? trim_unicode(member->get<std::string>()) : "";
    // Missing, non-text and blank categories share one group with resources that say "Other"
    // themselves.
    if (category.empty()) category = "Other";
    auto it = std::find(order.begin(), order.end(), category);
    if (it == order.end()) {
      order.push_back(category);
      ordered_json group;
      group["category"] = category;
      group["resources"] = ordered_json::array();
      groups.push_back(std::move(group));
      // push_back may have moved the elements, so the old iterator can't be used.
      it = order.end() - 1;
    }
    groups[static_cast<std::size_t>(it - order.begin())]["resources"].push_back(resource);
  }
  return groups;
}

// A missing file, broken JSON or a document that is not an array all give an empty array; the
// false argument stops parse from throwing.
ordered_json load_resources(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return ordered_json::array();
  ordered_json document = ordered_json::parse(in, nullptr, false);
  if (document.is_discarded() || !document.is_array()) return ordered_json::array();
  return document;
}

// The flag tells who threw. A UserError from change itself is the user's to correct and passes
// unchanged; one thrown after change has finished comes from the store, and is rethrown as
// internal, which dispatch_request logs and answers with 500.
ordered_json update_checked(const ProfileStore& profiles, const std::function<void(ordered_json&)>& change) {
  bool changed = false;
  try {
    return profiles.update([&](ordered_json& profile) {
      change(profile);
      changed = true;
    });
  } catch (const UserError& error) {
    if (!changed) throw;
    throw UserError(error.what(), ErrorKind::internal);
  }
}

}  // namespace bw::web
