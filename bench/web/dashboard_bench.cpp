// The dashboard request over 100,000 jobs with evaluations, for each filter
// and each sort, without search, with a common word and with a rare one,
// beside the same SQL run directly through SQLite in the same run; and the
// on-hold summary.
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

// The size is shared with the tool that prepares load-test data, so both work on the same number
// of jobs unless that tool is given another.
constexpr int JOBS = DASHBOARD_BENCH_JOBS;

// Holds everything a request needs, built once in a temporary tree. Members are declared in the
// order they are needed: context takes the runner, activity clock, signer and templates, so these
// come before it.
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
    // The random number gives each run its own folder, so two runs at once don't write to the same
    // database.
    root = fs::temp_directory_path() / ("bw-dash-bench-" + std::to_string(device()));
    fs::create_directories(root / "data");
    // The roots must be redirected before the database is set up. Every later step goes through
    // paths(), and without this line the seed would go into the normal data folder.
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

// The first caller pays for creating and seeding the database. Each benchmark therefore calls this
// before its loop, which keeps that work out of the timings.
World& world() {
  // Never destroyed (the connection pool may go first); its folder goes at exit.
  static World* w = [] {
    auto* created = new World();
    // By the time this runs the static pointer is set, so world() returns the existing object and
    // builds nothing. The error_code overload reports a failed removal through ec, because an
    // exception leaving an exit handler would end the process abnormally.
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
  std::string direction = "";  // "" : descending for the score, else ascending
};

// An explicit direction wins. With none, sort "score" gives "desc" and any other sort gives "asc".
std::string direction_of(const Config& c) {
  if (!c.direction.empty()) return c.direction;
  return c.sort == "score" ? "desc" : "asc";
}

// Builds the view state that both the page and the raw SQL start from, so the two measure the same
// list. Page 3 must stay in step with the offset of two pages in raw_sql. Without a sort, no sort
// entry is written, and a direction set in the Config has no effect.
json state_of(const Config& c) {
  json state = {{"filter", c.filter}, {"search", c.search}, {"page", 3}};
  if (!c.sort.empty()) {
    state["sort_by_filter"] = {{c.filter, {{"sort", c.sort}, {"direction", direction_of(c)}}}};
  }
  return state;
}

void page_request(benchmark::State& bench, Config config) {
  World& w = world();
  httplib::Request raw;
  raw.method = "GET";
  raw.path = "/";
  // The state travels as a signed cookie, made with the same signer that the context holds.
  // Signing happens once, outside the timed loop.
  raw.headers.emplace(
      "Cookie", std::string(VIEW_STATE_COOKIE) + "=" + w.signer.sign(json{{"dashboard_state", state_of(config)}}));
  for (auto _ : bench) {
    const Response r = dispatch_request(*w.router, raw, *w.context);
    // Without this check a quickly served error page would count as a good time.
    if (r.status != 200) bench.SkipWithError("the page failed");
    benchmark::DoNotOptimize(r.body.data());
  }
}

// The page's statements, stepped through on a plain connection of its own:
// the choice of the search plan, the list's count and ids and the 25 rows.
// The headline counts are not among them: the page reads them only after a
// commit.
void raw_sql(benchmark::State& bench, Config config) {
  // Called for its effect alone: the database must exist before its path is opened below.
  world();
  const DashboardState state = get_dashboard_state(state_of(config));
  const SearchPlan plan = with_unit_of_work([&](UnitOfWork& uow) { return choose_search_plan(uow, state); });
  const DashboardSql sql = dashboard_sql(state, plan);
  SQLite::Database db(paths().DATABASE_PATH, SQLite::OPEN_READONLY);
  // A negative cache size is in KiB, so this allows 32 MiB of page cache.
  db.exec("PRAGMA cache_size = -32768");
  const bool search = !state.search.empty();
  const std::string pattern = dashboard_search_pattern(state.search);
  const std::string phrase = trigram_phrase(state.search);
  // Page 3 skips two pages: with 25 rows per page, the offset is 50.
  const std::int64_t offset = 2 * DASHBOARD_PER_PAGE;
  // Reads a statement to its end and sums the first column, so that every row is really fetched.
  // The reset matters: SQLite refuses new bindings on a statement that has been stepped and not
  // reset, and the next iteration binds again.
  auto step_all = [](SQLite::Statement& s) {
    std::int64_t n = 0;
    while (s.executeStep()) n += s.getColumn(0).getInt64();
    s.reset();
    return n;
  };
  // The inner LIMIT stops the scan early, so a common word costs no more than the limit allows.
  // Binding the threshold plus one tells "more than the threshold" from "exactly the threshold".
  SQLite::Statement candidates(db,
                               "SELECT COUNT(*) FROM (SELECT 1 FROM jobs_search WHERE jobs_search MATCH ?1 LIMIT ?2)");
  SQLite::Statement matching(db, sql.count);
  // The open list by score pages among its scored jobs when it can, as the page does.
  const bool among_leading = !sql.leading_ids.empty();
  SQLite::Statement ids(db, among_leading ? sql.leading_ids : sql.ids);
  // A statement is prepared when it is constructed, so the optional ones exist only for the cases
  // whose SQL is used.
  std::optional<SQLite::Statement> leading;
  if (among_leading) leading.emplace(db, sql.leading_count);
  std::optional<SQLite::Statement> groups;
  if (uses_reason_sort(state)) groups.emplace(db, sql.reason_groups);
  // The 25 placeholders must match DASHBOARD_PER_PAGE, because the loop at the end binds positions
  // 1 to that number.
  SQLite::Statement rows(db,
                         "SELECT j.*, e.* FROM jobs j LEFT JOIN evaluations e ON e.job_id = j.id WHERE j.id IN "
                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // For these two lists without a search, the total is taken as known and the count statement is
  // left out of the loop.
  const bool known_total = !search && (state.filter == "active" || state.filter == "to_decide");
  for (auto _ : bench) {
    std::int64_t sink = 0;
    // The plan itself was chosen once before the loop. This repeats the candidate count in each
    // iteration, so that the cost of choosing is part of the time.
    if (search && trigram_searchable(state.search)) {
      candidates.bind(1, phrase);
      candidates.bind(2, static_cast<int64_t>(DASHBOARD_TRIGRAM_CANDIDATES + 1));
      sink += step_all(candidates);
    }
    if (search) {
      matching.bind(1, pattern);
      matching.bind(2, static_cast<int64_t>(DASHBOARD_SEARCH_COUNT_CAP + 1));
      if (plan.count_by_trigram) matching.bind(4, phrase);
    }
    // The reason sort gets its total from the groups further down, so it doesn't run this count
    // either.
    if (!uses_reason_sort(state) && !known_total) sink += step_all(matching);
    if (leading) {
      if (search) leading->bind(1, pattern);
      // The bound value is the position of the page's last row, 50 + 25 = 75. The pattern takes
      // position 1 when there is a search, which moves this value to 2.
      leading->bind(search ? 2 : 1, static_cast<int64_t>(offset + DASHBOARD_PER_PAGE));
      sink += step_all(*leading);
    }
    std::vector<std::int64_t> found;
    if (uses_reason_sort(state) && plan.ids_by_trigram) {
      // A selective search's few held jobs, all read and sorted by label.
      ids.bind(1, pattern);
      ids.bind(4, phrase);
      // The label is computed in C++, and this plain connection can't sort by it. All matching
      // rows must be read before the first page can be cut.
      std::vector<ReasonSortItem> items;
      while (ids.executeStep()) {
        items.push_back({ids.getColumn(0).getInt64(), on_hold_reason_label(optional_text(ids.getColumn(1)))});
      }
      ids.reset();
      sort_by_reason_label(items, state.direction);
      for (std::size_t i = 0; i < items.size() && found.size() < DASHBOARD_PER_PAGE; ++i) {
        found.push_back(items[i].job_id);
      }
    } else if (uses_reason_sort(state)) {
      // The matching jobs per reason, then the page's reasons' jobs (on
      // the page the total leaves, as the page corrects it).
      std::vector<ReasonGroup> counted;
      std::int64_t total = 0;
      while (groups->executeStep()) {
        counted.push_back({optional_text(groups->getColumn(0)), groups->getColumn(1).getInt64()});
        total += counted.back().jobs;
      }
      groups->reset();
      if (search) {
        // Each category's matching jobs, counted only as far as needed.
        const std::int64_t limit = DASHBOARD_SEARCH_COUNT_CAP + 1;
        std::vector<ReasonGroup> matched;
        std::int64_t sum = 0;
        // Asking for the range from 0 to total yields the categories in page order. Counting stops
        // once the sum reaches the limit, so later categories are left out of matched.
        for (const auto& category : reason_page_slices(counted, state.direction, 0, total)) {
          if (sum >= limit) break;
          SQLite::Statement count(db, reason_slice_sql(state, plan, category, false));
          count.bind(1, pattern);
          count.bind(2, static_cast<int64_t>(limit - sum));
          // Reasons are bound from position 5, after the numbers used for pattern, limits and
          // phrase. A null reason takes no position, so index advances only for real values.
          int index = 5;
          for (const auto& reason : category.reasons) {
            if (reason) count.bind(index++, *reason);
          }
          count.executeStep();
          const std::int64_t jobs = count.getColumn(0).getInt64();
          // The query counts a whole category at once. Its count goes on the first reason and the
          // rest get 0, so the sum stays right: three reasons with 12 jobs become 12, 0, 0.
          for (std::size_t i = 0; i < category.reasons.size(); ++i)
            matched.push_back({category.reasons[i], i ? 0 : jobs});
          sum += jobs;
        }
        counted = std::move(matched);
        total = sum;
      }
      // Rounds up, with at least one page. A total of 30 gives (30 + 24) / 25 = 2 pages, so page 3
      // becomes page 2 and at is 25. A total of 0 gives page 1 and at 0.
      const std::int64_t last_page = std::max<std::int64_t>(1, (total + DASHBOARD_PER_PAGE - 1) / DASHBOARD_PER_PAGE);
      const std::int64_t at = (std::min<std::int64_t>(3, last_page) - 1) * DASHBOARD_PER_PAGE;
      for (const auto& slice : reason_page_slices(counted, state.direction, at, DASHBOARD_PER_PAGE)) {
        // The SQL depends on the slice, so it is prepared inside the loop and its preparation is
        // timed.
        SQLite::Statement query(db, reason_slice_sql(state, plan, slice));
        if (search) query.bind(1, pattern);
        query.bind(search ? 2 : 1, static_cast<int64_t>(slice.take));
        query.bind(search ? 3 : 2, static_cast<int64_t>(slice.skip));
        int index = 5;
        for (const auto& reason : slice.reasons) {
          if (reason) query.bind(index++, *reason);
        }
        while (query.executeStep()) found.push_back(query.getColumn(0).getInt64());
      }
    } else {
      int index = 1;
      if (search) ids.bind(index++, pattern);
      // The phrase is bound only when ids was prepared from sql.ids, not from sql.leading_ids.
      if (plan.ids_by_trigram && !among_leading) ids.bind(4, phrase);
      ids.bind(index++, DASHBOARD_PER_PAGE);
      ids.bind(index, static_cast<int64_t>(offset));
      while (ids.executeStep()) found.push_back(ids.getColumn(0).getInt64());
      ids.reset();
    }
    // Every position is bound again in each iteration, or ids from the last one would remain.
    // Unused positions get 0, which matches no job because the seed numbers them from 1.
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
  // INDEXED BY makes preparation fail if the index is missing, so the benchmark can't silently
  // time another plan.
  SQLite::Statement query(db,
                          "SELECT e.hard_filter_reason, COUNT(*) FROM evaluations e "
                          "INDEXED BY ix_evaluations_held_reason "
                          "WHERE e.state = 'quarantine' AND e.user_decision IS NULL GROUP BY e.hard_filter_reason");
  SQLite::Statement travel(db,
                           "SELECT j.travel_percent, COUNT(*) FROM evaluations e "
                           "INDEXED BY ix_evaluations_held_reason JOIN jobs j ON j.id = e.job_id "
                           "WHERE e.hard_filter_reason = ? AND e.state = 'quarantine' AND e.user_decision IS NULL "
                           "GROUP BY j.travel_percent");
  for (auto _ : bench) {
    std::int64_t n = 0;
    // Travel reasons are collected first and queried after the main statement is reset. The seed
    // has one reason containing "Travel", so one extra query runs per iteration.
    std::vector<std::string> travel_reasons;
    while (query.executeStep()) {
      n += query.getColumn(1).getInt64();
      const std::string reason = query.getColumn(0).getString();
      if (reason.find("Travel") != std::string::npos) travel_reasons.push_back(reason);
    }
    query.reset();
    for (const auto& reason : travel_reasons) {
      travel.reset();
      travel.bind(1, reason);
      while (travel.executeStep()) n += travel.getColumn(1).getInt64();
    }
    travel.reset();
    benchmark::DoNotOptimize(n);
  }
}

// A common word (in most titles) and a rare one (one company's jobs, in
// another case than stored).
constexpr const char* COMMON_WORD = "engineer";
// The seed spreads jobs over 800 companies, so about 125 of 100,000 match.
constexpr const char* RARE_WORD = "company 417";

// The run page's status poll: the runner's status with the job and
// evaluation counts, now the kept headline counts.
void status_poll(benchmark::State& bench) {
  World& w = world();
  httplib::Request raw;
  raw.method = "GET";
  raw.path = "/run-search/status";
  for (auto _ : bench) {
    const Response r = dispatch_request(*w.router, raw, *w.context);
    if (r.status != 200) bench.SkipWithError("the poll failed");
    benchmark::DoNotOptimize(r.body.data());
  }
}

// The two counts each poll used to run (the job count at most every 2 s).
void status_poll_counts_sql(benchmark::State& bench) {
  world();
  SQLite::Database db(paths().DATABASE_PATH, SQLite::OPEN_READONLY);
  db.exec("PRAGMA cache_size = -32768");
  SQLite::Statement jobs(db, "SELECT COUNT(*) FROM jobs");
  SQLite::Statement evaluated(db, "SELECT COUNT(*) FROM evaluations WHERE score IS NOT NULL");
  for (auto _ : bench) {
    std::int64_t n = 0;
    for (auto* query : {&jobs, &evaluated}) {
      query->executeStep();
      n += query->getColumn(0).getInt64();
      query->reset();
    }
    benchmark::DoNotOptimize(n);
  }
}

// Only builds the cases and registers them; the database waits until a benchmark runs. The return
// value exists so that a global can be initialised from the call.
int register_all() {
  std::vector<Config> configs;
  for (const char* search : {"", COMMON_WORD, RARE_WORD}) {
    for (const auto& filter : VALID_DASHBOARD_FILTERS) configs.push_back({filter, "", search});
    for (const auto& sort : VALID_DASHBOARD_SORTS) {
      if (sort == "score") continue;
      configs.push_back({"active", sort, search});
      configs.push_back({"active", sort, search, "desc"});
    }
  }
  // The other lists by each column, without search.
  for (const auto& filter : VALID_DASHBOARD_FILTERS) {
    if (filter == "active") continue;
    for (const auto& sort : VALID_DASHBOARD_SORTS) {
      configs.push_back({filter, sort, ""});
      configs.push_back({filter, sort, "", "desc"});
    }
  }
  for (const auto& c : configs) {
    // The name encodes the case, for example "active/default/common", and the same name under
    // "page/" and "sql/" makes the pairs easy to compare.
    const std::string name = c.filter + "/" + (c.sort.empty() ? "default" : c.sort) +
                             (c.direction == "desc" ? "_desc" : "") +
                             (c.search.empty()          ? ""
                              : c.search == COMMON_WORD ? "/common"
                                                        : "/rare");
    benchmark::RegisterBenchmark(("page/" + name).c_str(), page_request, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("sql/" + name).c_str(), raw_sql, c)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("status_poll/page", status_poll)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("status_poll/former_counts_sql", status_poll_counts_sql)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("on_hold_summary/page", on_hold_summary)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("on_hold_summary/sql", on_hold_summary_sql)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return 0;
}

// Runs during static initialisation, so the cases are registered before main starts the
// benchmarks.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
