// The hard filters: the user's hard constraints taken from the profile, the
// pass-or-fail decision for one job with a single reason sentence for the
// first failed rule, and the on-hold category of such a sentence.
//
// One configuration per process. It is taken from CANDIDATE_PROFILE() at the
// first use unless configure_filter_profile() set it before; callers that
// filter with a freshly loaded profile reconfigure first.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json_text.h"
#include "storage/records.h"

namespace bw {

struct FilterResult {
  bool passed = true;
  std::vector<std::string> reasons;  // empty when passed, exactly one when failed

  bool operator==(const FilterResult&) const = default;
};

inline constexpr const char* REASON_NOT_TARGET_ROLE = "Role is not one of the candidate's target roles";
inline constexpr const char* REASON_PART_TIME_UNCONFIRMED = "Job's employment type could not be confirmed as part-time";
inline constexpr const char* REASON_IS_PART_TIME = "Job is explicitly identified as part-time";
inline constexpr const char* REASON_IS_FULL_TIME = "Job is explicitly identified as full-time";
inline constexpr const char* REASON_IS_OTHER_TYPE = "Job is explicitly identified as another employment type";
inline constexpr const char* REASON_INVALID_WORKPLACE_PREFERENCE = "Invalid workplace preference";
inline constexpr const char* REASON_ARRANGEMENT_UNCONFIRMED = "Job's work arrangement could not be confirmed";
inline constexpr const char* REASON_REMOTE_UNCONFIRMED = "Job's work arrangement could not be confirmed as remote";

// On-hold categories.
inline constexpr const char* CATEGORY_ROLE = "Role";
inline constexpr const char* CATEGORY_JOB_TYPE = "Job type";
inline constexpr const char* CATEGORY_WORK_ARRANGEMENT = "Work arrangement";
inline constexpr const char* CATEGORY_SALARY = "Salary";
inline constexpr const char* CATEGORY_TRAVEL = "Travel";
inline constexpr const char* CATEGORY_LOCATION = "Location";
inline constexpr const char* CATEGORY_OTHER = "Other";

// Sets the configuration from a merged profile. Throws UserError when
// hard_constraints.minimum_base_salary or maximum_travel_percent is missing
// or not a whole number (the configuration is left as it was then).
void configure_filter_profile(const ordered_json& profile);

// A read-only view of the configuration, for the settings pages and tests.
struct HardFilterConfig {
  ordered_json CANDIDATE_PROFILE;
  std::int64_t MINIMUM_BASE_SALARY = 0;
  std::int64_t MAXIMUM_TRAVEL_PERCENT = 0;
  std::vector<std::string> ALLOWED_COUNTRIES;
  std::set<std::string> allowed_country_codes;
};
HardFilterConfig hard_filter_config();

bool is_target_role_title(std::string_view title);
bool is_target_role(const Job& job);

// (passes, reason when it fails)
std::pair<bool, std::optional<std::string>> job_type_matches_candidate(const Job& job);

// "remote", "hybrid", "onsite" or "unknown", from the structured type only.
std::string classify_workplace(const Job& job);

FilterResult passes_hard_filters(const Job& job);

// The on-hold category of a reason sentence; a value that is not text is
// "Other".
std::string normalize_hard_filter_reason(std::string_view reason);
std::string normalize_hard_filter_reason(const std::string& reason);
std::string normalize_hard_filter_reason(const char* reason);
std::string normalize_hard_filter_reason(const ordered_json& reason);

// The catalog's exclusion answer, for the scanners.
bool is_excluded_company(std::string_view company_id, const std::set<std::string>* excluded_ids = nullptr);

// Title words: lower-cased runs of a-z and 0-9.
std::vector<std::string> _normalize_title_words(std::string_view text);
// Title words without stop words; memoised.
std::vector<std::string> _meaningful_title_words(const std::vector<std::string>& words);

}  // namespace bw
