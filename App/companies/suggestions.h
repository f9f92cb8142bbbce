// Companies the user keeps passing on, suggested for exclusion: pass events
// counted per company, pending suggestions with current decision figures,
// and dismissals.
#pragma once

#include <string>
#include <vector>

#include "foundation/json_text.h"

namespace bw {

inline constexpr int DEFAULT_COMPANY_SUGGESTION_THRESHOLD = 5;
inline constexpr int MIN_COMPANY_SUGGESTION_THRESHOLD = 2;

struct CompanySuggestion {
  std::string company_id;
  std::string company;
  int pass_count = 0;      // the company's jobs now decided PASS
  int decision_count = 0;  // the company's jobs with any decision
};

// preferences.company_suggestion_threshold of the profile: missing or not a
// number 5, below 2 counts as 2.
int load_company_suggestion_threshold();
// The same read from a profile already loaded.
int company_suggestion_threshold(const ordered_json& profile);

// Counts one pass event for the company (a blank id counts nothing). The
// counter never goes down, whatever later happens to the decision.
void record_company_pass(const std::string& company_id);

// Companies due for a suggestion, by pass events descending then id: not
// excluded, still in the catalog with a name, and at least the threshold past
// the count at their last dismissal. Throws what load_companies throws.
std::vector<CompanySuggestion> load_company_suggestions();
std::vector<CompanySuggestion> load_company_suggestions(const ordered_json& profile);

// Hides the company's suggestion until the threshold is reached again from
// its current count; nothing happens for a company without pass events.
void dismiss_company_suggestion(const std::string& company_id);

}  // namespace bw
