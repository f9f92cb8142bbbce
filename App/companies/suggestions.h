// Companies the user keeps passing on, suggested for exclusion: pass events
// counted per company, pending suggestions with current decision figures,
// and dismissals.
#pragma once

#include <string>
#include <vector>

namespace bw {

struct CompanySuggestion {
  std::string company_id;
  std::string company;
  int pass_count = 0;      // the company's jobs now decided PASS
  int decision_count = 0;  // the company's jobs with any decision
};

int load_company_suggestion_threshold();
void record_company_pass(const std::string& company_id);
std::vector<CompanySuggestion> load_company_suggestions();
void dismiss_company_suggestion(const std::string& company_id);

}  // namespace bw
