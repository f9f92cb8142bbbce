// The job page's changes: recording a decision (with the company pass and
// the discarding of learned preferences it may cause) and releasing a held
// job for evaluation. Refusals are UserErrors carrying the page's message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "storage/database.h"
#include "storage/last_search.h"
#include "storage/records.h"

namespace bw {

struct DecisionOutcome {
  std::optional<std::string> previous;  // stored decision before
  std::optional<std::string> stored;    // stored decision after (none when cleared)
  bool company_pass = false;            // a pass was counted for the company
  bool preferences_invalidated = false;
};

// requested: "APPLY", "SAVE", "PASS" or "CLEAR". An Apply also records the
// job's application (once; see storage/applications.h), which a clear keeps. Throws UserError "Invalid
// decision" (400), "Job not found" (404) or "No decision to clear" (400).
DecisionOutcome record_job_decision(std::int64_t job_id, const std::string& requested, UtcTime now);

// An undo: puts `restored` (a stored decision, or none) back in place of
// `taking_back`, the decision the job holds now. Throws UserError "Invalid
// decision" (400), "Job not found" (404) or, when the job's decision is no
// longer `taking_back`, a conflict (409) that changes nothing. A restore is
// a change like any other for the learned preferences; it counts no company
// pass, since a restored Pass was counted when it was first recorded.
DecisionOutcome restore_job_decision(std::int64_t job_id, const std::optional<std::string>& restored,
                                     const std::optional<std::string>& taking_back, UtcTime now);

// Throws UserError "Job not found" (404), "Job is not quarantined", "Job has
// already been decided" or "Job is already active" (all 400).
void activate_job(std::int64_t job_id);

// Tests only: runs inside the decision's transaction after the evaluation was
// read and before a new one is inserted, to stage another writer's row.
void set_decision_race_hook_for_tests(std::function<void(UnitOfWork&, std::int64_t job_id)> hook);

// When the latest search found new jobs: after start (exclusive) up to end (inclusive).
struct NewJobsWindow {
  UtcTime start;
  UtcTime end;
};
// Nothing when either time is missing or the row cannot be read.
std::optional<NewJobsWindow> new_jobs_window(const LastSearch& last);
std::optional<NewJobsWindow> load_new_jobs_window(UnitOfWork& uow);
bool in_new_jobs_window(const std::optional<NewJobsWindow>& window, const std::optional<UtcTime>& discovered_at);
// The job page's "new" flag: in the window, scored, a good or possible match, still open.
bool is_new_job(const std::optional<NewJobsWindow>& window, const Job& job,
                const std::optional<Evaluation>& evaluation);

}  // namespace bw
