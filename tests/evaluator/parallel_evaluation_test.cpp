// Several role groups in flight at once: same results and summary as one at
// a time, the stop rule, and the fall-back to one at a time on rate limits.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ai/ai_client.h"
#include "ai/evaluation_worker.h"
#include "evaluator_fixture.h"
#include "foundation/errors.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Records the waits asked of it instead of sleeping; time stands still.
class StillClock : public RetryClock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::from_time_t(1780000000); }
  void sleep(std::chrono::duration<double> wait) override {
    // Several evaluation threads may wait at once, so the list is guarded; waits() hands out a
    // copy for the same reason.
    std::lock_guard lock(mutex_);
    waits_.push_back(wait.count());
  }
  std::vector<double> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::vector<double> waits_;
};

class ParallelEvaluationTest : public EvaluatorTest {
 protected:
  // groups of two postings each
  void add_groups(int groups) {
    // Postings of a group share the title and differ in id: 3-0 and 3-1 are both Role 3. A group
    // costs one AI call, and the second posting gets a copy.
    for (int g = 1; g <= groups; ++g) {
      for (int p = 0; p < 2; ++p)
        store(make_job(std::to_string(g) + "-" + std::to_string(p), "Role " + std::to_string(g)));
    }
  }
  EvaluationWorkerOptions options(int in_flight, std::chrono::milliseconds delay) {
    EvaluationWorkerOptions options;
    options.ai_configured = [] { return true; };
    options.stop_requested = [] { return false; };
    options.max_parallel = in_flight;
    options.generate = [this, delay](const std::string&, const ordered_json&, const std::string&) {
      // Counted before the sleep, so calls_made_ is the number of calls begun, including those
      // still in flight. The test of the stop rule relies on that.
      ++calls_made_;
      std::this_thread::sleep_for(delay);
      return evaluation_answer(77);
    };
    return options;
  }
  // Takes the last summary in the log and cuts its lines up to "] ", so two runs can be compared
  // without their prefixes. The heading, already cut from its own prefix, has no "] " in front and
  // drops out. Without a summary, rfind gives npos and substr throws.
  static std::vector<std::string> summary_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log.substr(log.rfind("EVALUATION COMPLETE")));
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("] ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 2));
    }
    return lines;
  }
  static std::int64_t count(const std::string& sql) {
    return with_unit_of_work([&](UnitOfWork& uow) { return uow.db().execAndGet(sql).getInt64(); });
  }
  static void clear_evaluations() {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { uow.db().exec("DELETE FROM evaluations"); });
  }

  // Evaluation threads raise this at the same time, hence atomic.
  std::atomic<int> calls_made_{0};
};

TEST_F(ParallelEvaluationTest, ShippedDefaultIsEightInFlight) {
  EXPECT_EQ(max_parallel_requests_setting(load_profile()), 8);
  // 20 is lowered to the ceiling of 8 and 0 is raised to 1; the text "2" is not a number, so the
  // default of 8 applies.
  EXPECT_EQ(max_parallel_requests_setting({{"ai", {{"max_parallel_requests", 20}}}}), 8);
  EXPECT_EQ(max_parallel_requests_setting({{"ai", {{"max_parallel_requests", 0}}}}), 1);
  EXPECT_EQ(max_parallel_requests_setting({{"ai", {{"max_parallel_requests", "2"}}}}), 8);
}

