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
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "web/dashboard_query.h"
#include "web/server.h"

namespace {

namespace fs = std::filesystem;
using namespace bw;
using namespace bw::web;

constexpr int JOBS = 100'000;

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
    seed();
    templates = std::make_unique<TemplateEnvironment>(paths().TEMPLATES_DIR, AppInfo{"Brindlewick", "0.0.1"});
    context = std::make_unique<AppContext>(AppContext{0, runner, activity, signer, *templates, [] {}});
    router = std::make_unique<Router>(all_routes());
  }
  ~World() {
    close_idle_database_connections();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void seed() {
    const char* roles[] = {"Software Engineer",         "Senior Backend Engineer", "Data Scientist",
                           "Product Manager",           "Staff Platform Engineer", "Engineering Manager",
                           "Site Reliability Engineer", "Frontend Developer",      "Machine Learning Engineer",
                           "Solutions Architect"};
    const char* places[] = {
        "Berlin, Germany", "Remote", "New York, NY",  "London, United Kingdom", "Austin, TX", "Zürich, Switzerland",
        "Toronto, Canada", "",       "Paris, France", "Amsterdam, Netherlands"};
    const char* reasons[] = {R"(["Maximum base salary is below $100,000"])", R"(["Travel requirement is 40%"])",
                             R"(["Job is not in a target role"])", R"(["Job is onsite; remote work is required"])",
                             R"x(["Location is not compatible with the candidate's country (Germany)"])x"};
    const char* recommendations[] = {"STRONG FIT", "REVIEW", "FAIL"};
    const char* decisions[] = {"APPLY", "SAVE", "PASS", "APPLY_PASS"};
    std::string description;
    for (int i = 0; i < 40; ++i) description += "<p>We build dependable software for people who rely on it daily.</p>";
    std::mt19937 random(42);
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
      SQLite::Statement job(uow.db(),
                            "INSERT INTO jobs (id, source, source_job_id, title, company, company_id, url, location, "
                            "salary, salary_min, salary_max, travel_percent, workplace_type, archived, description, "
                            "discovered_at) VALUES (?, 'greenhouse', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'remote', 0, ?, ?)");
      SQLite::Statement ev(uow.db(),
                           "INSERT INTO evaluations (job_id, state, score, hard_filter_reason, ai_recommendation, "
                           "ai_fit_reasons, ai_concerns, ai_unknowns, ai_hard_constraint_violations, user_decision) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      const UtcTime base = *parse_iso_datetime("2026-01-01T00:00:00Z");
      for (int i = 1; i <= JOBS; ++i) {
        const int company = static_cast<int>(random() % 800);
        job.reset();
        job.clearBindings();
        job.bind(1, i);
        job.bind(2, std::to_string(i));
        job.bind(3, std::string(roles[random() % 10]) + " " + std::to_string(i % 97));
        job.bind(4, "Company " + std::to_string(company));
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", company);
        job.bind(5, uuid);
        job.bind(6, "https://jobs.example.com/" + std::to_string(i));
        if (random() % 20) job.bind(7, places[random() % 10]);
        if (random() % 10 < 6) {
          const int low = 60'000 + static_cast<int>(random() % 120) * 1000;
          job.bind(8, "$" + std::to_string(low));
          job.bind(9, low);
          job.bind(10, low + 40'000);
        }
        if (random() % 5 == 0) job.bind(11, static_cast<int>(random() % 100));
        job.bind(12, description);
        job.bind(13, to_db_datetime(base + std::chrono::minutes(i * 3)));
        job.exec();
        const unsigned kind = random() % 100;
        if (kind < 10) continue;  // waiting for its first evaluation
        ev.reset();
        ev.clearBindings();
        ev.bind(1, i);
        if (kind < 25) {
          ev.bind(2, "quarantine");
          ev.bind(4, reasons[random() % 5]);
        } else {
          ev.bind(2, "active");
          ev.bind(3, static_cast<int>(random() % 101));
          ev.bind(5, recommendations[random() % 3]);
          ev.bind(6, R"(["Strong C++ background", "Remote friendly", "Matches the seniority"])");
          ev.bind(7, R"(["Salary not stated"])");
          ev.bind(8, R"(["Team size"])");
          ev.bind(9, "[]");
        }
        if (random() % 10 == 0) ev.bind(10, decisions[random() % 4]);
        ev.exec();
      }
    });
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

int register_all() {
  std::vector<Config> configs;
  for (const auto& filter : VALID_DASHBOARD_FILTERS) configs.push_back({filter, "", ""});
  for (const auto& sort : VALID_DASHBOARD_SORTS) {
    if (sort != "score") configs.push_back({"active", sort, ""});
  }
  const std::size_t plain = configs.size();
  for (std::size_t i = 0; i < plain; ++i) configs.push_back({configs[i].filter, configs[i].sort, "engineer"});
  for (const auto& c : configs) {
    const std::string name =
        c.filter + "/" + (c.sort.empty() ? "default" : c.sort) + (c.search.empty() ? "" : "/search");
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
