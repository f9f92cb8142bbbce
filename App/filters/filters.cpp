/*
 * Decides whether a job passes the candidate's hard requirements and, when it does not, says why
 * in one sentence. The profile is turned once into an immutable FilterState, which sits in a
 * mutex-guarded slot and is handed out as a shared pointer, so readers work on it without holding
 * the lock. passes_hard_filters runs the checks in a fixed order (title, job type, work
 * arrangement, salary, travel, location) and stops at the first failure.
 * normalize_hard_filter_reason maps such a sentence back to a category by looking for phrases in
 * it, so the wording of the reasons and those phrases must change together.
 */
#include "filters/filters.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "companies/catalog.h"
#include "filters/locations.h"
#include "filters/lru_cache.h"
#include "foundation/errors.h"
#include "foundation/profile.h"
#include "foundation/text.h"

namespace bw {

namespace {

// Compared with words that _normalize_title_words has already lowered, so an entry with a capital
// would never match.
constexpr std::string_view STOP_WORDS[] = {"a", "an", "in", "of", "on", "to", "and", "for", "the"};
constexpr std::size_t MEANINGFUL_WORDS_MEMO_SIZE = 4096;

// A target role in two forms: words keeps the stop words for the contiguous-run test, meaningful
// drops them for the test that ignores order.
struct TargetRole {
  std::vector<std::string> words;
  std::vector<std::string> meaningful;
  std::set<std::string> meaningful_set;
};

struct FilterState {
  HardFilterConfig config;
  std::vector<TargetRole> roles;  // only roles with meaningful words
  std::shared_ptr<const LocationCandidate> candidate;
};

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Read or assign the slot only with state_mutex held. It is null until a profile is configured or
// first needed.
std::shared_ptr<const FilterState>& state_slot() {
  static std::shared_ptr<const FilterState> state;
  return state;
}

// Profile values "as text": strings as they are, numbers in their JSON form.
std::optional<std::string> as_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

// A missing key or a non-object gives a shared null value, so lookups can be chained without
// checks. Otherwise the reference points into object and lives no longer than it does.
const ordered_json& member(const ordered_json& object, const char* key) {
  static const ordered_json NONE;
  if (!object.is_object()) return NONE;
  auto found = object.find(key);
  return found == object.end() ? NONE : *found;
}

std::string text_or_number_member(const ordered_json& object, const char* key) {
  return as_text(member(object, key)).value_or("");
}

// Accepts a float only when it has no fraction: 25.0 gives 25, while 25.5 throws. A missing key
// reads as null and throws too, so both numeric constraints are mandatory in a profile.
std::int64_t whole_number(const ordered_json& constraints, const char* key) {
  const ordered_json& value = member(constraints, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number))) return static_cast<std::int64_t>(number);
  }
  throw UserError(std::string("Invalid profile field: profile.hard_constraints.") + key);
}

std::shared_ptr<const FilterState> build_state(const ordered_json& profile) {
  auto state = std::make_shared<FilterState>();
  const ordered_json& constraints = member(profile, "hard_constraints");
  const ordered_json& home = member(profile, "candidate_location");
  state->config.MINIMUM_BASE_SALARY = whole_number(constraints, "minimum_base_salary");
  state->config.MAXIMUM_TRAVEL_PERCENT = whole_number(constraints, "maximum_travel_percent");
  state->config.CANDIDATE_PROFILE = profile;

  std::vector<std::string> names;
  const ordered_json& allowed = member(constraints, "allowed_countries");
  if (allowed.is_array() && !allowed.empty()) {
    for (const auto& entry : allowed) {
      if (auto text = as_text(entry)) names.push_back(*text);
    }
  } else {
    // The home country stands in only when the list is absent, empty or not an array. An array
    // holding nothing but unusable entries leaves names empty and does not fall back.
    names.push_back(text_or_number_member(home, "country"));
  }
  for (const std::string& name : names) {
    std::string folded = casefold(trim_unicode(name));
    if (is_blank(folded)) continue;
    // A country without a known alias adds no code but still enters ALLOWED_COUNTRIES below, so
    // the two collections can differ in size.
    if (auto code = country_code_for_alias(_normalize_geo_value(folded)))
      state->config.allowed_country_codes.insert(*code);
    state->config.ALLOWED_COUNTRIES.push_back(std::move(folded));
  }

  const ordered_json& roles = member(profile, "target_roles");
  if (roles.is_array()) {
    for (const auto& entry : roles) {
      auto text = as_text(entry);
      if (!text) continue;
      TargetRole role;
      role.words = _normalize_title_words(trim_unicode(*text));
      if (role.words.empty()) continue;
      role.meaningful = _meaningful_title_words(role.words);
      // A role made only of stop words, such as "of the", must be dropped: std::all_of is true for
      // an empty range, so it would match every title that gets as far as the role loop.
      if (role.meaningful.empty()) continue;
      role.meaningful_set.insert(role.meaningful.begin(), role.meaningful.end());
      state->roles.push_back(std::move(role));
    }
  }

  auto candidate = std::make_shared<LocationCandidate>();
  candidate->city = text_or_number_member(home, "city");
  candidate->country = text_or_number_member(home, "country");
  candidate->allowed_country_codes = state->config.allowed_country_codes;
  state->candidate = std::move(candidate);
  return state;
}

