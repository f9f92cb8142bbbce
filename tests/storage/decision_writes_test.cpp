// Recording a decision, with the company pass and the retired learned
// preferences it may cause, and a creation race with another writer.
#include "job_seed.h"
#include "storage/decisions.h"
#include "storage_fixture.h"

namespace bw {
namespace {

class DecisionWrites : public test::StorageTest {
 protected:
  std::int64_t seed(const test::Seed& s) { return test::insert_seed(s, ++serial_); }
  std::optional<Evaluation> evaluation_of(std::int64_t id) {
    return with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, id); });
  }
  std::int64_t preference_rows() {
    return with_unit_of_work(
        [](UnitOfWork& uow) { return uow.db().execAndGet("SELECT COUNT(*) FROM learned_preferences").getInt64(); });
  }
  void restore_preferences() {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { ensure_database_state_rows(uow); });
  }

  int serial_ = 0;
};

TEST_F(DecisionWrites, EveryDecisionTransitionWithItsSideEffects) {
  struct Case {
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
  const UtcTime now = *parse_iso_datetime("2026-04-02T08:30:00Z");
  for (const auto& c : cases) {
    const std::string name = c.previous.value_or("none") + " -> " + c.requested;
    const bool has_evaluation = c.previous != std::optional<std::string>("-");
    const std::int64_t id =
        seed({.title = name, .evaluated = has_evaluation, .decision = has_evaluation ? c.previous : std::nullopt});
    restore_preferences();
    const DecisionOutcome outcome = record_job_decision(id, c.requested, now);
    const auto stored = evaluation_of(id);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->user_decision, c.stored) << name;
    EXPECT_EQ(stored->decided_at, now) << name;
    EXPECT_EQ(outcome.company_pass, c.company_pass) << name;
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
    if (!has_evaluation) {
      EXPECT_EQ(stored->state, EvaluationState::ACTIVE) << name;
      EXPECT_EQ(stored->score, std::nullopt) << name;
    }
  }
}

TEST_F(DecisionWrites, ACreationRaceDecidesOnTheOtherWritersRow) {
  const std::int64_t id = seed({.title = "raced", .evaluated = false});
  set_decision_race_hook_for_tests([](UnitOfWork& uow, std::int64_t job_id) {
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO evaluations (job_id, state, user_decision) VALUES (?, 'active', 'SAVE')");
    insert.bind(1, static_cast<int64_t>(job_id));
    insert.exec();
    uow.commit();
  });
  const DecisionOutcome outcome = record_job_decision(id, "PASS", now_utc());
  set_decision_race_hook_for_tests({});
  EXPECT_EQ(outcome.previous, "SAVE");
  EXPECT_EQ(outcome.stored, "PASS");
  EXPECT_TRUE(outcome.company_pass);
  EXPECT_TRUE(outcome.preferences_invalidated);
  EXPECT_EQ(evaluation_of(id)->user_decision, "PASS");
}

}  // namespace
}  // namespace bw
