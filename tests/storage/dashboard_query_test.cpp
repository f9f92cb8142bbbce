// The dashboard's queries over a seeded database: the headline counts, the
// closed decisions in SQL, the on-hold labels and summary.
#include "storage/dashboard_query.h"

#include "foundation/paths.h"
#include "job_seed.h"
#include "storage_fixture.h"

namespace bw {
namespace {

// Checks the dashboard's queries by filling a database with seeded jobs and comparing the results
// with worked-out ones. The fixture gives each seed a fresh serial number and reads pages back as
// bare titles, so one expectation covers both which rows were chosen and their order. The reason
// labels and the summary of an item list are tested as plain functions, without a database; the
// summary grouped in SQL is then held against the list version. The last tests write by several
// routes and check that the cached counts and the search index follow.
class DashboardQuery : public test::StorageTest {
 protected:
  std::int64_t seed(const test::Seed& s) { return test::insert_seed(s, ++serial_); }
  void seed_five() {
    test::seed_five([this](const test::Seed& s) { return seed(s); });
  }

  std::vector<std::string> titles(const DashboardState& state) {
    const DashboardPage page = with_unit_of_work([&](UnitOfWork& uow) { return load_dashboard_page(uow, state); });
    std::vector<std::string> out;
    for (const auto& row : page.rows) out.push_back(row.job.title);
    return out;
  }

  // Sets just the three fields a list test varies; everything else in the state keeps its default,
  // so no search text narrows the result.
  static DashboardState list(const char* filter, const char* sort, const char* direction) {
    DashboardState state;
    state.filter = filter;
    state.sort = sort;
    state.direction = direction;
    return state;
  }

