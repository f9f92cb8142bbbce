/*
 * Changes a job's decision in one write transaction, then runs the side effects outside it.
 * Recording and undoing share that shape: load, check, write, commit, then side effects, with
 * finish_decision last to discard learned preferences and raise the first failure kept on the way.
 * A caller that gets a failure from a side effect must therefore expect the decision to be stored
 * already. The new-jobs functions at the end only read, and judge a job against the times of the
 * last two searches.
 */
#include "storage/decisions.h"

#include <exception>
#include <mutex>

#include "ai/evaluator.h"
#include "ai/learned_preferences.h"
#include "companies/suggestions.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "storage/applications.h"
#include "storage/persistence.h"

namespace bw {

namespace {

std::mutex hook_mutex;
std::function<void(UnitOfWork&, std::int64_t)> race_hook;

// Turns a request into the value to store. A clear gives none, which is stored as NULL; any other
// request is resolved together with the previous decision, so the stored text can differ from the
// requested one.
std::optional<std::string> new_decision(const std::optional<std::string>& previous, const std::string& requested) {
  if (requested == ACTION_CLEAR) return std::nullopt;
  return resolve_user_decision(previous, requested);
}

// The time is stamped on a clear too, so decided_at alone does not show that a decision stands;
// user_decision does.
void write_decision(UnitOfWork& uow, std::int64_t evaluation_id, const std::optional<std::string>& decision,
                    UtcTime now) {
  SQLite::Statement& update = uow.statement("UPDATE evaluations SET user_decision = ?, decided_at = ? WHERE id = ?");
  bind_optional(update, 1, decision);
  update.bind(2, to_db_datetime(now));
  update.bind(3, static_cast<int64_t>(evaluation_id));
  update.exec();
}

// Reads the evaluation and writes the decision; returns (previous, stored).
std::pair<std::optional<std::string>, std::optional<std::string>> apply_decision(UnitOfWork& uow, std::int64_t job_id,
                                                                                 const std::string& requested,
                                                                                 UtcTime now, bool allow_hook) {
  const auto evaluation = load_evaluation(uow, job_id);
  const std::optional<std::string> previous = evaluation ? evaluation->user_decision : std::nullopt;
  const auto stored = new_decision(previous, requested);
  if (evaluation) {
    write_decision(uow, *evaluation->id, stored, now);
    return {previous, stored};
  }
  // Without a row there is nothing to clear, and a clear must not create one. A row whose decision
  // is already NULL took the branch above and is cleared again without an error.
  if (requested == ACTION_CLEAR) throw UserError("No decision to clear");
  if (allow_hook) {
    // The hook is copied under the lock and called after its release, so it may itself set another
    // hook without a deadlock.
    std::function<void(UnitOfWork&, std::int64_t)> hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = race_hook;
    }
    if (hook) hook(uow, job_id);
  }
  // The row starts active and unscored, since it is there to hold the decision. If another writer
  // has added the job's row, the unique job_id refuses this one and record_job_decision catches
  // the error.
  SQLite::Statement& insert = uow.statement(
      "INSERT INTO evaluations (job_id, state, score, user_decision, decided_at) VALUES (?, 'active', NULL, ?, ?)");
  insert.bind(1, static_cast<int64_t>(job_id));
  bind_optional(insert, 2, stored);
  insert.bind(3, to_db_datetime(now));
  insert.exec();
  return {previous, stored};
}

// A changed decision makes the learned preferences stale; the first failure
// of the side effects is raised once they have all run.
DecisionOutcome finish_decision(DecisionOutcome outcome, std::exception_ptr failure) {
  // A first decision has no previous value and so leaves the preferences alone, as does one that
  // resolves to the value already stored; a clear of a stored decision counts as a change.
  if (outcome.previous && outcome.previous != outcome.stored) {
    try {
      invalidate_learned_preferences();
      outcome.preferences_invalidated = true;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace

void set_decision_race_hook_for_tests(std::function<void(UnitOfWork&, std::int64_t)> hook) {
  std::lock_guard lock(hook_mutex);
  race_hook = std::move(hook);
}

DecisionOutcome record_job_decision(std::int64_t job_id, const std::string& requested, UtcTime now) {
  if (!USER_SELECTABLE_DECISIONS.contains(requested) && requested != ACTION_CLEAR) {
    throw UserError("Invalid decision");
  }
  DecisionOutcome outcome;
  std::string company_id;
  std::optional<Job> decided_job;
  {
    // The write lock first: what is read cannot change before the write.
    UnitOfWork uow(UnitOfWork::Mode::WRITE);
    const auto job = load_job(uow, job_id);
    if (!job) throw UserError("Job not found", ErrorKind::not_found);
    company_id = job->company_id;
    decided_job = job;
    try {
      std::tie(outcome.previous, outcome.stored) = apply_decision(uow, job_id, requested, now, true);
      uow.commit();
    } catch (const SQLite::Exception& error) {
      if (!is_unique_conflict(error, "evaluations.job_id")) throw;
      // Another writer created this job's evaluation meanwhile: decide on its row.
      uow.rollback();
      // After the rollback the unit works in a new transaction, so this look-up can see the other
      // writer's row. If there is none, the original error goes on to the caller.
      if (!load_evaluation(uow, job_id)) throw;
      std::tie(outcome.previous, outcome.stored) = apply_decision(uow, job_id, requested, now, false);
      uow.commit();
    }
  }

  // Side effects only after the commit; a failure leaves the decision recorded.
  std::exception_ptr failure;
  // A pass is counted only on the step into a negative decision: going from none to a negative one
  // counts, going from one negative decision to another does not.
  if (outcome.stored && NEGATIVE_DECISIONS.contains(*outcome.stored) &&
      !(outcome.previous && NEGATIVE_DECISIONS.contains(*outcome.previous)) && !company_id.empty()) {
    try {
      record_company_pass(company_id);
      outcome.company_pass = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The application outlives the job database, so it is written to its own file.
  if (outcome.stored == DECISION_APPLY) {
    try {
      ApplicationStore().record_apply(*decided_job, now);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  return finish_decision(outcome, failure);
}

DecisionOutcome restore_job_decision(std::int64_t job_id, const std::optional<std::string>& restored,
                                     const std::optional<std::string>& taking_back, UtcTime now) {
  const auto stored_value = [](const std::optional<std::string>& value) {
    return !value || USER_SELECTABLE_DECISIONS.contains(*value) || *value == DECISION_APPLY_PASS;
  };
  if (!stored_value(restored) || !stored_value(taking_back)) throw UserError("Invalid decision");
  DecisionOutcome outcome;
  std::optional<Job> job;
  {
    UnitOfWork uow(UnitOfWork::Mode::WRITE);
    job = load_job(uow, job_id);
    if (!job) throw UserError("Job not found", ErrorKind::not_found);
    const auto evaluation = load_evaluation(uow, job_id);
    outcome.previous = evaluation ? evaluation->user_decision : std::nullopt;
    // Only the decision the undo was offered for is taken back: anything
    // recorded since (on another tab, say) wins.
    if (outcome.previous != taking_back || (!evaluation && restored)) {
      throw UserError("This job's decision changed since, so nothing was undone.", ErrorKind::conflict);
    }
    if (evaluation) write_decision(uow, *evaluation->id, restored, now);
    uow.commit();
    outcome.stored = evaluation ? restored : std::nullopt;
  }
  std::exception_ptr failure;
  try {
    // An undone Apply takes its application back with it while the user has
    // added nothing to it; an Apply put back brings it back.
    const ApplicationStore applications;
    if (outcome.stored == DECISION_APPLY) {
      applications.record_apply(*job, now);
    } else if (outcome.previous == DECISION_APPLY) {
      applications.remove_if_untouched(job->source, job->source_job_id);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  return finish_decision(outcome, failure);
}

// The order of the checks picks the message: a job that is both decided and active is reported as
// decided. A throw rolls the unit back; otherwise it commits when the function returns.
void activate_job(std::int64_t job_id) {
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    if (!load_job(uow, job_id)) throw UserError("Job not found", ErrorKind::not_found);
    auto evaluation = load_evaluation(uow, job_id);
    if (!evaluation) throw UserError("Job is not quarantined");
    if (evaluation->user_decision) throw UserError("Job has already been decided");
    if (evaluation->state == EvaluationState::ACTIVE) throw UserError("Job is already active");
    mark_active_for_evaluation(uow, *evaluation);
  });
}

std::optional<NewJobsWindow> new_jobs_window(const LastSearch& last) {
  if (!last.completed_at || !last.previous_completed_at) return std::nullopt;
  return NewJobsWindow{*last.previous_completed_at, *last.completed_at};
}

std::optional<NewJobsWindow> load_new_jobs_window(UnitOfWork& uow) { return new_jobs_window(read_last_search(uow)); }

// With searches completed at 10:00 and 12:00, a job found at exactly 10:00 belongs to the earlier
// window and one found at exactly 12:00 to this one, so no job is in two consecutive windows.
bool in_new_jobs_window(const std::optional<NewJobsWindow>& window, const std::optional<UtcTime>& discovered_at) {
  return window && discovered_at && *discovered_at > window->start && *discovered_at <= window->end;
}

bool is_new_job(const std::optional<NewJobsWindow>& window, const Job& job,
                const std::optional<Evaluation>& evaluation) {
  // Quarantining in persistence.cpp clears the score, so a held job drops out here without a check
  // of its state.
  if (!in_new_jobs_window(window, job.discovered_at) || !evaluation || !evaluation->score) return false;
  const std::string recommendation = evaluation->ai_recommendation.value_or("");
  if (recommendation != AI_RECOMMENDATION_STRONG_FIT && recommendation != AI_RECOMMENDATION_REVIEW) return false;
  return !(evaluation->user_decision && CLOSED_DECISIONS.contains(*evaluation->user_decision));
}

}  // namespace bw
