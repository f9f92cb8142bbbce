// The evaluation worker's own cost (selection, grouping, storing) with an AI
// that answers at once: undecided postings, five to a role group.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "ai/evaluation_worker.h"
#include "foundation/paths.h"
#include "storage/database.h"

// GCC pairs the replaced operators with malloc and free wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The C++ heap in use and its peak: the worker's own memory, apart from
// SQLite's page cache (bounded by the connection's cache_size).
std::atomic<long long> heap_now{0};
std::atomic<long long> heap_peak{0};

// Counts the block's usable size, not the requested one, because operator delete gets only the
// pointer and must subtract the same amount. Memory taken straight from malloc, as C libraries do,
// is not counted.
void* operator new(std::size_t size) {
  void* block = std::malloc(size);
  if (!block) throw std::bad_alloc();
  const auto usable = static_cast<long long>(malloc_usable_size(block));
  // fetch_add returns the value before the addition, so usable is added again to get the total
  // with this block.
  const long long now = heap_now.fetch_add(usable) + usable;
  long long peak = heap_peak.load();
  // Raises the peak without a lock. A failed exchange reloads peak: with now 500 and peak 400,
  // another thread storing 600 first makes the exchange fail, peak becomes 600 and the loop ends.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}
void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  // The size has to be read before free, after which the pointer may no longer be used.
  heap_now.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)));
  std::free(pointer);
}
// The given size is ignored, since it can be smaller than the usable size that was added.
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

namespace fs = std::filesystem;

constexpr int POSTINGS_PER_GROUP = 5;
// 1,507 characters: 1,500 of text and 7 of tags.
const std::string DESCRIPTION = "<p>" + std::string(1500, 'x') + "</p>";

class NullBuffer : public std::streambuf {
 protected:
  // No put area is set, so each character written arrives here. Returning it reports success and
  // keeps the stream good while the output is dropped.
  int overflow(int c) override { return c; }
};

// Starts from an empty directory named after the process and the posting count, so neither
// parallel processes nor different sizes share a database. The roots must be switched before
// setup_database, and idle connections are closed in between so that none opened under an earlier
// root is reused.
void fresh_database(long long postings, int postings_per_group = POSTINGS_PER_GROUP) {
  const fs::path root =
      fs::temp_directory_path() / ("bw-evaluation-bench-" + std::to_string(::getpid())) / std::to_string(postings);
  fs::remove_all(root);
  fs::create_directories(root);
  bw::override_roots_for_tests(BW_SOURCE_APP_DIR, root);
  bw::close_idle_database_connections();
  bw::setup_database();
  bw::with_unit_of_work(bw::UnitOfWork::Mode::WRITE, [&](bw::UnitOfWork& uow) {
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, location, "
                             "salary_min, salary_max, workplace_type, archived, description, discovered_at) VALUES "
                             "('greenhouse', ?, ?, 'Acme', '0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70', ?, 'Remote - US', "
                             "150000, 190000, 'remote', 0, ?, '2024-01-01 00:00:00.000000')");
    for (long long i = 0; i < postings; ++i) {
      insert.bind(1, std::to_string(i));
      // Integer division gives neighbouring postings the same title: at five to a group, postings
      // 0 to 4 are "Platform Engineer 0" and 5 to 9 are "Platform Engineer 1".
      insert.bind(2, "Platform Engineer " + std::to_string(i / postings_per_group));
      insert.bind(3, "https://boards.example.com/acme/jobs/" + std::to_string(i));
      insert.bind(4, DESCRIPTION);
      insert.exec();
      // A stepped statement must be reset before it can be bound and run again.
      insert.reset();
    }
  });
}

