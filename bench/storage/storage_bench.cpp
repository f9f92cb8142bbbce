// Throughput of the job database's write and read paths, against the sqlite3
// shell doing the same inserts with the same connection settings.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/paths.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "storage/schema.h"

namespace {

namespace fs = std::filesystem;

// Times saving jobs, flushing and loading processed-listing marks and checking the database, with
// the sqlite3 shell as a reference for the inserts. Every benchmark begins with fresh_data_root,
// which points the storage code at a new directory with an empty schema, so rows from an earlier
// one do not weigh on it. Large tables are filled by direct inserts in a single transaction ahead
// of the timed loop. main removes all the directories once the benchmarks have run.
const std::string DESCRIPTION = "<p>" + std::string(1500, 'x') + "</p>";

// Directories are numbered under one parent named after the process id. The library may call a
// benchmark several times to settle its iteration count, and each call gets a new number. The
// roots are switched and idle connections closed before setup_database, so that it works on the
// new file and not through a connection to the previous one.
fs::path fresh_data_root() {
  static int counter = 0;
  const fs::path root =
      fs::temp_directory_path() / ("bw-storage-bench-" + std::to_string(::getpid())) / std::to_string(++counter);
  fs::create_directories(root);
  bw::override_roots_for_tests(BW_SOURCE_APP_DIR, root);
  bw::close_idle_database_connections();
  bw::setup_database();
  return root;
}

// Only source_job_id and url depend on n, so the same n gives the same listing again. Callers that
// want an insert must keep n moving.
bw::Job make_job(long long n) {
  bw::Job job;
  job.source = "greenhouse";
  job.source_job_id = std::to_string(n);
  job.title = "Senior Platform Engineer";
  job.company = "Acme";
  job.company_id = "0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70";
  job.url = "https://boards.example.com/acme/jobs/" + std::to_string(n);
  job.location = "Remote - US";
  job.salary = "$150,000 - $190,000";
  job.salary_min = 150000;
  job.salary_max = 190000;
  job.workplace_type = "remote";
  job.job_type = "full-time";
  job.description = DESCRIPTION;
  return job;
}

// Jobs inserted directly, many to a transaction, to prepare large databases.
void fill_jobs(long long count) {
  bw::with_unit_of_work(bw::UnitOfWork::Mode::WRITE, [&](bw::UnitOfWork& uow) {
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, location, "
                             "workplace_type, archived, description, discovered_at) "
                             "VALUES ('greenhouse', ?, 'Engineer', 'Acme', ?, ?, 'Remote', 'remote', 0, ?, "
                             "'2024-01-01 00:00:00.000000')");
    for (long long i = 0; i < count; ++i) {
      insert.bind(1, std::to_string(i));
      // Spreads the jobs over 500 companies: job 1234 belongs to company-234.
      insert.bind(2, "company-" + std::to_string(i % 500));
      insert.bind(3, "https://boards.example.com/j/" + std::to_string(i));
      insert.bind(4, DESCRIPTION);
      insert.exec();
      // A stepped statement must be reset before it can be bound again. The old bindings survive
      // the reset, but each pass overwrites all four.
      insert.reset();
    }
  });
}