  // GoogleTest builds a new fixture object for each test, so numbering starts over. The number is
  // raised before use, which makes the first job's serial 1.
  int serial_ = 0;
};

TEST_F(DashboardQuery, CountsAreOneAggregateAndThreeJobCounts) {
  seed_five();
  seed({.title = "Held", .minutes = 8, .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])"});
  seed({.title = "Held saved", .minutes = 9, .state = "quarantine", .decision = "SAVE"});
  seed({.title = "Passed", .minutes = 10, .score = 20, .recommendation = "FAIL", .decision = "PASS"});
  seed({.title = "Applied then passed",
        .minutes = 11,
        .score = 95,
        .recommendation = "STRONG FIT",
        .decision = "APPLY_PASS"});
  const DashboardCounts counts = with_unit_of_work([](UnitOfWork& uow) { return load_dashboard_counts(uow); });
  // The nine jobs are the five of seed_five and the four above. Two are held and two carry a
  // closed decision, which leaves 9 - 2 - 2 = 5 active. "Passed" is seeded with FAIL, yet failed
  // stays 0, because a closed decision takes a job out of that count. PASS and APPLY_PASS both
  // count as passed.
  DashboardCounts expected;
  expected.total_jobs = 9;
  expected.evaluated_jobs = 5;
  expected.strong_fits = 2;
  expected.reviews = 1;
  expected.failed = 0;
  expected.applied = 1;
  expected.saved = 2;
  expected.passed = 2;
  expected.undecided = 1;
  expected.active_jobs = 5;
  expected.quarantine_jobs = 2;
  expected.to_decide_jobs = 3;
  EXPECT_EQ(counts, expected);
  // Neither held nor decided: the scored, the unscored and the unevaluated.
  EXPECT_EQ(titles(list("to_decide", "title", "asc")), (std::vector<std::string>{"Alpha", "Delta", "beta"}));
  // The held list leaves out the held job carrying a decision.
  EXPECT_EQ(titles(list("quarantine", "on_hold_reason", "asc")), std::vector<std::string>{"Held"});
}

TEST_F(DashboardQuery, ThePassListAndTheOpenListSplitOnTheClosedDecisions) {
  EXPECT_EQ(closed_decisions_sql(), "('APPLY_PASS', 'PASS')");
  for (const char* decision : {"APPLY", "SAVE", "PASS", "APPLY_PASS"}) {
    // Score and recommendation are the same for these four, so the decision alone can put a job on
    // one list or the other.
    seed({.title = decision, .score = 80, .recommendation = "REVIEW", .decision = std::string(decision)});
  }
  seed({.title = "open", .score = 75, .recommendation = "REVIEW"});
  EXPECT_EQ(titles(list("pass", "title", "asc")), (std::vector<std::string>{"APPLY_PASS", "PASS"}));
  // Titles compare by byte value, capitals first: "open" comes after "SAVE", where an order that
  // ignores case would put it before.
  EXPECT_EQ(titles(list("review", "title", "asc")), (std::vector<std::string>{"APPLY", "SAVE", "open"}));
}

TEST(DashboardReasons, LabelsOnlyForANonEmptyArrayWithTextFirst) {
  // The first entry alone decides the label: a number or a blank text there gives none, while a
  // stray 1 after a valid text does no harm. A text that fits no known category still gets "Other"
  // rather than nothing.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"[3]", std::nullopt},
      {R"([" "])", std::nullopt},
      {"[\"Travel requirement is 40%\", 1]", "Travel"},
      {R"(["Maximum base salary is below $100,000"])", "Salary"},
      {R"(["Something else"])", "Other"},
  };
  for (const auto& [stored, label] : cases) EXPECT_EQ(on_hold_reason_label(stored), label) << stored.value_or("null");
}

TEST(DashboardReasons, SummaryBucketsAndOrders) {
  // With no items there is no total to divide by, and the result still has both keys, with an
  // empty list of categories.
  const ordered_json empty = summarize_on_hold_items({});
  EXPECT_EQ(empty.dump(), R"({"total_jobs":0,"categories":[]})");

  const ordered_json two = summarize_on_hold_items(
      {{R"(["Maximum base salary is below $100,000"])", std::nullopt}, {R"(["Travel requirement is 40%"])", 40}});
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
  // inserted. The 40 percent of the second item replaces its stored text by the bucket "26–50%
  // travel", whereas the salary reason keeps its own wording.
  EXPECT_EQ(
      two.dump(),
      R"({"total_jobs":2,"categories":[)"
      R"({"category":"Salary","count":1,"percentage":50.0,"subreasons":[{"reason":"Maximum base salary is below $100,000","count":1}]},)"
      R"({"category":"Travel","count":1,"percentage":50.0,"subreasons":[{"reason":"26–50% travel","count":1}]}]})");

  std::vector<OnHoldItem> items;
  // The values sit on the edges of the buckets: 0 and 25 share the lowest one, 51 opens the third,
  // and 76 and 90 fall in the open-ended last. The item without a number has no bucket and keeps
  // its stored text as the subreason.
  for (const std::optional<int> travel : {std::optional<int>(90), std::optional<int>(0), std::optional<int>(25),
                                          std::optional<int>(51), std::optional<int>(), std::optional<int>(76)}) {
    items.push_back({R"(["Travel requirement is high"])", travel});
  }
  items.push_back({R"(["Job is not in a target role"])", std::nullopt});
  // An array without a leading text has no label, so this item must not reach the total: 6 travel
  // items and 1 other make 7, not 8.
  items.push_back({"[1]", std::nullopt});
  const ordered_json summary = summarize_on_hold_items(items);
  EXPECT_EQ(summary["total_jobs"], 7);
  ASSERT_EQ(summary["categories"].size(), 2u);
  EXPECT_EQ(summary["categories"][0]["category"], "Travel");
  // Shares are taken of the counted items and rounded to one decimal: 6 / 7 = 85.71 gives 85.7 and
  // 1 / 7 = 14.29 gives 14.3.
  EXPECT_EQ(summary["categories"][0]["percentage"], 85.7);
  EXPECT_EQ(summary["categories"][1]["percentage"], 14.3);
  std::vector<std::pair<std::string, int>> subs;
  for (const auto& s : summary["categories"][0]["subreasons"]) subs.emplace_back(s["reason"], s["count"]);
  // Subreasons follow their label, not their count, as the sequence 2, 1, 2, 1 shows.
  EXPECT_EQ(subs,
            (std::vector<std::pair<std::string, int>>{
                {"1–25% travel", 2}, {"51–75% travel", 1}, {"76%+ travel", 2}, {"Travel requirement is high", 1}}));
}

TEST_F(DashboardQuery, HeldSummaryCountedPerReasonEqualsTheOneOverEveryJob) {
  const char* travel = R"(["Travel requirement is 40%"])";
  const char* salary = R"(["Maximum base salary is below $100,000"])";
  std::vector<OnHoldItem> every_job;
  // Puts the same reason and percentage into the database and into the list, so both summaries
  // work from equal input.
  const auto held = [&](const char* reason, std::optional<int> percent) {
    seed({.title = "held", .state = "quarantine", .reason_json = std::string(reason), .travel = percent});
    every_job.push_back({std::string(reason), percent});
  };
  // Shared texts, one travel text over several buckets and none, texts of
  // one category that differ, and entries that count for nothing.
  for (const std::optional<int> percent : {std::optional<int>(40), std::optional<int>(45), std::optional<int>(90),
                                           std::optional<int>(), std::optional<int>(10)}) {
    held(travel, percent);
  }
  held(R"(["Travel requirement is high"])", 80);
  for (int i = 0; i < 3; ++i) held(salary, std::nullopt);
  held(R"(["Maximum base salary is below $90,000"])", std::nullopt);
  // A second reason in the array must not be counted as well; this job adds one to the total, not
  // two.
  held(R"(["Job is not in a target role", "Travel requirement is 40%"])", 40);
  held("[1]", std::nullopt);
  held("[]", std::nullopt);
  // Neither a decided held job nor an open one is counted.
  seed({.title = "decided", .state = "quarantine", .decision = "SAVE", .reason_json = std::string(salary)});
  seed({.title = "open", .score = 70, .recommendation = "REVIEW", .reason_json = std::string(salary)});

  const ordered_json grouped = with_unit_of_work([](UnitOfWork& uow) { return summarize_on_hold_reasons(uow); });
  // Equal dumps mean equal counts, percentages and order, so grouping in SQL may not change
  // anything the list version reports.
  EXPECT_EQ(grouped.dump(), summarize_on_hold_items(every_job).dump());
  // Five travel items, one with another travel text, three and one for salary, and one with two
  // reasons make 11. "[1]" and "[]" add nothing.
  EXPECT_EQ(grouped["total_jobs"], 11);
}

TEST_F(DashboardQuery, HeadlineCountsAreKeptOnlyUntilAnyConnectionOrProcessCommits) {
  seed_five();
  // Counts again from the tables on every call, as the measure for the cached value.
  const auto fresh = [] { return with_unit_of_work([](UnitOfWork& uow) { return load_dashboard_counts(uow); }); };
  EXPECT_EQ(cached_dashboard_counts(), fresh());
  const auto before = database_version();
  ASSERT_TRUE(before);
  // Reading changes nothing.
  EXPECT_EQ(cached_dashboard_counts(), fresh());
  EXPECT_EQ(database_version(), before);

  // The order of the writers matters. The update closes the scored jobs still undecided, the child
  // then adds a new one, and the delete comes last because it removes the evaluations the others
  // work on. Jobs themselves stay, which the check on total_jobs after the loop needs.
  const std::function<void()> writers[] = {
      // a pooled connection of this process
      [this] { seed({.title = "pooled", .score = 90, .recommendation = "STRONG FIT"}); },
      // a connection of its own
      [] {
        auto db = open_database_connection(paths().DATABASE_PATH);
        db->exec("UPDATE evaluations SET user_decision = 'PASS' WHERE user_decision IS NULL AND score IS NOT NULL");
      },
      // another process, as the runner's workers are
      [this] {
        // The number is taken in the parent. After the fork the child has its own copy of the
        // fixture, so an increment made there would be lost and a later seed could reuse the
        // serial.
        const int serial = ++serial_;
        const pid_t child = test::fork_child([serial] { test::insert_seed({.title = "child", .score = 75}, serial); });
        ASSERT_EQ(test::wait_child(child), 0);
      },
      [] {
        with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { uow.db().exec("DELETE FROM evaluations"); });
      },
  };
  for (const auto& write : writers) {
    // Fills the cache just before the write, so that there is an older value which could wrongly
    // be shown again.
    const DashboardCounts shown = cached_dashboard_counts();
    write();
    // Proves that the write changed the counts at all; without this, a cache that never refreshed
    // could pass the next line.
    EXPECT_NE(fresh(), shown);
    EXPECT_EQ(cached_dashboard_counts(), fresh());
  }
  // A file set up anew is a new database.
  EXPECT_GT(cached_dashboard_counts().total_jobs, 0);
  setup_database();
  EXPECT_EQ(cached_dashboard_counts(), DashboardCounts{});
}

