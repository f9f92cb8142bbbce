// The dashboard's template data from what the page loaded: the headline
// counts, the list tabs and columns, one page of rows with its pager, the
// company suggestions and the notices.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "companies/suggestions.h"
#include "storage/dashboard_query.h"
#include "storage/decisions.h"
#include "web/templates.h"

namespace bw::web {

struct DashboardViewInput {
  DashboardState state;  // the page number already corrected to the list
  DashboardCounts counts;
  DashboardPage page;
  std::optional<NewJobsWindow> window;
  std::optional<std::string> last_completed_at;  // ISO time of the latest search
  std::vector<CompanySuggestion> suggestions;
  std::optional<std::string> on_hold_reason;  // the held list narrowed to this category
  bool ai_configured = false;
  bool search_running = false;
  // Until a search may run, the header's main button finishes the set-up.
  bool setup_ready = true;
  int setup_steps_done = 4;  // of SetupProgress::STEPS
};

mustache::data dashboard_view(const DashboardViewInput& input);

}  // namespace bw::web
