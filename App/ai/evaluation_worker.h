// The worker evaluate_pending: every undecided, active posting is scored,
// one AI call per group of postings with identical AI inputs, the result
// stored for each posting of the group, with progress markers on the output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "ai/ai_client.h"
#include "ai/ai_provider.h"
#include "storage/database.h"

namespace bw {

inline constexpr std::size_t EVALUATION_BATCH_SIZE = 50;
inline constexpr int DEFAULT_MAX_PARALLEL_REQUESTS = 8;
inline constexpr int MAX_PARALLEL_REQUESTS_LIMIT = 8;
// Retries of one group's call after rate-limit answers, before it counts as failed.
inline constexpr int RATE_LIMIT_RETRIES = 3;

// The longest wait a rate-limit answer's Retry-After can impose on the run.
inline constexpr std::chrono::seconds MAX_RATE_LIMIT_WAIT{120};
// After this long without a rate limit, a halved run takes one more group in flight.
inline constexpr std::chrono::seconds RATE_LIMIT_QUIET_PERIOD{60};

// ai.max_parallel_requests of the profile, 1 to 8 (the default when unreadable).
int max_parallel_requests_setting(const ordered_json& profile);

struct EvaluationWorkerOptions {
  std::function<bool()> stop_requested;  // empty: the run's stop-request file
  std::function<bool()> ai_configured;   // empty: the active provider's state
  JsonGenerator generate;                // empty: generate_json
  std::optional<int> max_parallel;       // empty: the profile's setting
  std::shared_ptr<RetryClock> clock;     // waits after rate limits; empty: the AI layer's clock
  // Tests only: runs inside the storing unit of work, before each attempt.
  std::function<void(UnitOfWork& uow, int attempt)> before_store;
};

struct EvaluationRunCounts {
  std::int64_t selected = 0;
  std::int64_t protected_postings = 0;
  std::int64_t groups = 0;
  std::int64_t ai_calls = 0;
  std::int64_t copies = 0;
  std::int64_t errors = 0;
  std::int64_t completed = 0;
  int max_in_flight = 1;    // groups in flight at once, as the run started
  int final_in_flight = 1;  // as the run ended, after any halving and regrowth
  int peak_in_flight = 0;   // most groups actually in flight at once
  bool skipped = false;     // no configured provider
  bool stopped = false;
};

// Runs the whole worker, writing the guard lines and markers to out. Returns
// the counts when it ended or was stopped; when groups failed, throws
// UserError "<n> AI evaluation(s) was/were not completed." after the summary.
EvaluationRunCounts run_evaluation_worker(std::ostream& out, const EvaluationWorkerOptions& options = {});

// Worker-mode entry: standard output and the stop-request file.
void evaluate_pending_main();

}  // namespace bw