TEST_F(ParallelEvaluationTest, FourInFlightStoreWhatOneAtATimeStores) {
  add_groups(40);
  std::ostringstream sequential_out;
  const auto t0 = std::chrono::steady_clock::now();
  const auto sequential = run_evaluation_worker(sequential_out, options(1, 20ms));
  const auto sequential_time = std::chrono::steady_clock::now() - t0;
  const auto sequential_summary = summary_lines(log_text());
  EXPECT_EQ(sequential.peak_in_flight, 0);  // the one-at-a-time path keeps no pool
  // Without stored evaluations the same 80 postings are pending again for the second run.
  clear_evaluations();

  std::ostringstream parallel_out;
  // The log is appended to, so this offset separates the second run's lines from the first's.
  const std::size_t log_before = log_text().size();
  const auto t1 = std::chrono::steady_clock::now();
  const auto parallel = run_evaluation_worker(parallel_out, options(4, 20ms));
  const auto parallel_time = std::chrono::steady_clock::now() - t1;
  const std::string log = log_text().substr(log_before);

  EXPECT_EQ(parallel.peak_in_flight, 4);
  EXPECT_EQ(parallel.ai_calls, 40);
  EXPECT_EQ(parallel.copies, 40);
  EXPECT_EQ(summary_lines(log), sequential_summary);
  // 40 groups of two: 40 calls plus 40 copies give 80 rows. calls_made_ is also 80, but because it
  // spans both runs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations WHERE score = 77"), 80);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations"), 80);
  EXPECT_EQ(calls_made_, 80);
  // Far below the sequential time (about a quarter of it; loose for slow machines).
  EXPECT_LT(parallel_time * 10, sequential_time * 6);

  // Markers count up by one; each group's lines stay together.
  std::istringstream markers(parallel_out.str());
  // Markers run from 0 to 40, which makes 41 lines.
  int expected = 0;
  for (std::string line; std::getline(markers, line); ++expected) {
    EXPECT_EQ(line, "__APP_PROGRESS__ ai " + std::to_string(expected) + " 40");
  }
  EXPECT_EQ(expected, 41);
  std::istringstream lines(log);
  std::string previous;
  int evaluating = 0;
  for (std::string line; std::getline(lines, line); previous = line) {
    // previous moves on in the loop header, so a match here means that the current line, right
    // after an Evaluating line, must hold its result.
    if (previous.find("Evaluating: Role ") != std::string::npos) {
      ++evaluating;
      EXPECT_NE(line.find("  REVIEW | score=77"), std::string::npos) << previous;
    }
  }
  EXPECT_EQ(evaluating, 40);
  EXPECT_EQ(sequential.ai_calls, parallel.ai_calls);
}

TEST_F(ParallelEvaluationTest, StopLetsTheGroupsInFlightFinishWhole) {
  add_groups(40);
  auto o = options(4, 20ms);
  // The rule turns true once ten calls have begun, but up to four groups may already be past their
  // check, so between 10 and 14 groups get stored.
  o.stop_requested = [this] { return calls_made_ >= 10; };
  std::ostringstream out;
  const auto counts = run_evaluation_worker(out, o);
  EXPECT_TRUE(counts.stopped);
  // A group is a distinct title here, so grouping by title counts the groups that have a stored
  // result.
  const std::int64_t groups_stored =
      count("SELECT COUNT(*) FROM (SELECT j.title FROM jobs j JOIN evaluations e ON e.job_id = j.id GROUP BY j.title)");
  EXPECT_GE(groups_stored, 10);
  EXPECT_LE(groups_stored, 10 + 4);
  // No group half-written: both postings of a stored group have the result.
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations"), groups_stored * 2);
  EXPECT_EQ(log_text().find("EVALUATION COMPLETE"), std::string::npos);
  // A group stopped just before its call still counts in the markers.
  EXPECT_GE(counts.completed, groups_stored);
  EXPECT_LE(counts.completed, groups_stored + 1);
}

