// One provider's scan in this process against the fake board server on
// loopback: 200 boards of 50 new postings each (every one fetched in detail),
// then the same scan again with everything already processed. CPU time is
// the scanning thread's only (the fake server runs on other threads).
// Workday, SmartRecruiters and Personio scan 40 boards of 50 each in the
// same run (Workday's detail pacing on a clock its waits move), and one
// Workday board of 200 postings is scanned with the real pacing.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "ats/common/client.h"
#include "ats/common/ingestion.h"
#include "ats/common/scan.h"
#include "ats/common/scanner_worker.h"
#include "ats/workday/client.h"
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

// Scans whole providers through run_scan in this process and reports the cost per listing, or the
// request gaps for the paced Workday board. The benchmarks share one Bench, which holds the fake
// boards, the company catalogue and a temporary data root. Before a scan they reset the database
// or the ingestion state with the timer paused, and afterwards they check the listing count so
// that a partial scan is not reported as a fast one. The paced benchmark cuts the shared catalogue
// down to one company, so it has to stay registered last.
constexpr int BOARDS = 200;
constexpr int POSTINGS = 50;
constexpr int LATER_BOARDS = 40;
constexpr const char* LATER_PROVIDERS[] = {"workday", "smartrecruiters", "personio"};
constexpr int PACED_POSTINGS = 200;

// The id's form depends on the provider: n = 7 gives "/job/Remote/Engineer_R-7" for workday, "7"
// for personio and "100007" for the rest. Callers must keep n distinct within a provider; p only
// decides whether the posting is remote.
Posting bench_posting(const std::string& provider, int n, int p) {
  Posting posting(provider == "workday"    ? "/job/Remote/Engineer_R-" + std::to_string(n)
                  : provider == "personio" ? std::to_string(n)
                                           : std::to_string(100000 + n));
  // Two in three are remote: p = 0 and 1 are, p = 2 is not. Over a board of 50 that makes 34
  // remote and 16 not.
  posting.remote = p % 3 != 2;
  posting.description = "<p>We build the platform.</p><ul><li>Own services</li><li>Pay $150,000 - $180,000</li></ul>";
  return posting;
}

struct Bench {
  Bench() {
    data_root = dir.path() / "data-root";
    // Comes before anything is stored, so the catalogue and the database land in the temporary
    // directory and not in the real data root.
    override_roots_for_tests(source_app_dir(), data_root);
    std::vector<nlohmann::ordered_json> companies;
    for (int b = 0; b < BOARDS; ++b) {
      const std::string board = "bench" + std::to_string(b);
      std::vector<Posting> list;
      for (int p = 0; p < POSTINGS; ++p) {
        // Ids run on from board to board, so none repeats: board 0 has 100000 to 100049, board 1
        // starts at 100050, and the last board ends at 109999.
        Posting posting(std::to_string(100000 + b * POSTINGS + p));
        posting.remote = p % 3 != 2;
        posting.description =
            "<p>We build the platform.</p><ul><li>Own services</li><li>Pay $150,000 - $180,000</li></ul>";
        list.push_back(posting);
      }
      companies.push_back(company_record(company_uuid(b + 1), "Bench " + std::to_string(b), "greenhouse",
                                         serve_board(server, "greenhouse", board, list)));
    }
    // Company numbers 1 to 200 are taken by the greenhouse boards. The later providers use 201 to
    // 320, and the paced board gets 321.
    int next = BOARDS + 1;
    for (const std::string provider : LATER_PROVIDERS) {
      for (int b = 0; b < LATER_BOARDS; ++b) {
        // Two letters of the provider keep the board names apart, as in "benchwo0" and "benchsm0",
        // and apart from greenhouse's "bench0".
        const std::string board = "bench" + provider.substr(0, 2) + std::to_string(b);
        std::vector<Posting> list;
        for (int p = 0; p < POSTINGS; ++p) list.push_back(bench_posting(provider, b * POSTINGS + p, p));
        companies.push_back(company_record(company_uuid(next++), "Bench " + board, provider,
                                           serve_board(server, provider, board, list)));
      }
    }
    std::vector<Posting> paced;
    // Numbers from 900000 stay clear of the 0 to 1999 used by the other Workday boards. Passing p
    // = 0 makes every paced posting remote.
    for (int p = 0; p < PACED_POSTINGS; ++p) paced.push_back(bench_posting("workday", 900000 + p, 0));
    companies.push_back(
        company_record(company_uuid(next++), "Paced", "workday", serve_board(server, "workday", "paced", paced)));
    write_catalog(data_root, companies);
    server.install_rewrites();
    configure_filter_profile(scan_profile());
    // Keeps the scanners' progress lines out of the benchmark's own output.
    set_marker_stream(markers);
  }
  // The order matters. Pending marks are flushed and connections closed while the old file still
  // exists, so neither carries over into the new database. The -wal and -shm files go too, since
  // they belong to the deleted database. The in-memory company and ingestion state is cleared
  // last, or the next scan could still skip listings the new database knows nothing of. On the
  // first call there may be no files yet, which remove_all accepts.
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

// Built on the first call and kept for the life of the process. Benchmarks call it ahead of their
// loops, so serving the boards is never part of a measured time, and whatever one benchmark
// changes in it the next one sees.
Bench& bench() {
  static Bench* instance = new Bench();
  return *instance;
}

// Only the difference between two calls on the same thread means anything.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// cpu_seconds is the sum over all iterations: 2.5 s for 10,000 listings in one iteration is 250 us
// each. ru_maxrss is in kilobytes on Linux, hence the 1024. It is the peak of the whole process,
// fake server and earlier benchmarks included, so it never falls from one benchmark to the next.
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
    // Inside the measured span, so the scan is charged for writing its last buffered marks.
    flush_processed_listings();
    cpu += thread_cpu_seconds() - started;
    benchmark::DoNotOptimize(stats);
    if (stats.jobs_retrieved != BOARDS * POSTINGS) state.SkipWithError("not every posting was retrieved");
  }
  report(state, BOARDS * POSTINGS, cpu);
}

