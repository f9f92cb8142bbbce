// The worker evaluate_pending: every undecided, active posting is scored,
// one AI call per group of postings with identical AI inputs, the result
// stored for each posting of the group, with progress markers on the output.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "ai/ai_provider.h"
#include "storage/database.h"

namespace bw {

inline constexpr std::size_t EVALUATION_BATCH_SIZE = 50;

struct EvaluationWorkerOptions {
  std::function<bool()> stop_requested;  // empty: the run's stop-request file
  std::function<bool()> ai_configured;   // empty: the active provider's state
  JsonGenerator generate;                // empty: generate_json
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
  bool skipped = false;  // no configured provider
  bool stopped = false;
};

// Runs the whole worker, writing the guard lines and markers to out. Returns
// the counts when it ended or was stopped; when groups failed, throws
// UserError "<n> AI evaluation(s) was/were not completed." after the summary.
EvaluationRunCounts run_evaluation_worker(std::ostream& out, const EvaluationWorkerOptions& options = {});

// Worker-mode entry: standard output and the stop-request file.
void evaluate_pending_main();

}  // namespace bw
