// The job record and the decision vocabulary: the shapes every subsystem that
// handles jobs shares, without needing the database itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One row of `evaluations`. The JSON list columns hold the stored text as it
// is (one-line arrays when this code wrote them); readers parse leniently.
struct Evaluation {
  std::optional<std::int64_t> id;  // assigned when stored
  std::int64_t job_id = 0;
  EvaluationState state = EvaluationState::ACTIVE;
  std::optional<int> score;
  std::optional<std::string> hard_filter_reason;
  std::optional<std::string> ai_recommendation;
  std::optional<std::string> ai_hard_constraint_violations;
  std::optional<std::string> ai_fit_reasons;
  std::optional<std::string> ai_concerns;
  std::optional<std::string> ai_unknowns;
  std::optional<std::string> user_decision;
  std::optional<UtcTime> decided_at;
  std::optional<int> user_rating;
  std::optional<std::string> user_feedback;

  bool operator==(const Evaluation&) const = default;
};

// What the AI evaluator concluded about one job.
struct EvaluationResult {
  int score = 0;
  std::string recommendation;  // "STRONG FIT", "REVIEW" or "FAIL"
  std::vector<std::string> hard_constraint_violations;
  std::vector<std::string> fit_reasons;
  std::vector<std::string> concerns;
  std::vector<std::string> unknowns;

  bool operator==(const EvaluationResult&) const = default;
};

// The singleton row of `search_state`.
struct SearchState {
  std::int64_t id = 1;
  std::optional<UtcTime> last_completed_at;
  std::optional<UtcTime> previous_completed_at;

  bool operator==(const SearchState&) const = default;
};

// Statuses of `processed_listings`.
inline constexpr const char* LISTING_PASSED = "passed";
inline constexpr const char* LISTING_QUARANTINED = "quarantined";
inline constexpr const char* LISTING_FILTERED = "filtered";

// Nothing for a text that is not a state value.
inline std::optional<EvaluationState> parse_evaluation_state(std::string_view value) {
  if (value == "active") return EvaluationState::ACTIVE;
  if (value == "quarantine") return EvaluationState::QUARANTINE;
  return std::nullopt;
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

// (previous stored decision, requested decision) -> stored decision.
inline const std::map<std::pair<std::string, std::string>, std::string, std::less<>> DECISION_TRANSITIONS{
    {{DECISION_APPLY, DECISION_PASS}, DECISION_APPLY_PASS},
    {{DECISION_APPLY_PASS, DECISION_PASS}, DECISION_APPLY_PASS},
};

// The stored decision for a request, given the previous stored one (if any).
// APPLY then PASS is remembered as APPLY_PASS. CLEAR is the caller's.
inline std::string resolve_user_decision(const std::optional<std::string>& previous, std::string_view requested) {
  if (previous) {
    const auto found = DECISION_TRANSITIONS.find(std::pair<std::string, std::string>(*previous, requested));
    if (found != DECISION_TRANSITIONS.end()) return found->second;
  }
  return std::string(requested);
}

}  // namespace bw
