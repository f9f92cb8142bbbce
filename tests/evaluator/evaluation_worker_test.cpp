// The evaluation worker in-process: guard, grouping, storing, the fresh
// re-reads, markers, failures and stop points.
#include <sstream>

#include "ai/evaluation_worker.h"
#include "evaluator_fixture.h"
#include "foundation/errors.h"

namespace bw::test {
namespace {

// Runs the evaluation worker inside the test process and checks what it leaves behind: database
// rows, progress lines, log text and recorded AI calls. Tests store postings, adjust the options
// or answer_, and then call run(). The worker groups postings of one role, makes one AI call for
// the group's representative and copies the result to the others. Hooks in the options let a test
// change the database or ask for a stop at an exact point of the run. Output gathers in out_
// across the runs of one test, so markers() after a second run holds the lines of both.
class EvaluationWorkerTest : public EvaluatorTest {
 protected:
  EvaluationWorkerOptions options() {
    EvaluationWorkerOptions options;
    options.ai_configured = [] { return true; };
    // Reads stop_ afresh at each check, so answer_ can set it in the middle of a run.
    options.stop_requested = [this] { return stop_; };
    // One group at a time keeps the order of calls and progress lines fixed; the stop tests count
    // calls and checks and depend on it.
    options.max_parallel = 1;
    return options;
  }
  EvaluationRunCounts run(const EvaluationWorkerOptions& options) { return run_evaluation_worker(out_, options); }
  EvaluationRunCounts run() { return run(options()); }
  std::vector<std::string> markers() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("__APP_PROGRESS__")) lines.push_back(line);
    }
    return lines;
  }
  // Counts rows with a score, not rows as such: a decision or a quarantine also leaves an
  // evaluations row, with score still NULL.
  static std::int64_t scored() {
    return with_unit_of_work([](UnitOfWork& uow) {
      return uow.db().execAndGet("SELECT COUNT(*) FROM evaluations WHERE score IS NOT NULL").getInt64();
    });
  }

  std::ostringstream out_;
  bool stop_ = false;
};

TEST_F(EvaluationWorkerTest, WithoutConfiguredProviderPrintsTheGuardAndCallsNothing) {
  store(make_job("1"));
  EvaluationWorkerOptions o = options();
  o.ai_configured = [] { return false; };
  const auto counts = run(o);
  EXPECT_TRUE(counts.skipped);
  const std::string rule(70, '=');
  // The full output is compared, so the guard must not print a progress line either.
  EXPECT_EQ(out_.str(), rule + "\nAI JOB EVALUATION\n" + rule +
                            "\nAI is not configured. Skipping evaluation.\nNo AI calls made.\n\n");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(scored(), 0);
}

