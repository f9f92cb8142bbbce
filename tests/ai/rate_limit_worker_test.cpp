// The evaluation worker against the fake service answering a burst of 429s
// with Retry-After: the run waits what the service asked, drops to one
// group in flight and still stores every group; once the service has been
// quiet for a minute the run takes more groups in flight again.
#include <sstream>

#include "ai/evaluation_worker.h"
#include "ai_fixture.h"
#include "foundation/log.h"
#include "storage/persistence.h"

namespace bw::test {
namespace {

void save_roles(int count) {
  for (int g = 1; g <= count; ++g) {
    Job job;
    job.source = "greenhouse";
    job.source_job_id = std::to_string(g);
    job.title = "Role " + std::to_string(g);
    job.company = "Acme";
    job.company_id = "0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70";
    job.url = "https://jobs.example.com/" + std::to_string(g);
    job.description = "<p>Build things.</p>";
    save_job(job);
  }
}

// Every reading of the time is a minute and a second after the one before.
class QuietMinutesClock : public RecordingClock {
 public:
  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    fixed_now += RATE_LIMIT_QUIET_PERIOD + std::chrono::seconds(1);
    return fixed_now;
  }

 private:
  std::mutex mutex_;
};

TEST_F(AiTest, ABurstOfRateLimitsIsWaitedOutAndTheRunCompletesOneAtATime) {
  save_roles(6);
  save_api_key("openai", OPENAI_KEY);
  // Every attempt of the first four groups (one call and the client's two
  // retries each) is refused, so each of them reaches the worker as a 429.
  ai.fault({{"kind", "rate_limited"}, {"retry_after", "3"}, {"times", 4 * (1 + AI_MAX_RETRIES)}});
  const auto& file = get_logger(LogChannel::EVALUATION).file();
  const std::size_t log_start = std::filesystem::exists(file) ? read_file(file).size() : 0;

  EvaluationWorkerOptions options;
  options.stop_requested = [] { return false; };
  options.max_parallel = 4;
  std::ostringstream out;
  const auto counts = run_evaluation_worker(out, options);

  EXPECT_EQ(counts.errors, 0);
  EXPECT_EQ(counts.ai_calls, 6);
  EXPECT_EQ(counts.max_in_flight, 4);
  EXPECT_EQ(counts.final_in_flight, 1);
  EXPECT_EQ(ai.requests_to("openai", "/v1/responses").size(), 4u * (1 + AI_MAX_RETRIES) + 6u);
  // The client's two waits per group, then the worker's one before running
  // the groups again: each exactly the service's Retry-After.
  EXPECT_EQ(clock->recorded(), std::vector<double>(4 * AI_MAX_RETRIES + 1, 3.0));
  EXPECT_NE(out.str().find("__APP_PROGRESS__ ai 6 6\n"), std::string::npos);
  EXPECT_EQ(with_unit_of_work([](UnitOfWork& uow) {
              return uow.db().execAndGet("SELECT COUNT(*) FROM evaluations WHERE score IS NOT NULL").getInt64();
            }),
            6);
  const std::string log = read_file(file).substr(log_start);
  const auto first = log.find("AI rate limit reached (HTTP 429)");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("AI rate limit reached", first + 1), std::string::npos);
}

TEST_F(AiTest, AfterAQuietMinuteTheRunGrowsBackOneGroupAtATime) {
  save_roles(16);
  save_api_key("openai", OPENAI_KEY);
  ai.fault({{"kind", "rate_limited"}, {"retry_after", "1"}, {"times", 4 * (1 + AI_MAX_RETRIES)}});

  EvaluationWorkerOptions options;
  options.stop_requested = [] { return false; };
  options.max_parallel = 4;
  options.clock = std::make_shared<QuietMinutesClock>();
  std::ostringstream out;
  const auto counts = run_evaluation_worker(out, options);

  EXPECT_EQ(counts.errors, 0);
  EXPECT_EQ(counts.ai_calls, 16);
  EXPECT_EQ(counts.max_in_flight, 4);
  EXPECT_EQ(counts.final_in_flight, 4);
  EXPECT_NE(out.str().find("__APP_PROGRESS__ ai 16 16\n"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
