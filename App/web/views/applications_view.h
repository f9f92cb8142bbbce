// The applications page's template data, the job page's part about an
// application, and the two CSV downloads, tested without HTTP.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/applications.h"
#include "storage/decided_jobs.h"
#include "web/templates.h"

namespace bw::web {

// "24 applied · 6 interviewing · 1 offer · 9 rejected": how many applications
// reached each stage (every one was applied for); stages none reached are
// left out. "No applications yet." when there are none.
std::string application_funnel_text(const std::vector<Application>& applications);

// "today", "yesterday", "12 days ago" (and "in 3 days" for a later date).
std::string days_ago_text(int days);

// Whether the application's title, company, location or notes contain every
// word of the query, ignoring case.
bool application_matches(const Application& application, const std::string& query);

// The move that the page offers to take back.
struct DoneMove {
  std::int64_t application_id = 0;
  std::int64_t change_id = 0;
};

struct ApplicationsPageInput {
  ApplicationList list;
  std::string query;
  std::string stage_filter;  // "" for every stage
  CalendarDate today;
  // Application id to the job's current row, where the job database still holds it.
  std::map<std::int64_t, std::int64_t> job_ids;
  std::vector<std::string> set_aside_names;
  std::optional<DoneMove> done;
  std::optional<std::string> error;
};

mustache::data applications_page_view(const ApplicationsPageInput& input);

// The application's stage and history as the job page shows them.
mustache::data application_summary_view(const Application& application, CalendarDate today);

// Every application with its stages and notes; every decided job with its
// decision, score and recommendation.
std::string applications_csv(const std::vector<Application>& applications);
std::string decided_jobs_csv(const std::vector<DecidedJob>& jobs);

}  // namespace bw::web
