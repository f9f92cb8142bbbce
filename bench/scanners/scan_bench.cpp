// One provider's scan in this process against the fake board server on
// loopback: 200 boards of 50 new postings each (every one fetched in detail),
// then the same scan again with everything already processed. CPU time is
// the scanning thread's only (the fake server runs on other threads).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "ats/common/ingestion.h"
#include "ats/common/scan.h"
#include "ats/common/scanner_worker.h"
#include "companies/catalog.h"
#include "filters/filters.h"
#include "foundation/paths.h"
#include "scan_support/boards.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace {

using namespace bw;
using namespace bw::test;

constexpr int BOARDS = 200;
constexpr int POSTINGS = 50;

struct Bench {
  Bench() {
    data_root = dir.path() / "data-root";
    override_roots_for_tests(source_app_dir(), data_root);
    std::vector<nlohmann::ordered_json> companies;
    for (int b = 0; b < BOARDS; ++b) {
      const std::string board = "bench" + std::to_string(b);
      std::vector<Posting> list;
      for (int p = 0; p < POSTINGS; ++p) {
        Posting posting(std::to_string(100000 + b * POSTINGS + p));
        posting.remote = p % 3 != 2;
        posting.description =
            "<p>We build the platform.</p><ul><li>Own services</li><li>Pay $150,000 - $180,000</li></ul>";
        list.push_back(posting);
      }
      companies.push_back(company_record(company_uuid(b + 1), "Bench " + std::to_string(b), "greenhouse",
                                         serve_board(server, "greenhouse", board, list)));
    }
    write_catalog(data_root, companies);
    server.install_rewrites();
    configure_filter_profile(scan_profile());
    set_marker_stream(markers);
  }
  void fresh_database() {
    flush_processed_listings();
    close_idle_database_connections();
    std::filesystem::remove_all(data_root / "data" / "brindlewick.db");
    std::filesystem::remove_all(data_root / "data" / "brindlewick.db-wal");
    std::filesystem::remove_all(data_root / "data" / "brindlewick.db-shm");
    setup_database();
    clear_company_cache();
    reset_ingestion_state();
  }
  TempDir dir{"bw-scan-bench-"};
  std::filesystem::path data_root;
  FakeBoards server;
  std::FILE* markers = std::fopen("/dev/null", "w");
};

Bench& bench() {
  static Bench* instance = new Bench();
  return *instance;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void report(benchmark::State& state, double listings, double cpu_seconds) {
  state.counters["listings"] = listings;
  state.counters["cpu_per_listing_us"] = cpu_seconds * 1e6 / (listings * static_cast<double>(state.iterations()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb_process"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ScanNewPostings(benchmark::State& state) {
  Bench& b = bench();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.fresh_database();
    state.ResumeTiming();
    const double started = thread_cpu_seconds();
    ScanStatistics stats = run_scan(*find_scanner("greenhouse"));
    flush_processed_listings();
    cpu += thread_cpu_seconds() - started;
    benchmark::DoNotOptimize(stats);
    if (stats.jobs_retrieved != BOARDS * POSTINGS) state.SkipWithError("not every posting was retrieved");
  }
  report(state, BOARDS * POSTINGS, cpu);
}

void BM_ScanEverythingProcessed(benchmark::State& state) {
  Bench& b = bench();
  b.fresh_database();
  run_scan(*find_scanner("greenhouse"));
  flush_processed_listings();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_ingestion_state();  // a new worker loads the processed listings again
    state.ResumeTiming();
    const double started = thread_cpu_seconds();
    ScanStatistics stats = run_scan(*find_scanner("greenhouse"));
    cpu += thread_cpu_seconds() - started;
    if (stats.skipped_processed != BOARDS * POSTINGS) state.SkipWithError("not everything was skipped");
  }
  report(state, BOARDS * POSTINGS, cpu);
}

// Wall time is the figure that matters for a scan; CPU time is the thread's.
BENCHMARK(BM_ScanNewPostings)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ScanEverythingProcessed)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
