/*
 * Builds the values the settings template is rendered from, out of JSON that may lack members or
 * hold the wrong types. The helpers in the unnamed namespace turn a missing or mistyped member
 * into null, an empty string or a fallback number, so settings_view can walk the profile without
 * checking each level. settings_view fills one mustache object section by section, from location
 * and countries to the AI state, and ends with one message object per entry of MESSAGE_PLACES.
 * Later steps reuse earlier values, such as the home country when the allowed countries are
 * marked.
 */
#include "web/views/settings_view.h"

#include "ai/evaluation_worker.h"
#include "ats/common/scan.h"

#include <algorithm>
#include <set>

#include "foundation/text.h"
#include "normalize/external_url.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

// Chained lookups rest on this: a missing section gives null, and a lookup in that null gives null
// again. The shared null is static because a reference to it is returned. Otherwise the reference
// points into object, which must outlive it and so must not be a temporary.
const ordered_json& member_or_null(const ordered_json& object, const char* key) {
  static const ordered_json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Only a JSON string counts; a number, null or missing member gives an empty string and is not
// converted.
std::string text_of(const ordered_json& object, const char* key) {
  const auto& value = member_or_null(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The fallback also replaces a value of the wrong type: a stored 12.5 or "12" is not an integer,
// so the fallback is shown. An integer is shown as stored, with no range check.
std::string number_text(const ordered_json& object, const char* key, long long fallback, bool thousands) {
  const auto& value = member_or_null(object, key);
  const long long number = value.is_number_integer() ? value.get<long long>() : fallback;
  return thousands ? with_thousands(number) : std::to_string(number);
}

// Selection is an exact match on the value, not the label. A current that is empty or not among
// the choices leaves every option unselected.
mustache::data options(const std::vector<std::pair<std::string, std::string>>& choices, const std::string& current) {
  mustache::data list{mustache::data::type::list};
  for (const auto& [value, label] : choices) {
    mustache::data option{mustache::data::type::object};
    option.set("value", value);
    option.set("label", label);
    option.set("selected", value == current);
    list.push_back(option);
  }
  return list;
}

// Where each section shows the outcome of a plain form post
// (templates/_section_message.html).
struct MessagePlace {
  const char* section;
  const char* css_class;
  const char* id;  // "" for none
  const char* field;
};

// A section must be spelled as in SectionNotice::section, because a notice that matches no entry
// here is left out of the view. The name also forms the template key, so renaming one means
// changing the template too.
constexpr MessagePlace MESSAGE_PLACES[] = {
    {"location", "section-message", "", "section"},
    {"work", "section-message", "", "section"},
    {"salary", "section-message", "", "section"},
    {"travel", "section-message", "", "section"},
    {"job-titles", "field__message", "target_role-message", "target_role"},
    {"work-countries", "field__message", "allowed_country-message", "allowed_country"},
    {"resume", "field__message", "resume-message", "resume"},
    {"ai", "field__message", "ai_api_key-message", "ai_api_key"},
    {"learning", "section-message", "", "section"},
    {"ai-requests", "section-message", "", "section"},
    {"search", "section-message", "", "section"},
};

}  // namespace

mustache::data settings_view(const SettingsPageInput& input, const CountryCatalog& catalog,
                             const std::vector<UsState>& states) {
  mustache::data view = page_view("Settings", "settings", {"settings.js", "title_suggestions.js"},
                                  {"settings.css", "title_suggestions.css"});
  const ordered_json& profile = input.profile;
  view.set("profile", to_template_data(profile));

  const ordered_json& location = member_or_null(profile, "candidate_location");
  const std::string city = text_of(location, "city");
  const std::string state = text_of(location, "state");
  const std::string country = text_of(location, "country");
  view.set("city", city);
  view.set("country", country);

  // A stored state that matches no listed code goes to state_other, so its text still reaches the
  // page. If "CA" is listed, a stored "CA" is selected and state_other is empty; an unlisted
  // "Bavaria" selects nothing and lands in state_other.
  bool state_is_listed = false;
  mustache::data state_list{mustache::data::type::list};
  for (const auto& s : states) {
    mustache::data item{mustache::data::type::object};
    item.set("code", s.code);
    item.set("name", s.name);
    item.set("selected", s.code == state);
    state_is_listed = state_is_listed || s.code == state;
    state_list.push_back(item);
  }
  view.set("states", state_list);
  view.set("state_other", state_is_listed ? std::string() : state);

  mustache::data names{mustache::data::type::list};
  mustache::data country_options{mustache::data::type::list};
  for (const auto& name : catalog.COUNTRY_NAMES) {
    names.push_back(name);
    mustache::data option{mustache::data::type::object};
    option.set("name", name);
    // A stored country spelled differently from the catalog name selects no option; its text is
    // still in the country value.
    option.set("selected", name == country);
    country_options.push_back(option);
  }
  view.set("country_names", names);
  view.set("country_options", country_options);
  mustache::data aliases{mustache::data::type::list};
  for (const auto& [alias, name] : catalog.COUNTRY_ALIASES) {
    mustache::data entry{mustache::data::type::object};
    entry.set("alias", alias);
    entry.set("name", name);
    aliases.push_back(entry);
  }
  view.set("country_aliases", aliases);

  const ordered_json& constraints = member_or_null(profile, "hard_constraints");
  std::vector<std::string> stored;
  // A null allowed_countries is iterated zero times, so a profile without the list needs no
  // special case.
  for (const auto& value : member_or_null(constraints, "allowed_countries")) {
    if (value.is_string()) stored.push_back(value.get<std::string>());
  }
  const auto allowed = normalize_country_list(catalog, stored);
  std::set<std::string> chosen;
  mustache::data allowed_list{mustache::data::type::list};
  for (const auto& name : allowed) {
    // Inserted before the slot is taken from the set's size, so slots count from 1: the first
    // country gets 1, the second 2.
    chosen.insert(name);
    mustache::data item{mustache::data::type::object};
    item.set("name", name);
    item.set("is_home", name == country);
    item.set("slot", std::to_string(chosen.size()));
    allowed_list.push_back(item);
  }
  view.set("allowed_countries", allowed_list);
  view.set("has_allowed_countries", !allowed.empty());
  mustache::data addable{mustache::data::type::list};
  for (const auto& name : catalog.COUNTRY_NAMES) {
    if (!chosen.count(name)) addable.push_back(name);
  }
  view.set("addable_countries", addable);

  view.set("workplace_options", options({{"remote", "Remote"}, {"hybrid", "Hybrid"}, {"onsite", "On-site"}},
                                        text_of(constraints, "workplace_type")));
  view.set("job_type_options", options({{"full-time", "Full-time"}, {"part-time", "Part-time"}, {"any", "Any"}},
                                       text_of(constraints, "job_type")));
  view.set("minimum_base_salary", number_text(constraints, "minimum_base_salary", 0, true));
  view.set("maximum_travel_percent", number_text(constraints, "maximum_travel_percent", 0, false));
  const ordered_json& preferences = member_or_null(profile, "preferences");
  view.set("learning_min_decisions",
           number_text(preferences, "learning_min_decisions", DEFAULT_LEARNING_MIN_DECISIONS, false));
  view.set("company_suggestion_threshold",
           number_text(preferences, "company_suggestion_threshold", DEFAULT_COMPANY_SUGGESTION_THRESHOLD, false));
  // What the evaluation worker will use, so an out-of-range stored value shows as applied.
  view.set("max_parallel_requests", std::to_string(max_parallel_requests_setting(profile)));
  view.set("max_parallel_boards", std::to_string(max_parallel_boards_setting(profile)));

  mustache::data roles{mustache::data::type::list};
  // Counts strings only, so an index is not the position in the stored array: ["A", 5, "B"] gives
  // A index 0 and B index 1.
  std::size_t role_count = 0;
  for (const auto& value : member_or_null(profile, "target_roles")) {
    if (!value.is_string()) continue;
    mustache::data item{mustache::data::type::object};
    item.set("index", std::to_string(role_count++));
    item.set("title", value.get<std::string>());
    roles.push_back(item);
  }
  // Passed on as a number only; roles above the limit are still listed and counted.
  const int limit = max_target_roles(profile);
  view.set("target_roles", roles);
  view.set("has_target_roles", role_count > 0);
  view.set("max_target_roles", std::to_string(limit));
  view.set("target_role_count", std::to_string(role_count));

  view.set("resume_configured", input.resume_configured);
  view.set("resume_filename", input.resume_filename);
  view.set("ai_config", to_template_data(input.ai_config));
  const std::string active = text_of(input.ai_config, "provider");
  mustache::data providers{mustache::data::type::list};
  for (const auto& entry : input.ai_providers) {
    const std::string id = text_of(entry, "provider");
    mustache::data item{mustache::data::type::object};
    item.set("provider", id);
    item.set("name", provider_display_name(id));
    // Comparing with true accepts only the JSON boolean; a missing member, 1 or "true" counts as
    // not configured.
    item.set("configured", member_or_null(entry, "configured") == true);
    item.set("active", id == active);
    providers.push_back(item);
  }
  view.set("ai_providers", providers);
  view.set("job_search_status", to_template_data(input.job_search_status));
  view.set("search_running", member_or_null(input.job_search_status, "running") == true);
  view.set("required_setup_complete", input.required_setup_complete);
  view.set("job_preferences_configured", input.job_preferences_configured);
  for (const auto& place : MESSAGE_PLACES) {
    mustache::data item{mustache::data::type::object};
    item.set("message_class", std::string(place.css_class));
    // Every key set, so none is looked up in the page's own values.
    if (*place.id != '\0') {
      item.set("message_id", std::string(place.id));
    } else {
      item.set("message_id", false);
    }
    item.set("field", std::string(place.field));
    item.set("text", std::string());
    // With no notice both flags stay false, which tells an unused place from a success.
    item.set("is_error", false);
    item.set("is_ok", false);
    // There is no break, so the last notice wins when a section has several.
    for (const auto& notice : input.notices) {
      if (notice.section != place.section) continue;
      item.set("text", notice.text);
      item.set("is_error", notice.is_error);
      item.set("is_ok", !notice.is_error);
    }
    std::string key = std::string("message_") + place.section;
    // Template keys use underscores: section job-titles becomes message_job_titles.
    std::replace(key.begin(), key.end(), '-', '_');
    view.set(key, item);
  }
  return view;
}

}  // namespace bw::web
