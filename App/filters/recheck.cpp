/*
 * Installs the new profile, then judges each undecided job again inside a single write
 * transaction. The verdict and the presence of an evaluation together choose between releasing,
 * holding and leaving the job as it is.
 */
#include "filters/recheck.h"

#include <optional>
#include <vector>

#include "filters/filters.h"
#include "storage/database.h"
#include "storage/persistence.h"

namespace bw {

namespace {

// Jobs without an evaluation, and held or active ones without a decision.
constexpr const char* UNDECIDED_JOBS_WHERE =
    " FROM jobs WHERE NOT EXISTS (SELECT 1 FROM evaluations e WHERE e.job_id = jobs.id) OR EXISTS (SELECT 1 FROM "
    "evaluations e WHERE e.job_id = jobs.id AND e.state IN ('active', 'quarantine') AND e.user_decision IS NULL)";

// Reads the whole result into memory first, so recheck_one can change the evaluations this query
// selects by without disturbing a running statement.
std::vector<Job> undecided_jobs(UnitOfWork& uow) {
  std::vector<Job> jobs;
  SQLite::Statement query(uow.db(), std::string("SELECT ") + JOB_COLUMNS + UNDECIDED_JOBS_WHERE);
  while (query.executeStep()) jobs.push_back(read_job(query));
  return jobs;
}

void recheck_one(UnitOfWork& uow, const Job& job) {
  std::optional<Evaluation> evaluation = load_evaluation(uow, *job.id);
  const FilterResult result = passes_hard_filters(job);
  if (result.passed) {
    // A job without an evaluation already waits for one.
    if (!evaluation) return;
    mark_active_for_evaluation(uow, *evaluation);
    // A released job must not keep the reason it was held for.
    evaluation->hard_filter_reason.reset();
    store_evaluation(uow, *evaluation);
  } else if (!evaluation) {
    save_quarantine_evaluation(uow, job, result.reasons);
  } else {
    mark_quarantine(uow, *evaluation);
    evaluation->hard_filter_reason = json_list_text(result.reasons);
    store_evaluation(uow, *evaluation);
  }
}

}  // namespace

void recheck_jobs(const ordered_json& profile) {
  // This has to come first: passes_hard_filters is given only the job, not the profile.
  configure_filter_profile(profile);
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    for (const Job& job : undecided_jobs(uow)) recheck_one(uow, job);
  });
}

}  // namespace bw