void BM_SaveJobNew(benchmark::State& state) {
  fresh_data_root();
  long long n = 0;
  for (auto _ : state) {
    // Building the job is part of the measured time; the growing n makes each save a new row.
    auto saved = bw::save_job(make_job(n++));
    benchmark::DoNotOptimize(saved);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveJobNew)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// save_job beside the same with only the declared indexes (the reading
// indexes and the search index dropped), over an empty table and over one already holding jobs.
void save_job_over(benchmark::State& state, bool reading_indexes) {
  fresh_data_root();
  // With an argument of 0 this inserts nothing and the table stays empty.
  fill_jobs(state.range(0));
  if (!reading_indexes) {
    bw::with_unit_of_work(bw::UnitOfWork::Mode::WRITE, [](bw::UnitOfWork& uow) {
      for (const auto& table : bw::schema_tables()) {
        for (const auto& index : table.query_indexes) uow.db().exec("DROP INDEX " + index.name);
      }
      // The search index too, and the triggers on jobs that keep it.
      for (const auto& trigger : bw::job_search_index().triggers) uow.db().exec("DROP TRIGGER " + trigger.name);
      // Dropped after its triggers: one left on jobs would fire on the next insert and fail for
      // want of this table.
      uow.db().exec("DROP TABLE " + bw::job_search_index().table);
    });
  }
  // Starts well above the ids 0 to 19999 that fill_jobs can have used for the same source, so
  // every save is an insert and not a duplicate.
  long long n = 1'000'000;
  for (auto _ : state) {
    auto saved = bw::save_job(make_job(n++));
    benchmark::DoNotOptimize(saved);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SaveJobWithReadingIndexes(benchmark::State& state) { save_job_over(state, true); }
void BM_SaveJobDeclaredIndexesOnly(benchmark::State& state) { save_job_over(state, false); }
BENCHMARK(BM_SaveJobWithReadingIndexes)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SaveJobDeclaredIndexesOnly)
    ->Arg(0)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

// Makes an SQL string literal by doubling single quotes: O'Neil becomes 'O''Neil'.
std::string sql_text(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The floor: the sqlite3 shell inserting the same rows, one transaction each.
void BM_SqliteShellInserts(benchmark::State& state) {
  const fs::path root = fresh_data_root();
  // setup_database may have left a connection open; closing it leaves the file to the shell
  // process.
  bw::close_idle_database_connections();
  const long long rows = state.range(0);
  long long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path script = root / "inserts.sql";
    {
      // The enclosing block closes the stream, so the whole script is on disk before the shell
      // reads it.
      std::ofstream out(script);
      // With .bail on the shell stops at the first failed statement and exits with a non-zero
      // status, which is what the check on std::system relies on.
      out << ".bail on\nPRAGMA synchronous=NORMAL;\nPRAGMA busy_timeout=5000;\nPRAGMA cache_size=-32768;\n"
             "PRAGMA foreign_keys=ON;\n";
      for (long long i = 0; i < rows; ++i) {
        // next carries on across iterations, so the second script starts at 5000 and repeats no
        // id. The table therefore grows from one iteration to the next.
        const bw::Job job = make_job(next++);
        // make_job fills every optional field dereferenced here. If it stops setting one, this
        // must write NULL for it instead.
        out << "BEGIN;\nINSERT INTO jobs (source, source_job_id, source_listing_id, title, company, company_id, url, "
               "location, salary, salary_min, salary_max, travel_percent, workplace_type, job_type, archived, "
               "description, discovered_at) VALUES ("
            << sql_text(job.source) << ", " << sql_text(job.source_job_id) << ", NULL, " << sql_text(job.title) << ", "
            << sql_text(job.company) << ", " << sql_text(job.company_id) << ", " << sql_text(job.url) << ", "
            << sql_text(*job.location) << ", " << sql_text(*job.salary) << ", " << *job.salary_min << ", "
            << *job.salary_max << ", NULL, " << sql_text(job.workplace_type) << ", " << sql_text(*job.job_type)
            << ", 0, " << sql_text(*job.description) << ", " << sql_text(bw::format_utc_datetime(bw::now_utc()))
            << ");\nCOMMIT;\n";
      }
    }
    const std::string command =
        "sqlite3 '" + bw::paths().DATABASE_PATH.string() + "' < '" + script.string() + "' > /dev/null";
    state.ResumeTiming();
    // The time includes starting the shell once per script, spread over all its rows.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SqliteShellInserts)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// One batch of 100 processed-listing marks: the 100th mark's flush.
void BM_FlushHundredMarks(benchmark::State& state) {
  fresh_data_root();
  long long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Leaves the buffer one short of a full batch without being timed, so the next mark sets off
    // the flush. The 99 has to follow the batch size used by record_processed_listing.
    for (int i = 0; i < 99; ++i) bw::record_processed_listing("lever", "listing-" + std::to_string(n++), "passed");
    state.ResumeTiming();
    bw::record_processed_listing("lever", "listing-" + std::to_string(n++), "passed");
  }
  // Only one mark is timed per iteration, but its flush writes all 100, so all of them count as
  // items.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FlushHundredMarks)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_LoadProcessedIds(benchmark::State& state) {
  fresh_data_root();
  const long long rows = state.range(0);
  bw::with_unit_of_work(bw::UnitOfWork::Mode::WRITE, [&](bw::UnitOfWork& uow) {
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) "
                             "VALUES ('lever', ?, '2024-01-01 00:00:00.000000', ?)");
    for (long long i = 0; i < rows; ++i) {
      // Counting from 1000000 keeps the ids the same length for any row count used here.
      insert.bind(1, "0f8d3c2e-" + std::to_string(1000000 + i));
      // Every tenth row is filtered: of 100,000 rows, 10,000 are filtered and 90,000 passed.
      insert.bind(2, i % 10 == 0 ? "filtered" : "passed");
      insert.exec();
      insert.reset();
    }
  });
  for (auto _ : state) {
    // Nothing is written between iterations, so each one loads the same rows.
    auto ids = bw::load_processed_listing_ids("lever");
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_LoadProcessedIds)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_CheckDatabase(benchmark::State& state) {
  fresh_data_root();
  // Filled once before the loop, so only the check itself is timed.
  fill_jobs(state.range(0));
  for (auto _ : state) {
    auto result = bw::check_database();
    if (!result.ok) state.SkipWithError("check failed");
  }
}
BENCHMARK(BM_CheckDatabase)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the directories can be removed after the last
// benchmark. The path must match the parent built in fresh_data_root. The error_code overload
// keeps a failed removal from throwing and spoiling the exit status.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / ("bw-storage-bench-" + std::to_string(::getpid())), ignored);
  return 0;
}
