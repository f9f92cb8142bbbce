// Recording a decision, with the company pass and the retired learned
// preferences it may cause, and a creation race with another writer.
#include "foundation/errors.h"
#include "job_seed.h"
#include "storage/applications.h"
#include "storage/decisions.h"
#include "storage_fixture.h"

namespace bw {
namespace {

// Records and undoes decisions on seeded jobs and checks what is stored together with the side
// effects: the company's pass count, the learned preferences row and the application that goes
// with an Apply. The table-driven tests seed a job, put the preferences row back, call
// record_job_decision or restore_job_decision, and compare the returned DecisionOutcome with rows
// read back in a new unit of work. Cases of one test share a database, so serial_ has to differ
// for each seed. An undo takes its arguments from the outcome of the decision it reverses.
class DecisionWrites : public test::StorageTest {
 protected:
  // Counts up before the insert, so the first job of a test has serial 1. insert_seed derives the
  // posting id, the address and the company id from it.
  std::int64_t seed(const test::Seed& s) { return test::insert_seed(s, ++serial_); }
  std::optional<Evaluation> evaluation_of(std::int64_t id) {
    return with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, id); });
  }
  std::int64_t preference_rows() {
    return with_unit_of_work(
        [](UnitOfWork& uow) { return uow.db().execAndGet("SELECT COUNT(*) FROM learned_preferences").getInt64(); });
  }
  // An invalidation empties learned_preferences. Putting the row back lets the next count of 0 or
  // 1 speak for a single call.
  void restore_preferences() {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { ensure_database_state_rows(uow); });
  }

  int serial_ = 0;
};

// The table follows two rules. A company pass is counted only when the stored value becomes PASS
// from something else: SAVE to PASS counts, PASS to PASS and APPLY to APPLY_PASS do not.
// Preferences are dropped only when a decision was already stored and its value changes, so a
// first decision leaves them alone while clearing a SAVE drops them.
TEST_F(DecisionWrites, EveryDecisionTransitionWithItsSideEffects) {
  struct Case {
    // An empty optional is a different start from "-": the evaluation row exists but holds no
    // decision.
    std::optional<std::string> previous;  // "-" : no evaluation at all
    const char* requested;
    std::optional<std::string> stored;
    bool company_pass;
    bool invalidated;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"-", "APPLY", "APPLY", false, false},
      {"-", "SAVE", "SAVE", false, false},
      {"-", "PASS", "PASS", true, false},
      {none, "APPLY", "APPLY", false, false},
      {none, "PASS", "PASS", true, false},
      {"APPLY", "PASS", "APPLY_PASS", false, true},
      {"APPLY_PASS", "PASS", "APPLY_PASS", false, false},
      {"SAVE", "PASS", "PASS", true, true},
      {"PASS", "APPLY", "APPLY", false, true},
      {"PASS", "PASS", "PASS", false, false},
      {"APPLY", "CLEAR", none, false, true},
      {"SAVE", "CLEAR", none, false, true},
      {"PASS", "CLEAR", none, false, true},
      {"APPLY_PASS", "CLEAR", none, false, true},
      {none, "CLEAR", none, false, false},
      {"APPLY_PASS", "APPLY", "APPLY", false, true},
      {"SAVE", "SAVE", "SAVE", false, false},
  };
  // One fixed time for all cases. decided_at must equal it even where the stored value stays the
  // same (PASS to PASS) or is cleared.
  const UtcTime now = *parse_iso_datetime("2026-04-02T08:30:00Z");
  for (const auto& c : cases) {
    const std::string name = c.previous.value_or("none") + " -> " + c.requested;
    // An empty optional compares unequal to "-", so it counts as having an evaluation.
    const bool has_evaluation = c.previous != std::optional<std::string>("-");
    const std::int64_t id =
        seed({.title = name, .evaluated = has_evaluation, .decision = has_evaluation ? c.previous : std::nullopt});
    // Has to come before the decision: the case before may have removed the row, and then the
    // expected count of 1 would fail.
    restore_preferences();
    const DecisionOutcome outcome = record_job_decision(id, c.requested, now);
    const auto stored = evaluation_of(id);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->user_decision, c.stored) << name;
    EXPECT_EQ(stored->decided_at, now) << name;
    EXPECT_EQ(outcome.company_pass, c.company_pass) << name;
    // Each seed of this test has its own company id, so the sum covers this case's pass alone.
    // COALESCE turns the NULL sum of a company without passes into 0.
    const std::int64_t passes = with_unit_of_work([&](UnitOfWork& uow) {
      SQLite::Statement q(uow.db(),
                          "SELECT COALESCE(SUM(p.pass_count), 0) FROM company_passes p JOIN jobs j "
                          "ON j.company_id = p.company_id WHERE j.id = ?");
      q.bind(1, static_cast<int64_t>(id));
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    EXPECT_EQ(passes, c.company_pass ? 1 : 0) << name;
    EXPECT_EQ(outcome.preferences_invalidated, c.invalidated) << name;
    EXPECT_EQ(preference_rows(), c.invalidated ? 0 : 1) << name;
    // With no row to update, the decision creates one: active and without a score. Even CLEAR on
    // an existing undecided row keeps that row.
    if (!has_evaluation) {
      EXPECT_EQ(stored->state, EvaluationState::ACTIVE) << name;
      EXPECT_EQ(stored->score, std::nullopt) << name;
    }
  }
}

