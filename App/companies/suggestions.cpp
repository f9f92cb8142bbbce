// Placeholder until company suggestions land: nothing is suggested.
#include "companies/suggestions.h"

namespace bw {

int load_company_suggestion_threshold() { return 5; }
void record_company_pass(const std::string&) {}
std::vector<CompanySuggestion> load_company_suggestions() { return {}; }
void dismiss_company_suggestion(const std::string&) {}

}  // namespace bw
