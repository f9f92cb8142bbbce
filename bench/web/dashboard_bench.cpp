// The dashboard request over 100,000 jobs with evaluations, for each filter
// and each sort, with and without search, beside the same SQL run directly
// through SQLite in the same run; and the on-hold summary.
//
//   build/bin/dashboard_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <httplib.h>

#include "companies/catalog.h"
#include "dashboard_seed.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/dashboard_query.h"
#include "storage/database.h"
#include "web/dashboard_state.h"
#include "web/server.h"

namespace {

namespace fs = std::filesystem;
using namespace bw;
using namespace bw::web;

constexpr int JOBS = DASHBOARD_BENCH_JOBS;

struct World {
  fs::path root;
  JobSearchRunner runner;
  ActivityClock activity;
  ViewStateSigner signer;
  std::unique_ptr<TemplateEnvironment> templates;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<Router> router;

  World() {
    std::random_device device;
    root = fs::temp_directory_path() / ("bw-dash-bench-" + std::to_string(device()));
    fs::create_directories(root / "data");
    override_roots_for_tests(BW_SOURCE_APP_DIR, root / "data");
    setup_database();
    restore_default_companies();  // as the server does at start
    update_profile([](ordered_json& p) { p["first_launch_seen"] = true; });
    seed_dashboard_jobs(JOBS);
    templates = std::make_unique<TemplateEnvironment>(paths().TEMPLATES_DIR, AppInfo{"Brindlewick", "0.0.1"});
    context = std::make_unique<AppContext>(AppContext{0, runner, activity, signer, *templates, [] {}});
    router = std::make_unique<Router>(all_routes());
  }
  ~World() {
    close_idle_database_connections();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World& world() {
  // Never destroyed (the connection pool may go first); its folder goes at exit.
  static World* w = [] {
    auto* created = new World();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(world().root, ec);
    });
    return created;
  }();
  return *w;
}

struct Config {
  std::string filter;
  std::string sort;  // "" : the filter's default
  std::string search;
};

json state_of(const Config& c) {
  json state = {{"filter", c.filter}, {"search", c.search}, {"page", 3}};
  if (!c.sort.empty()) {
    state["sort_by_filter"] = {{c.filter, {{"sort", c.sort}, {"direction", c.sort == "score" ? "desc" : "asc"}}}};
  }
  return state;
}

void page_request(benchmark::State& bench, Config config) {
  World& w = world();
  httplib::Request raw;
  raw.method = "GET";
  raw.path = "/";
  raw.headers.emplace(
      "Cookie", std::string(VIEW_STATE_COOKIE) + "=" + w.signer.sign(json{{"dashboard_state", state_of(config)}}));
  for (auto _ : bench) {
    const Response r = dispatch_request(*w.router, raw, *w.context);
    if (r.status != 200) bench.SkipWithError("the page failed");
    benchmark::DoNotOptimize(r.body.data());
  }
}

// The page's statements, stepped through on a plain connection of its own.
void raw_sql(benchmark::State& bench, Config config) {
  world();
  const DashboardState state = get_dashboard_state(state_of(config));
  const DashboardSql sql = dashboard_sql(state);
  SQLite::Database db(paths().DATABASE_PATH, SQLite::OPEN_READONLY);
  db.exec("PRAGMA cache_size = -32768");
  const bool search = !state.search.empty();
  const std::string pattern = dashboard_search_pattern(state.search);
  auto step_all = [](SQLite::Statement& s) {
    std::int64_t n = 0;
    while (s.executeStep()) n += s.getColumn(0).getInt64();
    s.reset();
    return n;
  };
  SQLite::Statement counts(db, DASHBOARD_EVALUATION_COUNTS_SQL);
  SQLite::Statement total(db, DASHBOARD_JOB_COUNT_SQL);
  SQLite::Statement matching(db, sql.count);
  // The open list by score pages among its scored jobs when it can, as the page does.
  const bool among_scored = !sql.leading_ids.empty();
  SQLite::Statement ids(db, among_scored ? sql.leading_ids : sql.ids);
  std::optional<SQLite::Statement> scored;
  if (among_scored) scored.emplace(db, sql.leading_count);
  SQLite::Statement rows(db,
                         "SELECT j.*, e.* FROM jobs j LEFT JOIN evaluations e ON e.job_id = j.id WHERE j.id IN "
                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (auto _ : bench) {
    std::int64_t sink = step_all(counts) + step_all(total);
    if (search) matching.bind(1, pattern);
    // The open list without search takes its total from the headline counts.
    if (!uses_reason_sort(state) && (search || state.filter != "active")) sink += step_all(matching);
    if (scored) sink += step_all(*scored);
    int index = 1;
    if (search) ids.bind(index++, pattern);
    if (!uses_reason_sort(state)) {
      ids.bind(index++, DASHBOARD_PER_PAGE);
      ids.bind(index, 2 * DASHBOARD_PER_PAGE);
    }
    std::vector<std::int64_t> found;
    while (ids.executeStep()) found.push_back(ids.getColumn(0).getInt64());
    ids.reset();
    for (int i = 0; i < DASHBOARD_PER_PAGE; ++i) {
      rows.bind(i + 1, static_cast<int64_t>(i < static_cast<int>(found.size()) ? found[i] : 0));
    }
    sink += step_all(rows);
    benchmark::DoNotOptimize(sink);
  }
}

void on_hold_summary(benchmark::State& bench) {
  World& w = world();
  httplib::Request raw;
  raw.method = "GET";
  raw.path = "/dashboard/on-hold-reasons";
  for (auto _ : bench) {
    const Response r = dispatch_request(*w.router, raw, *w.context);
    benchmark::DoNotOptimize(r.body.data());
  }
}

void on_hold_summary_sql(benchmark::State& bench) {
  world();
  SQLite::Database db(paths().DATABASE_PATH, SQLite::OPEN_READONLY);
  db.exec("PRAGMA cache_size = -32768");
  SQLite::Statement query(db,
                          "SELECT e.job_id, e.hard_filter_reason FROM evaluations e "
                          "WHERE e.state = 'quarantine' AND e.user_decision IS NULL");
  SQLite::Statement travel(db, "SELECT travel_percent FROM jobs WHERE id = ?");
  for (auto _ : bench) {
    std::size_t n = 0;
    std::vector<std::int64_t> ids;
    while (query.executeStep()) {
      n += query.getColumn(1).size();
      // The same share of travel reasons as the seed: one in five.
      if (query.getColumn(0).getInt64() % 5 == 0) ids.push_back(query.getColumn(0).getInt64());
    }
    query.reset();
    for (const auto id : ids) {
      travel.reset();
      travel.bind(1, static_cast<int64_t>(id));
      if (travel.executeStep()) n += static_cast<std::size_t>(travel.getColumn(0).getInt());
    }
    travel.reset();
    benchmark::DoNotOptimize(n);
  }
}

// A common word (in most titles) and a rare one (one company's jobs, in
// another case than stored).
constexpr const char* COMMON_WORD = "engineer";
constexpr const char* RARE_WORD = "company 417";

int register_all() {
  std::vector<Config> configs;
  for (const char* search : {"", COMMON_WORD, RARE_WORD}) {
    for (const auto& filter : VALID_DASHBOARD_FILTERS) configs.push_back({filter, "", search});
    for (const auto& sort : VALID_DASHBOARD_SORTS) {
      if (sort != "score") configs.push_back({"active", sort, search});
    }
  }
  for (const auto& c : configs) {
    const std::string name = c.filter + "/" + (c.sort.empty() ? "default" : c.sort) +
                             (c.search.empty() ? "" : c.search == COMMON_WORD ? "/common" : "/rare");
    benchmark::RegisterBenchmark(("page/" + name).c_str(), page_request, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("sql/" + name).c_str(), raw_sql, c)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("on_hold_summary/page", on_hold_summary)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("on_hold_summary/sql", on_hold_summary_sql)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