TEST_F(EvaluationWorkerTest, NothingToEvaluateLogsHeaderAndZeros) {
  run();
  EXPECT_EQ(markers(), std::vector<std::string>{"__APP_PROGRESS__ ai 0 0"});
  const std::string log = log_text();
  for (const char* line :
       {"Unevaluated postings: 0", "Eligible postings:    0", "Protected by user decisions: 0",
        "Unique roles:         0", "Roles this run:       0", "EVALUATION COMPLETE", "AI calls made:        0",
        "Postings evaluated:   0", "Duplicate results:    0", "Errors:               0"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(EvaluationWorkerTest, PostingsWithOneRoleKeyCostOneCall) {
  std::vector<Job> jobs;
  for (const char* id : {"1", "2", "3"}) {
    // Posting 2 alone gets the title "Platform Engineer!". The trailing mark does not change the
    // role key, so the three postings still form one group: 1 call and 2 copies.
    Job job = make_job(id, std::string("Platform Engineer") + (id[0] == '2' ? "!" : ""));
    jobs.push_back(store(job));
  }
  const auto counts = run();
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(counts.copies, 2);
  const auto first = evaluation_of(jobs[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->score, 88);
  EXPECT_EQ(first->ai_recommendation, "STRONG FIT");
  EXPECT_EQ(first->ai_fit_reasons, "[\"Strong platform work\"]");
  for (const Job& job : jobs) {
    auto evaluation = evaluation_of(job);
    ASSERT_TRUE(evaluation);
    // The row id and the posting id differ between copies by nature, so they are aligned before
    // the remaining fields are compared.
    evaluation->id = first->id;
    evaluation->job_id = first->job_id;
    EXPECT_EQ(*evaluation, *first);
  }
  EXPECT_EQ(markers(), (std::vector<std::string>{"__APP_PROGRESS__ ai 0 1", "__APP_PROGRESS__ ai 1 1"}));
  const std::string log = log_text();
  EXPECT_NE(log.find("Unevaluated postings: 3"), std::string::npos);
  EXPECT_NE(log.find("Unique roles:         1"), std::string::npos);
  EXPECT_NE(log.find("Evaluating: Platform Engineer | Acme"), std::string::npos);
  EXPECT_NE(log.find("  STRONG FIT | score=88"), std::string::npos);
  EXPECT_NE(log.find("AI calls made:        1"), std::string::npos);
  EXPECT_NE(log.find("Postings evaluated:   3"), std::string::npos);
  EXPECT_NE(log.find("Duplicate results:    2"), std::string::npos);
}

TEST_F(EvaluationWorkerTest, DifferentDescriptionsMakeTwoGroups) {
  store(make_job("1", "Platform Engineer", "<p>One</p>"));
  store(make_job("2", "Platform Engineer", "<p>Two</p>"));
  const auto counts = run();
  EXPECT_EQ(counts.groups, 2);
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(scored(), 2);
}

TEST_F(EvaluationWorkerTest, DecidedPostingsAreProtectedAndNotRead) {
  const Job decided = store(make_job("1"));
  decide(decided, "APPLY");
  // The titles differ so that the held and the open posting cannot fall into one group and hide a
  // second call.
  const Job held = store(make_job("2", "Other"));
  with_unit_of_work(UnitOfWork::Mode::WRITE,
                    [&](UnitOfWork& uow) { save_quarantine_evaluation(uow, held, {"Salary below minimum"}); });
  store(make_job("3", "Third"));
  const auto counts = run();
  // The posting on hold is left out of the selection but not counted here: of 3 stored, 1 is
  // protected by a decision and 1 is selected.
  EXPECT_EQ(counts.protected_postings, 1);
  EXPECT_EQ(counts.selected, 1);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_FALSE(evaluation_of(decided)->score);
  EXPECT_FALSE(evaluation_of(held)->score);
  EXPECT_NE(log_text().find("Protected by user decisions: 1"), std::string::npos);
}

TEST_F(EvaluationWorkerTest, ChangesMadeAfterTheSelectionAreKept) {
  const Job a = store(make_job("1"));
  const Job b = store(make_job("2"));
  const Job c = store(make_job("3"));
  EvaluationWorkerOptions o = options();
  // Another process decides on b and puts c on hold just before the storing.
  o.before_store = [&](UnitOfWork& uow, int) {
    // Writes through the unit of work handed in, the one about to store the results, instead of
    // opening another with decide(). This plain insert needs b to have no evaluations row yet,
    // because job_id is unique there.
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO evaluations (job_id, state, user_decision) VALUES (?, 'active', 'PASS')");
    insert.bind(1, static_cast<int64_t>(*b.id));
    insert.exec();
    save_quarantine_evaluation(uow, c, {"Travel above maximum"});
  };
  const auto counts = run(o);
  EXPECT_EQ(counts.copies, 0);
  EXPECT_EQ(evaluation_of(a)->score, 88);
  EXPECT_EQ(evaluation_of(b)->user_decision, "PASS");
  EXPECT_FALSE(evaluation_of(b)->score);
  EXPECT_EQ(evaluation_of(c)->state, EvaluationState::QUARANTINE);
  EXPECT_FALSE(evaluation_of(c)->score);
}

TEST_F(EvaluationWorkerTest, DecidedRepresentativeMakesNoCall) {
  const Job a = store(make_job("1"));
  store(make_job("2"));
  EvaluationWorkerOptions o = options();
  int checks = 0;
  // The second stop check comes just before the call: decide on the representative there.
  o.stop_requested = [&] {
    // Only the second check acts, and the answer stays false, so the missing call comes from a
    // fresh look at the decision and not from a stop.
    if (++checks == 2) decide(a, "SAVE");
    return false;
  };
  const auto counts = run(o);
  EXPECT_EQ(counts.ai_calls, 0);
  EXPECT_TRUE(calls().empty());
  // Posting 2 is undecided but gets no score either, because its group has no result to copy.
  EXPECT_EQ(scored(), 0);
}

// A stored score does not take a posting out of the next selection, unlike a user decision. The
// old score goes into the new prompt, and the new one replaces it.
TEST_F(EvaluationWorkerTest, ScoredPostingIsScoredAgainWithItsPreviousScore) {
  const Job job = store(make_job("1"));
  run();
  answer_ = [](const std::string&, std::size_t) { return evaluation_answer(60); };
  run();
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_NE(calls()[0].prompt.find("PREVIOUS EVALUATION SCORE\nNone\n"), std::string::npos);
  EXPECT_NE(calls()[1].prompt.find("PREVIOUS EVALUATION SCORE\n88\n"), std::string::npos);
  EXPECT_EQ(evaluation_of(job)->score, 60);
  EXPECT_EQ(evaluation_of(job)->ai_recommendation, "FAIL");
}

TEST_F(EvaluationWorkerTest, OneFailingGroupOfFiveIsCountedAndReported) {
  for (int i = 1; i <= 5; ++i) store(make_job(std::to_string(i), "Role " + std::to_string(i)));
  answer_ = [](const std::string& prompt, std::size_t) {
    // Fails one AI call out of five. The line break closes the title, so a longer title that
    // merely begins with "Role 3" would not match.
    if (prompt.find("Title: Role 3\n") != std::string::npos) throw std::runtime_error("service unavailable");
    return evaluation_answer(75);
  };
  try {
    // The worker goes through the other groups first and throws at the end, so no counts come
    // back; the checks below use the output, the database and the log instead.
    run();
    ADD_FAILURE() << "no error";
  } catch (const UserError& error) {
    EXPECT_EQ(std::string(error.what()), "1 AI evaluation was not completed.");
  }
  // A failed group still moves the progress on: the lines reach 5 of 5 although only 4 postings
  // are scored.
  EXPECT_EQ(markers(), (std::vector<std::string>{"__APP_PROGRESS__ ai 0 5", "__APP_PROGRESS__ ai 1 5",
                                                 "__APP_PROGRESS__ ai 2 5", "__APP_PROGRESS__ ai 3 5",
                                                 "__APP_PROGRESS__ ai 4 5", "__APP_PROGRESS__ ai 5 5"}));
  EXPECT_EQ(scored(), 4);
  const std::string log = log_text();
  EXPECT_NE(log.find("AI evaluation failed | Company: Acme | Job: Role 3"), std::string::npos);
  EXPECT_NE(log.find("service unavailable"), std::string::npos);
  EXPECT_NE(log.find("   \u00d7 We couldn't evaluate Role 3 at Acme. We skipped it and continued."), std::string::npos);
  EXPECT_NE(log.find("Errors:               1"), std::string::npos);
}

TEST_F(EvaluationWorkerTest, TwoFailuresUseThePlural) {
  for (int i = 1; i <= 2; ++i) store(make_job(std::to_string(i), "Role " + std::to_string(i)));
  // The return type is spelled out because a lambda that only throws would return void and not fit
  // answer_.
  answer_ = [](const std::string&, std::size_t) -> ordered_json { throw std::runtime_error("down"); };
  try {
    run();
    ADD_FAILURE() << "no error";
  } catch (const UserError& error) {
    EXPECT_EQ(std::string(error.what()), "2 AI evaluations were not completed.");
  }
}

TEST_F(EvaluationWorkerTest, StopBeforeTheThirdGroupLeavesTwoStored) {
  for (int i = 1; i <= 5; ++i) store(make_job(std::to_string(i), "Role " + std::to_string(i)));
  answer_ = [this](const std::string&, std::size_t call) {
    // Set during the second call, which still returns its answer. That group is stored, and the
    // check ahead of group 3 ends the run.
    if (call == 2) stop_ = true;
    return evaluation_answer(75);
  };
  const auto counts = run();
  EXPECT_TRUE(counts.stopped);
  EXPECT_EQ(scored(), 2);
  EXPECT_EQ(markers(), (std::vector<std::string>{"__APP_PROGRESS__ ai 0 5", "__APP_PROGRESS__ ai 1 5",
                                                 "__APP_PROGRESS__ ai 2 5"}));
  EXPECT_EQ(log_text().find("EVALUATION COMPLETE"), std::string::npos);
}

TEST_F(EvaluationWorkerTest, StopJustBeforeTheCallStillPrintsTheGroupMarker) {
  for (int i = 1; i <= 3; ++i) store(make_job(std::to_string(i), "Role " + std::to_string(i)));
  EvaluationWorkerOptions o = options();
  int checks = 0;
  // True for the second check alone, just before the first group's call; the run has to end on
  // that single answer.
  o.stop_requested = [&] { return ++checks == 2; };
  const auto counts = run(o);
  EXPECT_TRUE(counts.stopped);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(markers(), (std::vector<std::string>{"__APP_PROGRESS__ ai 0 3", "__APP_PROGRESS__ ai 1 3"}));
}

TEST_F(EvaluationWorkerTest, ManyGroupsSpanSeveralBatches) {
  // i % 60 gives postings 1 and 61 the title "Role 1", and 60 and 120 the title "Role 0". That
  // makes 60 groups of two, so 60 calls and 60 copies score 120 postings.
  for (int i = 1; i <= 120; ++i) store(make_job(std::to_string(i), "Role " + std::to_string(i % 60)));
  const auto counts = run();
  EXPECT_EQ(counts.groups, 60);
  EXPECT_EQ(counts.ai_calls, 60);
  EXPECT_EQ(counts.copies, 60);
  EXPECT_EQ(scored(), 120);
  EXPECT_EQ(markers().back(), "__APP_PROGRESS__ ai 60 60");
}

}  // namespace
}  // namespace bw::test