// Without the race this job would go from no evaluation to PASS and leave the preferences alone.
// Here the outcome has to be worked out from the SAVE that the other writer committed, which makes
// it SAVE to PASS with both side effects.
TEST_F(DecisionWrites, ACreationRaceDecidesOnTheOtherWritersRow) {
  const std::int64_t id = seed({.title = "raced", .evaluated = false});
  // The hook plays the other writer. Its commit makes the SAVE row permanent before
  // record_job_decision finishes its own work.
  set_decision_race_hook_for_tests([](UnitOfWork& uow, std::int64_t job_id) {
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO evaluations (job_id, state, user_decision) VALUES (?, 'active', 'SAVE')");
    insert.bind(1, static_cast<int64_t>(job_id));
    insert.exec();
    uow.commit();
  });
  const DecisionOutcome outcome = record_job_decision(id, "PASS", now_utc());
  // The hook outlives the call, so it is emptied here; otherwise later decisions would run the
  // insert again.
  set_decision_race_hook_for_tests({});
  EXPECT_EQ(outcome.previous, "SAVE");
  EXPECT_EQ(outcome.stored, "PASS");
  EXPECT_TRUE(outcome.company_pass);
  EXPECT_TRUE(outcome.preferences_invalidated);
  EXPECT_EQ(evaluation_of(id)->user_decision, "PASS");
}

// The undo names the value to put back instead of going through the transition rule. For APPLY
// then PASS the forward call stores APPLY_PASS, and the undo swaps that for APPLY. The preferences
// go only if the undo replaces a stored decision with another value: undoing SAVE then CLEAR
// starts from no decision, so they stay.
TEST_F(DecisionWrites, AnUndoPutsBackExactlyThePreviousDecision) {
  struct Case {
    std::optional<std::string> before;  // "-" : no evaluation at all
    const char* requested;
    bool invalidated;  // by the undo
  };
  const std::optional<std::string> none;
  // Each decision is recorded, then undone: the stored value is the one before,
  // also where the request alone could not reach it (Apply-then-Pass, or Pass
  // after Apply).
  const Case cases[] = {
      {"-", "PASS", true},          {none, "APPLY", true},         {"APPLY", "PASS", true},  {"PASS", "APPLY", true},
      {"APPLY_PASS", "SAVE", true}, {"APPLY_PASS", "PASS", false}, {"SAVE", "CLEAR", false}, {"SAVE", "SAVE", false},
  };
  const UtcTime later = *parse_iso_datetime("2026-04-02T09:00:00Z");
  for (const auto& c : cases) {
    const std::string name = c.before.value_or("none") + " -> " + c.requested + " -> undo";
    const bool has_evaluation = c.before != std::optional<std::string>("-");
    // For "-" the expected value is also no decision, but the evaluation row made by the forward
    // call remains, as the reads below depend on it.
    const std::optional<std::string> before = has_evaluation ? c.before : std::nullopt;
    const std::int64_t id = seed({.title = name, .evaluated = has_evaluation, .decision = before});
    const DecisionOutcome forward = record_job_decision(id, c.requested, now_utc());
    // Summed over all companies and growing from case to case, so the undo is compared with this
    // figure and not with a fixed number.
    const std::int64_t passes_after_forward = with_unit_of_work([](UnitOfWork& uow) {
      return uow.db().execAndGet("SELECT COALESCE(SUM(pass_count), 0) FROM company_passes").getInt64();
    });
    // The forward decision may have dropped the preferences. Restoring them between the two calls
    // makes the later count show the undo's effect only.
    restore_preferences();
    // The first decision is the one to put back, the second the one that must still be stored for
    // the undo to go through.
    const DecisionOutcome undone = restore_job_decision(id, forward.previous, forward.stored, later);
    EXPECT_EQ(undone.previous, forward.stored) << name;
    EXPECT_EQ(undone.stored, before) << name;
    EXPECT_EQ(evaluation_of(id)->user_decision, before) << name;
    EXPECT_EQ(evaluation_of(id)->decided_at, later) << name;
    EXPECT_FALSE(undone.company_pass) << name;
    EXPECT_EQ(undone.preferences_invalidated, c.invalidated) << name;
    EXPECT_EQ(preference_rows(), c.invalidated ? 0 : 1) << name;
    // Pass events are never taken back (the counter only grows).
    EXPECT_EQ(with_unit_of_work([](UnitOfWork& uow) {
                return uow.db().execAndGet("SELECT COALESCE(SUM(pass_count), 0) FROM company_passes").getInt64();
              }),
              passes_after_forward)
        << name;
  }
}

