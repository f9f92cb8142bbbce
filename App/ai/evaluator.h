// Scores one job against the candidate: one prompt from the profile, the
// learned preferences, the previous score, the resume and the job, sent with
// a JSON Schema through generate_json; the score becomes a recommendation.
#pragma once

#include <optional>
#include <string>

#include "ai/ai_provider.h"
#include "foundation/json_text.h"
#include "storage/records.h"

namespace bw {

inline constexpr const char* AI_RECOMMENDATION_STRONG_FIT = "STRONG FIT";
inline constexpr const char* AI_RECOMMENDATION_REVIEW = "REVIEW";
inline constexpr const char* AI_RECOMMENDATION_FAIL = "FAIL";

inline constexpr double DEFAULT_STRONG_FIT_THRESHOLD = 85;
inline constexpr double DEFAULT_REVIEW_THRESHOLD = 70;

// The answer's shape, members in the order the model should fill them.
const ordered_json& job_evaluation_schema();

// The whole prompt for the job.
std::string build_job_evaluation_prompt(const Job& job, const ordered_json& profile,
                                        const ordered_json& learned_preferences, std::optional<int> prior_score,
                                        const std::string& resume_text);

// The recommendation for a score under the profile's thresholds.
std::string recommendation_for_score(int score, const ordered_json& profile);

// The resume text, read again only when the text file's modification time
// changed since the last read in this process.
std::string cached_resume_text();
void reset_resume_cache_for_tests();

// Raises on any failure of the call or of the answer; stores nothing.
EvaluationResult evaluate_job(const Job& job, const std::optional<ordered_json>& learned_preferences,
                              std::optional<int> prior_score);
// The same with another structured call in place of generate_json.
EvaluationResult evaluate_job(const Job& job, const std::optional<ordered_json>& learned_preferences,
                              std::optional<int> prior_score, const JsonGenerator& generate);

// Python-style text of a JSON value for messages: None, True, 'text', 100.0.
std::string python_repr(const ordered_json& value);

}  // namespace bw
