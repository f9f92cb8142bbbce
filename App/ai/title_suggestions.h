// Job titles to suggest from the user's resume: a deterministic extractor
// that reads the resume's structure (target-role fields, dated employment
// entries, lines next to dates), and an AI variant that asks the active
// provider and cleans its answer with the same title rules. Nothing here is
// saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_text.h"

namespace bw {

inline constexpr int DEFAULT_TITLE_SUGGESTION_LIMIT = 10;
inline constexpr int MAX_AI_TITLE_SUGGESTIONS = 10;

struct TitleCandidate {
  std::string title;
  double score = 0.0;
  std::vector<std::string> reasons;  // sorted
};

// Every candidate of the resume, ranked, with shorter titles hidden by a
// longer kept one that begins with them.
std::vector<TitleCandidate> extract_title_candidates(std::string_view resume_text);

// The best titles first, at most limit; empty for empty text or limit <= 0.
std::vector<std::string> suggest_job_titles(std::string_view resume_text, int limit = DEFAULT_TITLE_SUGGESTION_LIMIT);

// Nothing when no AI provider is configured (the caller falls back to the
// extractor); an empty list for empty text or limit <= 0. Throws the AI
// call's errors and UserError "AI returned invalid job-title suggestions.".
std::optional<std::vector<std::string>> suggest_job_titles_with_ai(std::string_view resume_text,
                                                                   const std::vector<std::string>& current_titles,
                                                                   int limit = DEFAULT_TITLE_SUGGESTION_LIMIT);

// The building blocks, exposed for tests.
std::string title_matching_key(std::string_view title);
// The title without edge punctuation, or "" when it cannot be a job title.
std::string clean_title(std::string_view text);
std::vector<std::string> split_role_list(std::string_view text);
std::string title_suggestion_prompt(int limit, const std::vector<std::string>& current_titles,
                                    std::string_view resume_text);
ordered_json title_suggestion_schema(int limit);

}  // namespace bw