// The state is built with the lock released, so two threads may both build one on first use. The
// slot is checked again before storing: whichever state arrived first, including one from
// configure_filter_profile, stays, and the later one is discarded.
std::shared_ptr<const FilterState> current_state() {
  {
    std::lock_guard lock(state_mutex());
    if (state_slot()) return state_slot();
  }
  // First use in this process: the start-up snapshot of the profile.
  auto state = build_state(CANDIDATE_PROFILE());
  std::lock_guard lock(state_mutex());
  if (!state_slot()) state_slot() = std::move(state);
  return state_slot();
}

// Compares whole words: "data engineer" is found in "senior data engineer", but "engine" is not.
// The empty run is refused explicitly because std::search reports it as found at the start.
bool contains_run(const std::vector<std::string>& words, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > words.size()) return false;
  return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

// The fallback applies only to a missing or null value. A value that is neither text nor number,
// such as true, becomes an empty string instead.
std::string lower_trimmed(const ordered_json& constraints, const char* key, const char* fallback) {
  const ordered_json& value = member(constraints, key);
  if (value.is_null()) return fallback;
  return to_lower_ascii(trim(as_text(value).value_or("")));
}

}  // namespace

// Building before locking means that an invalid profile throws while the previous state is still
// in place. Callers already holding the old state keep it alive until they finish.
void configure_filter_profile(const ordered_json& profile) {
  auto state = build_state(profile);
  std::lock_guard lock(state_mutex());
  state_slot() = std::move(state);
}

HardFilterConfig hard_filter_config() { return current_state()->config; }

std::shared_ptr<const LocationCandidate> current_location_candidate() { return current_state()->candidate; }

// Works byte by byte, so each byte outside ASCII letters and digits ends a word: "Sr. C++
// Developer" gives "sr", "c", "developer", and an accented letter splits its word in two. Runs of
// separators produce no empty words.
std::vector<std::string> _normalize_title_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      word += l;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Keeps order and duplicates. The blank-joined key is unambiguous because words from
// _normalize_title_words never contain a blank.
std::vector<std::string> _meaningful_title_words(const std::vector<std::string>& words) {
  static LruCache<std::string, std::vector<std::string>> memo(MEANINGFUL_WORDS_MEMO_SIZE);
  std::string key = join(words, " ");
  if (auto memoised = memo.get(key)) return *memoised;
  std::vector<std::string> meaningful;
  for (const std::string& word : words) {
    if (std::find(std::begin(STOP_WORDS), std::end(STOP_WORDS), word) == std::end(STOP_WORDS)) {
      meaningful.push_back(word);
    }
  }
  memo.put(key, meaningful);
  return meaningful;
}

bool is_target_role_title(std::string_view title) {
  auto state = current_state();
  std::string trimmed = trim_unicode(title);
  if (trimmed.empty() || state->roles.empty()) return false;
  std::vector<std::string> words = _normalize_title_words(trimmed);
  if (words.empty()) return false;
  std::vector<std::string> meaningful = _meaningful_title_words(words);
  if (meaningful.empty()) return false;
  std::set<std::string> meaningful_set(meaningful.begin(), meaningful.end());
  for (const TargetRole& role : state->roles) {
    if (words == role.words || contains_run(words, role.words)) return true;
    // The second chance ignores order and extra words: the role "head of engineering" needs only
    // "head" and "engineering", so "Engineering Team Head" matches.
    if (std::all_of(role.meaningful.begin(), role.meaningful.end(),
                    [&](const std::string& word) { return meaningful_set.count(word) > 0; })) {
      return true;
    }
  }
  return false;
}

bool is_target_role(const Job& job) { return is_target_role_title(job.title); }

std::pair<bool, std::optional<std::string>> job_type_matches_candidate(const Job& job) {
  auto state = current_state();
  const ordered_json& constraints = member(state->config.CANDIDATE_PROFILE, "hard_constraints");
  std::string preference = lower_trimmed(constraints, "job_type", "any");
  if (preference != "full-time" && preference != "part-time") return {true, std::nullopt};
  if (!job.job_type || job.job_type->empty()) {
    // An unstated job type is enough for a full-time preference, but part-time has to be confirmed
    // by the job.
    if (preference == "part-time") return {false, REASON_PART_TIME_UNCONFIRMED};
    return {true, std::nullopt};
  }
  const std::string& type = *job.job_type;
  if (preference == "full-time") {
    if (type == "part-time") return {false, REASON_IS_PART_TIME};
    if (type == "other") return {false, REASON_IS_OTHER_TYPE};
  } else {
    if (type == "full-time") return {false, REASON_IS_FULL_TIME};
    if (type == "other") return {false, REASON_IS_OTHER_TYPE};
  }
  return {true, std::nullopt};
}