void BM_EvaluationWorker(benchmark::State& state) {
  const long long postings = state.range(0);
  fresh_database(postings);
  NullBuffer buffer;
  std::ostream out(&buffer);
  bw::EvaluationWorkerOptions options;
  options.ai_configured = [] { return true; };
  options.stop_requested = [] { return false; };
  options.max_parallel = 1;
  const bw::ordered_json answer = {{"score", 88},
                                   {"role_alignment", {{"evidence", "demonstrated"}, {"explanation", "Fits."}}},
                                   {"requirements", bw::ordered_json::array()},
                                   {"fit_reasons", bw::ordered_json::array({"Platform work"})},
                                   {"concerns", bw::ordered_json::array({"Salary range wide"})},
                                   {"unknowns", bw::ordered_json::array()}};
  options.generate = [&](const std::string&, const bw::ordered_json&, const std::string&) { return answer; };
  long long groups = 0;
  long long worker_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Without the stored evaluations every posting is undecided again, so each iteration has the
    // same work. This happens while the timer is paused.
    bw::with_unit_of_work(bw::UnitOfWork::Mode::WRITE,
                          [](bw::UnitOfWork& uow) { uow.db().exec("DELETE FROM evaluations"); });
    const long long before = heap_now.load();
    // The peak restarts at the present heap, after the delete, so the difference taken later is
    // this run's own growth: 10 MB before and a peak of 14 MB give 4 MB.
    heap_peak.store(before);
    state.ResumeTiming();
    groups = bw::run_evaluation_worker(out, options).groups;
    worker_peak = std::max(worker_peak, heap_peak.load() - before);
  }
  state.counters["worker_heap_peak_kb"] = static_cast<double>(worker_peak) / 1024.0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["groups"] = static_cast<double>(groups);
  // Linux gives ru_maxrss in kilobytes, so one division makes megabytes. It is the high-water mark
  // of the whole process and never falls, so a later size also carries the peak of earlier ones.
  state.counters["peak_rss_mb_process"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // The rate multiplies by the iterations and divides by the time; inverting it gives seconds per
  // group. For 400 groups, 3 iterations and 1.2 seconds: 1,200 / 1.2 = 1,000 per second, shown as
  // 0.001 s.
  state.counters["per_group"] = benchmark::Counter(
      static_cast<double>(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["per_posting"] = benchmark::Counter(
      static_cast<double>(postings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluationWorker)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Wall time of 200 groups with an AI that answers after a fixed delay, at
// 1, 2, 4 and 8 groups in flight.
void BM_GroupsInFlight(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  const auto delay = std::chrono::milliseconds(state.range(1));
  // One posting per group makes 200 postings 200 groups.
  fresh_database(200, 1);
  NullBuffer buffer;
  std::ostream out(&buffer);
  bw::EvaluationWorkerOptions options;
  options.ai_configured = [] { return true; };
  options.stop_requested = [] { return false; };
  options.max_parallel = in_flight;
  const bw::ordered_json answer = {{"score", 80},
                                   {"role_alignment", {{"evidence", "partial"}, {"explanation", "Some fit."}}},
                                   {"requirements", bw::ordered_json::array()},
                                   {"fit_reasons", bw::ordered_json::array()},
                                   {"concerns", bw::ordered_json::array()},
                                   {"unknowns", bw::ordered_json::array()}};
  options.generate = [&](const std::string&, const bw::ordered_json&, const std::string&) {
    std::this_thread::sleep_for(delay);
    return answer;
  };
  for (auto _ : state) {
    state.PauseTiming();
    bw::with_unit_of_work(bw::UnitOfWork::Mode::WRITE,
                          [](bw::UnitOfWork& uow) { uow.db().exec("DELETE FROM evaluations"); });
    state.ResumeTiming();
    const auto counts = bw::run_evaluation_worker(out, options);
    state.counters["peak_in_flight"] = counts.peak_in_flight;
  }
}
// Real time is needed because a sleeping thread uses almost no CPU time. At one 50 ms answer per
// group, the delays alone add up to 10 s with one group in flight and 1.25 s with eight.
BENCHMARK(BM_GroupsInFlight)
    ->ArgsProduct({{1, 2, 4, 8}, {50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
