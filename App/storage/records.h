// The job record and the decision vocabulary: the shapes every subsystem that
// handles jobs shares, without needing the database itself.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/time_util.h"

namespace bw {

// One posting as normalised from a provider; one row of `jobs`.
struct Job {
  std::optional<std::int64_t> id;  // assigned when stored
  std::string source;
  std::string source_job_id;
  std::optional<std::string> source_listing_id;
  std::string title;
  std::string company;
  std::string company_id;
  std::string url;
  std::optional<std::string> location;
  std::optional<std::string> salary;
  std::optional<std::int64_t> salary_min;
  std::optional<std::int64_t> salary_max;
  std::optional<int> travel_percent;
  std::string workplace_type = "unknown";
  std::optional<std::string> job_type;
  bool archived = false;
  std::optional<std::string> description;
  std::optional<UtcTime> discovered_at;

  bool operator==(const Job&) const = default;
};

enum class EvaluationState { ACTIVE, QUARANTINE };

inline std::string_view evaluation_state_value(EvaluationState state) {
  return state == EvaluationState::ACTIVE ? "active" : "quarantine";
}

inline constexpr const char* DECISION_APPLY = "APPLY";
inline constexpr const char* DECISION_SAVE = "SAVE";
inline constexpr const char* DECISION_PASS = "PASS";
inline constexpr const char* DECISION_APPLY_PASS = "APPLY_PASS";
inline constexpr const char* ACTION_CLEAR = "CLEAR";

inline const std::set<std::string, std::less<>> USER_SELECTABLE_DECISIONS{DECISION_APPLY, DECISION_SAVE, DECISION_PASS};
inline const std::set<std::string, std::less<>> POSITIVE_DECISIONS{DECISION_APPLY, DECISION_APPLY_PASS};
inline const std::set<std::string, std::less<>> WEAK_POSITIVE_DECISIONS{DECISION_SAVE};
inline const std::set<std::string, std::less<>> NEGATIVE_DECISIONS{DECISION_PASS};
inline const std::set<std::string, std::less<>> CLOSED_DECISIONS{DECISION_PASS, DECISION_APPLY_PASS};
inline const std::set<std::string, std::less<>> UI_APPLY_DECISIONS{DECISION_APPLY};
inline const std::set<std::string, std::less<>> UI_SAVE_DECISIONS{DECISION_SAVE};
inline const std::set<std::string, std::less<>> UI_PASS_DECISIONS{DECISION_PASS, DECISION_APPLY_PASS};

// The stored decision for a request, given the previous stored one (if any).
// APPLY then PASS is remembered as APPLY_PASS. CLEAR is the caller's.
inline std::string resolve_user_decision(const std::optional<std::string>& previous, std::string_view requested) {
  if (requested == DECISION_PASS && previous && (*previous == DECISION_APPLY || *previous == DECISION_APPLY_PASS)) {
    return DECISION_APPLY_PASS;
  }
  return std::string(requested);
}

}  // namespace bw