std::string classify_workplace(const Job& job) {
  const std::string& type = job.workplace_type;
  if (type == "hybrid" || type == "onsite" || type == "remote") return type;
  return "unknown";
}

FilterResult passes_hard_filters(const Job& job) {
  auto fail = [](std::string reason) { return FilterResult{false, {std::move(reason)}}; };
  auto state = current_state();
  // This reference points into state, so the local shared pointer must outlive its use even if
  // another profile is configured meanwhile.
  const ordered_json& profile = state->config.CANDIDATE_PROFILE;
  const ordered_json& constraints = member(profile, "hard_constraints");

  if (!is_target_role(job)) return fail(REASON_NOT_TARGET_ROLE);
  if (auto [passes, reason] = job_type_matches_candidate(job); !passes) return fail(reason.value_or(""));

  std::string preference = lower_trimmed(constraints, "workplace_type", "");
  if (preference != "hybrid" && preference != "onsite" && preference != "remote") {
    return fail(REASON_INVALID_WORKPLACE_PREFERENCE);
  }
  std::string arrangement = classify_workplace(job);
  bool has_location = job.location && !is_blank(*job.location);
  if (arrangement == "unknown") {
    if (!has_location) return fail(REASON_ARRANGEMENT_UNCONFIRMED);
    // An unknown arrangement with a location goes on to the local area check for hybrid and onsite
    // preferences. For remote, a location proves nothing about the arrangement, so the job fails
    // here.
    if (preference == "remote") return fail(REASON_REMOTE_UNCONFIRMED);
  } else if (arrangement != preference) {
    return fail("Job is " + arrangement + ", not " + preference);
  }

  // A job without a stated maximum passes, as does one exactly at the minimum: with a minimum of
  // 100000, 99999 fails and 100000 does not. The travel limit below is inclusive in the same way.
  if (job.salary_max && *job.salary_max < state->config.MINIMUM_BASE_SALARY) {
    return fail("Maximum base salary is below $" + with_thousands(state->config.MINIMUM_BASE_SALARY));
  }
  if (job.travel_percent && *job.travel_percent > state->config.MAXIMUM_TRAVEL_PERCENT) {
    return fail("Travel requirement is " + std::to_string(*job.travel_percent) + "%");
  }

  std::string location = job.location.value_or("");
  if (preference == "remote") {
    if (!location_matches_candidate(location)) {
      return fail("Location is not compatible with the candidate's country (" +
                  text_or_number_member(member(profile, "candidate_location"), "country") + ")");
    }
  } else if (!local_location_matches_candidate(location)) {
    std::string label = preference;
    // The preference is one of three lower-case words by now, so the first character exists and
    // the ASCII shift is valid: "onsite" becomes "Onsite".
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    return fail(label + " job is not in the candidate's local area");
  }
  return {};
}

// The first matching test wins, so order matters for a reason that contains several phrases: one
// naming both "part-time" and "country" counts as job type. The text is case-folded first, hence
// the lower-case phrases; "Job is remote, not hybrid" is recognised by its beginning.
std::string normalize_hard_filter_reason(std::string_view reason) {
  std::string text = trim_unicode(casefold(reason));
  auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  if (has("target role")) return CATEGORY_ROLE;
  if (has("employment type") || has("part-time") || has("full-time") || has("another employment type")) {
    return CATEGORY_JOB_TYPE;
  }
  if (has("work arrangement") || text.starts_with("job is remote") || text.starts_with("job is hybrid") ||
      text.starts_with("job is onsite")) {
    return CATEGORY_WORK_ARRANGEMENT;
  }
  if (has("salary") || has("base salary")) return CATEGORY_SALARY;
  if (has("travel requirement")) return CATEGORY_TRAVEL;
  if (has("country") || has("local area") || has("geography")) return CATEGORY_LOCATION;
  return CATEGORY_OTHER;
}

// A std::string converts implicitly to both a string view and a JSON value, so this exact overload
// keeps such calls from being ambiguous.
std::string normalize_hard_filter_reason(const std::string& reason) {
  return normalize_hard_filter_reason(std::string_view(reason));
}

std::string normalize_hard_filter_reason(const char* reason) {
  // A string view must not be built from a null pointer, so null is answered before the
  // conversion.
  if (!reason) return CATEGORY_OTHER;
  return normalize_hard_filter_reason(std::string_view(reason));
}

std::string normalize_hard_filter_reason(const ordered_json& reason) {
  // The type test has to come first, since get_ref throws when the JSON value is not a string.
  if (!reason.is_string()) return CATEGORY_OTHER;
  return normalize_hard_filter_reason(std::string_view(reason.get_ref<const std::string&>()));
}

bool is_excluded_company(std::string_view company_id, const std::set<std::string>* excluded_ids) {
  return is_company_excluded(company_id, excluded_ids);
}

}  // namespace bw