TEST_F(DecisionWrites, AnUndoneApplyTakesBackItsApplicationUnlessTheUserAddedToIt) {
  const ApplicationStore applications;
  // Looks the application up by the job's source and posting id, the pair it is found under, and
  // reads the job anew each time.
  const auto application_of = [&](std::int64_t id) {
    const auto job = with_unit_of_work([&](UnitOfWork& uow) { return load_job(uow, id); });
    return applications.find_for_job(job->source, job->source_job_id);
  };
  // A mistaken key press, taken back at once.
  const std::int64_t mistaken = seed({.title = "mistaken"});
  const DecisionOutcome applied = record_job_decision(mistaken, "APPLY", now_utc());
  ASSERT_TRUE(application_of(mistaken));
  restore_job_decision(mistaken, applied.previous, applied.stored, now_utc());
  EXPECT_FALSE(application_of(mistaken));

  // The user wrote something in the meantime: it stays.
  const std::int64_t noted = seed({.title = "noted"});
  const DecisionOutcome applied_noted = record_job_decision(noted, "APPLY", now_utc());
  applications.update_details(application_of(noted)->id, "Sent the portfolio too", "");
  restore_job_decision(noted, applied_noted.previous, applied_noted.stored, now_utc());
  ASSERT_TRUE(application_of(noted));
  EXPECT_EQ(application_of(noted)->notes, "Sent the portfolio too");

  // Undoing a Pass given after Apply puts the Apply and its application back.
  const std::int64_t passed = seed({.title = "passed"});
  record_job_decision(passed, "APPLY", now_utc());
  // Kept to check below that the application has the same id after the Pass and its undo.
  const std::int64_t application_id = application_of(passed)->id;
  const DecisionOutcome pass = record_job_decision(passed, "PASS", now_utc());
  restore_job_decision(passed, pass.previous, pass.stored, now_utc());
  EXPECT_EQ(evaluation_of(passed)->user_decision, "APPLY");
  ASSERT_TRUE(application_of(passed));
  EXPECT_EQ(application_of(passed)->id, application_id);
}

// An undo must name the decision that is stored now. SAVE is stored for the first job, so taking
// back APPLY or nothing is a conflict. The words are checked ahead of that comparison: "save" does
// not match SAVE either, yet the expected kind is invalid_input. CLEAR is a request and not a
// storable value, so it cannot be restored.
TEST_F(DecisionWrites, AnUndoRefusesWhatItWasNotOfferedFor) {
  const std::int64_t id = seed({.title = "decided", .decision = "SAVE"});
  const std::int64_t bare = seed({.title = "bare", .evaluated = false});
  struct Case {
    std::int64_t job;
    std::optional<std::string> restored;
    std::optional<std::string> taking_back;
    ErrorKind kind;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {id, none, "APPLY", ErrorKind::conflict},   // decided otherwise since
      {id, none, none, ErrorKind::conflict},      // it is decided now
      {bare, "PASS", none, ErrorKind::conflict},  // nothing was ever recorded
      {id, "CLEAR", "SAVE", ErrorKind::invalid_input}, {id, none, "save", ErrorKind::invalid_input},
      {999, none, "SAVE", ErrorKind::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.job) + " " + c.restored.value_or("none") + " " + c.taking_back.value_or("none"));
    try {
      restore_job_decision(c.job, c.restored, c.taking_back, now_utc());
      // Reached only when the call returns normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "not refused";
    } catch (const UserError& error) {
      EXPECT_EQ(error.kind(), c.kind);
    }
  }
  // The refusals wrote nothing: the SAVE is intact and the bare job still has no evaluation row.
  EXPECT_EQ(evaluation_of(id)->user_decision, "SAVE");
  EXPECT_FALSE(evaluation_of(bare));
}

}  // namespace
}  // namespace bw
