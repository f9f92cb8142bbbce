// The rules of the settings and onboarding forms as pure functions: posted
// fields and a profile in, the changed profile (or one user-facing sentence)
// out. The page handlers only load, call and save.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json_text.h"
#include "foundation/profile.h"
#include "foundation/time_util.h"
#include "web/countries.h"

namespace bw::web {

// One locked load-change-save of the profile; a refusal by change is the
// user's error, a failure after it (writing the file) is the program's.
// Returns the saved profile.
ordered_json update_checked(const ProfileStore& profiles, const std::function<void(ordered_json&)>& change);

// Posted fields in the order sent; a name may repeat.
using FormFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr int DEFAULT_MAX_TARGET_ROLES = 10;
inline constexpr long long MAX_MINIMUM_BASE_SALARY = 1000000;
inline constexpr int DEFAULT_LEARNING_MIN_DECISIONS = 5;
inline constexpr int DEFAULT_COMPANY_SUGGESTION_THRESHOLD = 5;

// The longest texts the profile takes from the user, in characters: room for
// any real place or job title, and a bound on what every page load reads.
inline constexpr std::size_t MAX_CITY_CHARS = 200;
inline constexpr std::size_t MAX_STATE_CHARS = 100;
inline constexpr std::size_t MAX_TARGET_ROLE_CHARS = 200;

// Applies the fields of a settings save to the profile, checking them in the
// order of the form rules; only fields present change anything. Throws
// UserError with the first failing field's sentence, leaving profile as
// it was.
void apply_settings_form(ordered_json& profile, const FormFields& fields, const CountryCatalog& catalog);

// The work-countries list alone: every value must resolve, repeats dropped
// keeping the first, at least one left. Throws UserError.
std::vector<std::string> parse_work_countries(const std::vector<std::string>& values, const CountryCatalog& catalog);

// The position of a target title to delete: a whole number below count.
// Throws UserError("Invalid job title.") or ("Job title no longer exists.").
std::size_t parse_target_role_index(std::string_view text, std::size_t count);

// limits.max_target_roles, or 10 when absent or not a positive whole number.
int max_target_roles(const ordered_json& profile);

// The terms object recorded when the user accepts the current terms at now.
ordered_json accepted_terms(UtcTime now);

// Refuses (UserError) a text longer than max_characters or holding a control
// character, naming the field ("The city must be at most 200 characters
// long.").
void check_typed_text(std::string_view text, std::size_t max_characters, std::string_view field_name);

// A provider identifier as the key form posts it: trimmed, lower-cased, and
// supported, else UserError("Unsupported AI provider.").
std::string provider_from_form(std::string_view value);

struct UsState {
  std::string code;  // "CA"
  std::string name;  // "California"
};

// The states of the ISO 3166-2 document ({"3166-2": [...]}): codes "US-.."
// of type "State", sorted by case-folded name.
std::vector<UsState> us_states_from_iso_json(const json& document);
// From APP_CONFIG_DIR/iso_3166-2.json, read once per process.
const std::vector<UsState>& us_states();

// The resources file grouped by category, in the order of each category's
// first resource: [{"category": name, "resources": [...]}]. Resources that
// are not objects are skipped; a blank or missing category is "Other".
ordered_json group_resources(const ordered_json& resources);
// The resources file's list; empty when missing, unreadable or not a JSON list.
ordered_json load_resources(const std::filesystem::path& file);

}  // namespace bw::web