void BM_ScanEverythingProcessed(benchmark::State& state) {
  Bench& b = bench();
  // One unmeasured scan fills the database, and the flush stores its marks so that the measured
  // scans find every listing processed. This is repeated for each repetition, since each one calls
  // the function anew.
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

// Pacing waits pass at once on a clock they move, so CPU and wall time are
// the scan's own work.
void fast_pacing() {
  // Static, so both captureless lambdas can share it. A wait of 1.5 s moves it on by 1.5 s and
  // returns at once. Calling fast_pacing again does not set it back.
  static std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  ats::set_steady_clock_for_tests([] { return now; });
  ats::set_sleeper_for_tests([](double seconds) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  });
}

void BM_ScanNewPostingsLater(benchmark::State& state, const char* provider) {
  Bench& b = bench();
  fast_pacing();
  const std::string key = provider;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.fresh_database();
    ats::workday::reset_for_tests();
    state.ResumeTiming();
    const double started = thread_cpu_seconds();
    ScanStatistics stats = run_scan(*find_scanner(key));
    flush_processed_listings();
    cpu += thread_cpu_seconds() - started;
    // The paced board is in the shared catalogue as a Workday company, so a Workday scan finds 40
    // * 50 + 200 = 2200 postings and the other providers 2000.
    const int expected = LATER_BOARDS * POSTINGS + (key == "workday" ? PACED_POSTINGS : 0);
    if (stats.jobs_retrieved != expected) state.SkipWithError("not every posting was retrieved");
  }
  report(state, LATER_BOARDS * POSTINGS + (key == "workday" ? PACED_POSTINGS : 0), cpu);
}

// One Workday board of 200 new postings with the real pacing: the gaps
// between request starts as the fake server saw them.
void BM_WorkdayPacedBoard(benchmark::State& state) {
  Bench& b = bench();
  // Empty functions undo fast_pacing, whose clock and sleeper would otherwise still be in place
  // from the benchmarks before.
  ats::set_steady_clock_for_tests({});
  ats::set_sleeper_for_tests({});
  const std::string list = FakeBoards::workday_jobs("paced.wd3", "paced", "Careers");
  double min_gap = 1e9, max_gap = 0, first_gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.fresh_database();
    ats::workday::reset_for_tests();
    // Only the paced board is in this scan's reach.
    std::vector<nlohmann::ordered_json> paced;
    for (const auto& record : read_catalog(b.data_root)) {
      if (record.value("name", "") == "Paced") paced.push_back(nlohmann::ordered_json::parse(record.dump()));
    }
    write_catalog(b.data_root, paced);
    // Needed a second time: fresh_database cleared the cache before the catalogue was rewritten.
    clear_company_cache();
    b.server.clear_requests();
    state.ResumeTiming();
    ScanStatistics stats = run_scan(*find_scanner("workday"));
    flush_processed_listings();
    if (stats.jobs_retrieved != PACED_POSTINGS) state.SkipWithError("not every posting was retrieved");
    std::vector<std::chrono::steady_clock::time_point> starts;
    for (const auto& request : b.server.requests()) {
      if (request.path.find("/workday/paced.wd3/") == 0) starts.push_back(request.at);
    }
    const std::size_t pages = b.server.request_count(list);
    // Relies on every list page being requested before the first detail. With 10 pages and 200
    // details there are 210 starts: gaps 1 to 9 lie between list pages and are ignored, gap 10
    // runs from the last page to the first detail, and gaps 10 to 209 go into the minimum and
    // maximum.
    for (std::size_t i = 1; i < starts.size(); ++i) {
      const double gap = std::chrono::duration<double>(starts[i] - starts[i - 1]).count();
      if (i == pages) first_gap = gap;
      if (i >= pages) {
        min_gap = std::min(min_gap, gap);
        max_gap = std::max(max_gap, gap);
      }
    }
    state.counters["list_pages"] = static_cast<double>(pages);
    state.counters["details"] = static_cast<double>(starts.size() - pages);
  }
  state.counters["min_detail_gap_s"] = min_gap;
  state.counters["max_detail_gap_s"] = max_gap;
  state.counters["list_to_first_detail_s"] = first_gap;
}

// Wall time is the figure that matters for a scan; CPU time is the thread's.
BENCHMARK(BM_ScanNewPostings)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ScanEverythingProcessed)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanNewPostingsLater, workday, "workday")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanNewPostingsLater, smartrecruiters, "smartrecruiters")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanNewPostingsLater, personio, "personio")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(BM_WorkdayPacedBoard)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
