// The recheck of stored jobs against a changed profile: what each undecided
// job becomes, that decided jobs stay as they are, and that a failure part-way
// leaves every job as it was.
#include "filters/recheck.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/paths.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw {
namespace {

// Starts from the shipped default profile, so the recheck finds every other setting there, and
// overrides only what decides the cases here: the candidate's home, one target role, remote work
// and the allowed countries.
ordered_json remote_profile(const std::vector<std::string>& countries) {
  std::ifstream in(test::source_app_dir() / "config" / "profile.default.json");
  auto profile = ordered_json::parse(in);
  profile["candidate_location"] = {{"city", "Austin"}, {"state", "TX"}, {"country", "United States"}};
  profile["target_roles"] = {"Software Engineer"};
  profile["hard_constraints"]["allowed_countries"] = countries;
  profile["hard_constraints"]["workplace_type"] = "remote";
  return profile;
}

// Title and workplace type match remote_profile, so the country is the field meant to decide pass
// or fail. The id goes into both source_job_id and the URL to keep two jobs of one test distinct.
Job remote_job(const std::string& id, const std::string& country) {
  Job job;
  job.source = "lever";
  job.source_job_id = id;
  job.title = "Senior Software Engineer";
  job.company = "Acme";
  job.company_id = "00000000-0000-4000-8000-000000000001";
  job.url = "https://jobs.lever.co/acme/" + id;
  job.location = "Remote - " + country;
  job.workplace_type = "remote";
  job.job_type = "full-time";
  job.description = "<p>Build it.</p>";
  return job;
}

// Needs a job as save_job returned it, because remote_job sets no id. Reading in a new unit of
// work shows what is stored, not what an earlier unit still held in memory.
std::optional<Evaluation> evaluation_of(const Job& job) {
  return with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *job.id); });
}

class RecheckTest : public ::testing::Test {
 protected:
  // Idle connections go first: one kept open could still refer to the previous test's database
  // once the roots change. The database is then set up under the new roots.
  void SetUp() override {
    close_idle_database_connections();
    test::reset_sandbox_roots();
    setup_database();
  }
  void TearDown() override { close_idle_database_connections(); }
};

// All jobs are stored first and rechecked by a single call, so the cases also show that the
// outcome of one job does not spill over to the next.
TEST_F(RecheckTest, EachUndecidedJobFollowsTheFiltersAndDecidedJobsStay) {
  enum class Before { NONE, HELD, SCORED, HELD_AND_DECIDED };
  enum class After { NONE, ACTIVE_UNSCORED, HELD, SCORED };
  struct Case {
    const char* name;
    const char* country;
    Before before;
    After after;
  };
  // The profile allows the United States only.
  const Case cases[] = {
      {"passing, never evaluated: still waits", "United States", Before::NONE, After::NONE},
      {"failing, never evaluated: held", "Germany", Before::NONE, After::HELD},
      {"passing, held: released without a score", "United States", Before::HELD, After::ACTIVE_UNSCORED},
      {"failing, held: stays held", "Germany", Before::HELD, After::HELD},
      {"failing, scored: held and its score cleared", "Germany", Before::SCORED, After::HELD},
      {"passing, scored: keeps its score", "United States", Before::SCORED, After::SCORED},
      {"passing, held and decided: untouched", "United States", Before::HELD_AND_DECIDED, After::HELD},
  };
  std::vector<Job> jobs;
  int n = 0;
  for (const auto& c : cases) {
    Job job = save_job(remote_job("job-" + std::to_string(n++), c.country)).job;
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
      if (c.before == Before::HELD || c.before == Before::HELD_AND_DECIDED) {
        // The recheck would never produce this text itself, so finding it afterwards means the
        // reason was left alone, and finding another means it was rewritten.
        Evaluation held = save_quarantine_evaluation(uow, job, {"Earlier reason"});
        if (c.before == Before::HELD_AND_DECIDED) {
          // Only the decision is added; the evaluation stays quarantined with its earlier reason.
          // That makes it differ from the plain held case in nothing but the decision.
          held.user_decision = "PASS";
          store_evaluation(uow, held);
        }
      } else if (c.before == Before::SCORED) {
        EvaluationResult scored;
        scored.score = 88;
        scored.recommendation = "STRONG FIT";
        save_evaluation(uow, job, scored);
      }
    });
    // One job is added per case in table order, which lets the checks below pair jobs[i] with
    // cases[i].
    jobs.push_back(job);
  }

  recheck_jobs(remote_profile({"United States"}));

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto evaluation = evaluation_of(jobs[i]);
    switch (c.after) {
      case After::NONE:
        EXPECT_FALSE(evaluation);
        break;
      // A release keeps the evaluation but empties it: active, with neither score nor reason. That
      // differs from NONE, where no evaluation exists at all.
      case After::ACTIVE_UNSCORED:
        ASSERT_TRUE(evaluation);
        EXPECT_EQ(evaluation->state, EvaluationState::ACTIVE);
        EXPECT_FALSE(evaluation->score);
        EXPECT_FALSE(evaluation->hard_filter_reason);
        break;
      case After::HELD:
        ASSERT_TRUE(evaluation);
        EXPECT_EQ(evaluation->state, EvaluationState::QUARANTINE);
        // These two matter most for the scored job from Germany, which went in with 88 and STRONG
        // FIT and must lose both when it is held.
        EXPECT_FALSE(evaluation->score);
        EXPECT_FALSE(evaluation->ai_recommendation);
        ASSERT_TRUE(evaluation->hard_filter_reason);
        // The decided job is in an allowed country, so a recheck that ignored the decision would
        // release it. Both the decision and the old reason must survive.
        if (c.before == Before::HELD_AND_DECIDED) {
          EXPECT_EQ(evaluation->user_decision, "PASS");
          EXPECT_EQ(*evaluation->hard_filter_reason, "[\"Earlier reason\"]");
        } else {
          // The reasons are stored as the text of a JSON array. For the job that was already held,
          // this also shows that the new reason replaces the earlier one instead of joining it.
          EXPECT_EQ(*evaluation->hard_filter_reason,
                    "[\"Location is not compatible with the candidate's country (United States)\"]");
        }
        break;
      case After::SCORED:
        ASSERT_TRUE(evaluation);
        EXPECT_EQ(evaluation->state, EvaluationState::ACTIVE);
        EXPECT_EQ(evaluation->score, 88);
        break;
    }
  }
}

// With only the United States allowed, the held job is due for release and the fresh German one
// for a new quarantine evaluation, so one call has both a change to undo and an insert to fail on.
TEST_F(RecheckTest, AFailurePartWayChangesNothing) {
  const Job held = save_job(remote_job("held", "United States")).job;
  const Job fresh = save_job(remote_job("fresh", "Germany")).job;
  with_unit_of_work(UnitOfWork::Mode::WRITE,
                    [&](UnitOfWork& uow) { save_quarantine_evaluation(uow, held, {"Earlier reason"}); });
  // A trigger makes the first new evaluation fail after the release of the held one.
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    // Created only after the held evaluation is stored, since that insert would be refused too. In
    // SQLite, ABORT undoes just the failing statement and leaves the transaction open, so earlier
    // changes vanish only if the recheck's whole unit of work is rolled back.
    uow.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON evaluations BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  EXPECT_ANY_THROW(recheck_jobs(remote_profile({"United States"})));
  const auto still_held = evaluation_of(held);
  ASSERT_TRUE(still_held);
  EXPECT_EQ(still_held->state, EvaluationState::QUARANTINE);
  EXPECT_FALSE(evaluation_of(fresh));
}

}  // namespace
}  // namespace bw