TEST_F(ParallelEvaluationTest, RateLimitsBringTheRunDownToOneAndItCompletes) {
  add_groups(12);
  auto o = options(8, 5ms);
  std::atomic<int> limited{0};
  o.generate = [&](const std::string&, const ordered_json&, const std::string&) -> ordered_json {
    ++calls_made_;
    std::this_thread::sleep_for(5ms);
    // The shared counter gives each call its own number, so exactly the first six calls fail,
    // whichever threads make them.
    if (limited++ < 6) throw AiApiError(429, "Error code: 429", "{}", "req-1", 10ms);
    return evaluation_answer(90);
  };
  // Held here as StillClock, so the recorded waits can be read after the run.
  auto clock = std::make_shared<StillClock>();
  o.clock = clock;
  std::ostringstream out;
  const auto counts = run_evaluation_worker(out, o);
  // Each wait is the service's, never more than it asked.
  ASSERT_FALSE(clock->waits().empty());
  for (const double wait : clock->waits()) EXPECT_DOUBLE_EQ(wait, 0.01);
  EXPECT_EQ(counts.errors, 0);
  EXPECT_EQ(counts.ai_calls, 12);
  // The run ends with one request in flight, and the log reports the limit once though six calls
  // were refused.
  EXPECT_EQ(counts.final_in_flight, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations WHERE score = 90"), 24);
  const std::string log = log_text();
  const auto first = log.find("AI rate limit reached (HTTP 429)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("AI rate limit reached", first + 1), std::string::npos);
  EXPECT_NE(out.str().find("__APP_PROGRESS__ ai 12 12"), std::string::npos);
}

TEST_F(ParallelEvaluationTest, AnOverlongRetryAfterIsCappedForTheRun) {
  add_groups(3);
  auto o = options(2, 1ms);
  std::atomic<int> limited{0};
  o.generate = [&](const std::string&, const ordered_json&, const std::string&) -> ordered_json {
    if (limited++ == 0) throw AiApiError(429, "Error code: 429", "{}", "req-1", std::chrono::hours(24));
    return evaluation_answer(90);
  };
  auto clock = std::make_shared<StillClock>();
  o.clock = clock;
  std::ostringstream out;
  EXPECT_EQ(run_evaluation_worker(out, o).ai_calls, 3);
  // 24 hours is cut to 120 seconds. The wait is recorded, not slept, and the one refused call
  // gives one entry.
  EXPECT_EQ(clock->waits(), (std::vector<double>{120.0}));
}

TEST_F(ParallelEvaluationTest, OverloadedServiceAnswersCountAsRateLimits) {
  add_groups(6);
  auto o = options(4, 5ms);
  std::atomic<int> overloaded{0};
  o.generate = [&](const std::string&, const ordered_json&, const std::string&) -> ordered_json {
    std::this_thread::sleep_for(5ms);
    // No retry time is passed here; status 529 alone must bring the run down as 429 does.
    if (overloaded++ < 2) throw AiApiError(529, "Error code: 529 - overloaded", "{}", "req-1");
    return evaluation_answer(90);
  };
  std::ostringstream out;
  const auto counts = run_evaluation_worker(out, o);
  EXPECT_EQ(counts.errors, 0);
  EXPECT_EQ(counts.final_in_flight, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations WHERE score = 90"), 12);
  EXPECT_NE(log_text().find("AI rate limit reached (HTTP 529)"), std::string::npos);
}

TEST_F(ParallelEvaluationTest, OneInFlightTreatsARateLimitAsAFailure) {
  add_groups(2);
  auto o = options(1, 1ms);
  std::atomic<int> limited{0};
  o.generate = [&](const std::string&, const ordered_json&, const std::string&) -> ordered_json {
    if (limited++ == 0) throw AiApiError(429, "Error code: 429", "{}", "req-1");
    return evaluation_answer(90);
  };
  std::ostringstream out;
  // With one in flight there is no lower step to fall back to: the refused group fails, the other
  // group is still stored with its two rows, and the worker throws.
  EXPECT_THROW(run_evaluation_worker(out, o), UserError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations"), 2);
  EXPECT_EQ(log_text().find("AI rate limit reached"), std::string::npos);
}

TEST_F(ParallelEvaluationTest, FailuresInFlightAreCountedLikeOneAtATime) {
  add_groups(6);
  auto o = options(3, 5ms);
  o.generate = [&](const std::string& prompt, const ordered_json&, const std::string&) -> ordered_json {
    // The newline makes the title match whole. Five of six groups succeed, so 10 rows are stored
    // although the worker throws.
    if (prompt.find("Title: Role 4\n") != std::string::npos) throw std::runtime_error("service unavailable");
    return evaluation_answer(70);
  };
  std::ostringstream out;
  EXPECT_THROW(run_evaluation_worker(out, o), UserError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evaluations"), 10);
  const std::string log = log_text();
  const auto failed = log.find("AI evaluation failed | Company: Acme | Job: Role 4");
  ASSERT_NE(failed, std::string::npos);
  // The group's lines stay together: its Evaluating line comes right before.
  const auto evaluating = log.rfind("Evaluating: ", failed);
  EXPECT_NE(log.substr(evaluating, failed - evaluating).find("Role 4 | Acme"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