// The trigram index follows every change of the jobs' texts, and the check
// fills it again when it is missing.
TEST_F(DashboardQuery, TheSearchIndexKeepsInStepAndTheCheckRebuildsIt) {
  // Searches by text and also insists that the plan uses the index. Without that check a search
  // that fell back to walking the jobs could return the right titles and hide a broken index.
  const auto trigram_titles = [&](const std::string& search) {
    DashboardState state;
    state.search = search;
    return with_unit_of_work([&](UnitOfWork& uow) {
      EXPECT_EQ(choose_search_plan(uow, state), (SearchPlan{true, true})) << search;
      std::vector<std::string> out;
      for (const auto& row : load_dashboard_page(uow, state).rows) out.push_back(row.job.title);
      return out;
    });
  };
  const std::int64_t id = seed({.title = "Welder", .company = "Forge"});
  seed({.title = "Painter", .company = "Forge"});
  EXPECT_EQ(trigram_titles("welder"), (std::vector<std::string>{"Welder"}));
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    // Changes the row by plain SQL, so nothing but the database's own triggers can bring the index
    // up to date. The old title must stop matching and the new location must start to.
    SQLite::Statement update(uow.db(), "UPDATE jobs SET title = 'Glazier', location = 'Oslo' WHERE id = ?");
    update.bind(1, static_cast<int64_t>(id));
    update.exec();
  });
  EXPECT_TRUE(trigram_titles("welder").empty());
  EXPECT_EQ(trigram_titles("oslo"), (std::vector<std::string>{"Glazier"}));
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    // Evaluations refer to jobs by foreign key, so they are removed before the job is.
    uow.db().exec("DELETE FROM evaluations");
    uow.db().exec("DELETE FROM jobs WHERE title = 'Glazier'");
  });
  EXPECT_TRUE(trigram_titles("oslo").empty());
  EXPECT_EQ(trigram_titles("forge"), (std::vector<std::string>{"Painter"}));

  // A database from before the index: the search walks until the check builds it.
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    // Without its insert trigger the index never hears of the next row, which is how a job missing
    // from the index is staged.
    uow.db().exec("DROP TRIGGER jobs_search_insert");
    uow.db().exec(
        "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, archived, "
        "discovered_at) VALUES ('lever', 'x', 'Roofer', 'Forge', 'c', 'https://x', 'remote', 0, "
        "'2026-01-01 00:00:00.000000')");
  });
  DashboardState roofer;
  roofer.search = "roofer";
  // A default plan means the index is not used. The search must still find the job, only by the
  // slower way.
  EXPECT_EQ(with_unit_of_work([&](UnitOfWork& uow) { return choose_search_plan(uow, roofer); }), SearchPlan{});
  EXPECT_EQ(titles(roofer), (std::vector<std::string>{"Roofer"}));
  ASSERT_TRUE(check_database().ok);
  EXPECT_EQ(trigram_titles("roofer"), (std::vector<std::string>{"Roofer"}));
  // Painter is still found and Roofer has joined it, so the rebuilt index covers the old rows as
  // well as the one inserted without the trigger.
  EXPECT_EQ(trigram_titles("forge"), (std::vector<std::string>{"Painter", "Roofer"}));
}

}  // namespace
}  // namespace bw
