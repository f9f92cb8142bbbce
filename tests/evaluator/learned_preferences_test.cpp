// Preference learning: when an analysis runs, the history sent, the
// validation of the answer and the stored document.
#include "ai/learned_preferences.h"
#include "evaluator_fixture.h"

namespace bw::test {
namespace {

// Builds one pattern as a model would return it. The counts and ids are claims passed in by the
// test, so a case can make them disagree with the history.
ordered_json pattern(ordered_json supporting, int applies, int passes,
                     ordered_json contradicting = ordered_json::array()) {
  return {{"pattern", "Remote platform roles"},
          {"rationale", "Applied to several"},
          {"supporting_apply_count", applies},
          {"supporting_pass_count", passes},
          {"supporting_decision_ids", std::move(supporting)},
          {"contradicting_decision_ids", std::move(contradicting)},
          {"confidence", "HIGH"}};
}

// Validation needs no posting facts from an item; a decision's id is its position in the history,
// counted from 1.
ordered_json history_item(const std::string& decision) {
  return {{"decision", decision}, {"signal", decision_signal(decision)}};
}

class LearnedPreferencesTest : public EvaluatorTest {
 protected:
  void SetUp() override {
    EvaluatorTest::SetUp();
    // Set after the base SetUp, so this answer holds unless a test replaces it. Both pattern lists
    // are empty, so no pattern can be dropped and the summary comes back unchanged.
    answer_ = [](const std::string&, std::size_t) {
      return ordered_json{{"positive_patterns", ordered_json::array()},
                          {"negative_patterns", ordered_json::array()},
                          {"summary", "Nothing stands out."}};
    };
  }
  // n decided postings, decisions cycling through the list.
  void add_decisions(int n, std::vector<std::string> decisions = {"APPLY"}) {
    for (int i = 0; i < n; ++i) {
      // next_ runs on across calls, so a second call adds new postings instead of storing old ones
      // again. The decisions cycle by i, which restarts: five postings over four decisions use the
      // first one twice.
      const int n = next_++;
      const Job job = store(make_job(std::to_string(n), "Role " + std::to_string(n)));
      decide(job, decisions[i % decisions.size()]);
    }
  }
  // Reads the raw column instead of the loading function, so tests can compare the stored text
  // byte for byte and tell a missing row from an unreadable one.
  static std::optional<std::string> stored_text() {
    return with_unit_of_work([](UnitOfWork& uow) -> std::optional<std::string> {
      SQLite::Statement query(uow.db(), "SELECT preferences_json FROM learned_preferences WHERE id = 1");
      if (!query.executeStep()) return std::nullopt;
      return query.getColumn(0).getString();
    });
  }
  int next_ = 1;
};

TEST_F(LearnedPreferencesTest, BelowTheMinimumNothingIsStored) {
  add_decisions(4);
  const auto before = stored_text();
  const ordered_json document = get_or_update_learned_preferences();
  EXPECT_EQ(document["status"], "NOT_READY");
  EXPECT_EQ(document["decision_count"], 4);
  EXPECT_EQ(document["learning_min_decisions"], 5);
  EXPECT_EQ(document["summary"], "Not enough decisions to identify reliable preference patterns.");
  EXPECT_FALSE(document.contains("analyzed_decision_count"));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(stored_text(), before);
}

TEST_F(LearnedPreferencesTest, MinimumReachedOverTheStartingDocumentAnalyses) {
  add_decisions(5, {"APPLY", "SAVE", "PASS", "APPLY_PASS"});
  const ordered_json document = get_or_update_learned_preferences();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].purpose, "learned_preferences");
  EXPECT_EQ(document["status"], "READY");
  EXPECT_EQ(document["analyzed_decision_count"], 5);
  // The five decisions are APPLY, SAVE, PASS, APPLY_PASS and APPLY. APPLY_PASS counts as an
  // application, which makes three.
  EXPECT_EQ(document["decision_counts"], (ordered_json{{"APPLY", 3}, {"SAVE", 1}, {"PASS", 1}}));
  EXPECT_EQ(document["summary"], "Nothing stands out.");
  EXPECT_EQ(stored_text(), dump_one_line(document));
  // ordered_json keeps insertion order, so this pins the order of the keys as well as their
  // presence.
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"status", "decision_count", "analyzed_decision_count", "learning_min_decisions",
                                      "decision_counts", "positive_patterns", "negative_patterns", "summary"}));
}

TEST_F(LearnedPreferencesTest, RefreshWaitsForTheMinimumOfNewDecisions) {
  add_decisions(12);
  get_or_update_learned_preferences();
  ASSERT_EQ(calls().size(), 1u);
  const auto after_twelve = stored_text();
  EXPECT_EQ(get_or_update_learned_preferences()["analyzed_decision_count"], 12);
  // 12 were analyzed; 16 makes four new ones, one short of the minimum of five, so the stored
  // analysis is returned without a call.
  add_decisions(4);
  EXPECT_EQ(get_or_update_learned_preferences()["analyzed_decision_count"], 12);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(stored_text(), after_twelve);
  // 17 - 12 = 5 reaches the minimum and brings the second call. The later call with true runs a
  // third analysis with no new decision at all.
  add_decisions(1);
  EXPECT_EQ(get_or_update_learned_preferences()["analyzed_decision_count"], 17);
  EXPECT_EQ(calls().size(), 2u);
  get_or_update_learned_preferences(true);
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(LearnedPreferencesTest, InvalidationDeletesTheDocumentAndTheNextRunAnalyses) {
  add_decisions(6);
  get_or_update_learned_preferences();
  // After the row is gone, the total of six decisions is measured against the minimum again, so
  // the next run analyses though no decision was added.
  invalidate_learned_preferences();
  EXPECT_FALSE(stored_text());
  EXPECT_FALSE(load_learned_preferences());
  get_or_update_learned_preferences();
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(stored_text());
}

TEST_F(LearnedPreferencesTest, UnreadableStoredDocumentLoadsAsNothing) {
  // The first text does not parse; the second is valid JSON but an array where an object is
  // needed.
  for (const char* text : {"not json", "[1, 2]"}) {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
      SQLite::Statement update(uow.db(), "UPDATE learned_preferences SET preferences_json = ? WHERE id = 1");
      update.bind(1, text);
      update.exec();
    });
    EXPECT_FALSE(load_learned_preferences()) << text;
  }
}

TEST_F(LearnedPreferencesTest, HistoryHoldsTheMostRecentDecisionsOldestFirst) {
  std::vector<Job> jobs;
  for (int i = 1; i <= 20; ++i) jobs.push_back(store(make_job(std::to_string(i), "Role " + std::to_string(i))));
  // Evaluation rows 1 to 20, one per job; decisions on rows 4, 9, 11 and 20.
  for (const Job& job : jobs) {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) { save_evaluation(uow, job, {}); });
  }
  // The limit of 3 drops row 4, the oldest. Rows 9 and 20 carry the same decided_at, so time alone
  // cannot give the order; sorting row numbers as text would put 11 and 20 before 9.
  for (int row : {4, 9, 11, 20}) decide(jobs[row - 1], row == 9 ? "APPLY_PASS" : "PASS");
  const auto history = get_decision_history(3);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]["title"], "Role 9");
  EXPECT_EQ(history[0]["signal"], "positive");
  EXPECT_EQ(history[1]["title"], "Role 11");
  EXPECT_EQ(history[2]["title"], "Role 20");
  EXPECT_EQ(history[2]["decided_at"], "2026-01-02T03:04:05.000000+00:00");
  EXPECT_EQ(get_decision_history(std::nullopt).size(), 4u);
  // The counts cover the four decisions whatever the history limit, and a decision that did not
  // occur appears as 0.
  EXPECT_EQ(get_decision_counts(), (ordered_json{{"APPLY", 1}, {"SAVE", 0}, {"PASS", 3}}));

  update_profile([](ordered_json& profile) {
    profile["limits"]["learning_max_decisions"] = 3;
    profile["preferences"]["learning_min_decisions"] = 2;
    profile["target_roles"] = ordered_json::array({"Staff Engineer"});
  });
  get_or_update_learned_preferences();
  ASSERT_EQ(calls().size(), 1u);
  const std::string prompt = calls()[0].prompt;
  EXPECT_TRUE(prompt.starts_with("\nAnalyze the user's historical job-search decisions below.\n"));
  EXPECT_TRUE(prompt.ends_with("\nReturn only the structured preference analysis.\n"));
  // decision_id is the position in the history sent, not a database row: Role 9, on evaluation row
  // 9, becomes 1. With three items sent, ids 1 to 3 exist and 4 does not.
  EXPECT_NE(prompt.find("EXPLICIT TARGET ROLES\n\n[\n  \"Staff Engineer\"\n]\n\nDECISION HISTORY\n\n[\n  {\n"
                        "    \"decision_id\": 1,\n    \"decided_at\": \"2026-01-02T03:04:05.000000+00:00\",\n"
                        "    \"decision\": \"APPLY_PASS\",\n    \"signal\": \"positive\",\n    \"job_facts\": {\n"
                        "      \"title\": \"Role 9\",\n"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("\"decision_id\": 3,"), std::string::npos);
  EXPECT_EQ(prompt.find("\"decision_id\": 4,"), std::string::npos);
  EXPECT_NE(prompt.find("    \"evaluation_context\": {\n      \"ai_score\": 0,\n"), std::string::npos);
}

TEST_F(LearnedPreferencesTest, ValidationDropsPatternsByEachRule) {
  // Decisions 1 to 6: APPLY, SAVE, APPLY, PASS, PASS, APPLY_PASS.
  std::vector<ordered_json> history;
  for (const char* d : {"APPLY", "SAVE", "APPLY", "PASS", "PASS", "APPLY_PASS"}) history.push_back(history_item(d));
  // Copies a valid pattern, so the string in place of the contradicting list is its one defect.
  ordered_json not_a_list = pattern({1, 3}, 2, 0);
  not_a_list["contradicting_decision_ids"] = "2";
  struct Case {
    const char* name;
    ordered_json pattern;
  } dropped[] = {
      {"not an object", "a pattern"},
      {"ids not a list", not_a_list},
      {"cited twice", pattern({1, 2, 2}, 1, 0)},
      {"beyond the history", pattern({1, 7}, 2, 0)},
      {"not an integer", pattern({1, 3.0}, 2, 0)},
      {"a boolean", pattern({1, true}, 2, 0)},
      {"on both sides", pattern({1, 3}, 2, 0, {3})},
      {"apply count off", pattern({1, 3}, 1, 0)},
      {"pass count off", pattern({4, 5}, 0, 1)},
      {"one supporting decision", pattern({1}, 1, 0)},
      {"save supports nothing", pattern({1, 2}, 1, 0)},
  };
  // Ids 1 and 3 are both APPLY: two applications, no passes.
  const ordered_json kept = pattern({1, 3}, 2, 0);
  // Ids 4 and 5 are PASS and 6 is APPLY_PASS, which counts as an application: one apply, two
  // passes. Id 1 may contradict, since it is not among the supporting ids.
  const ordered_json kept_negative = pattern({4, 5, 6}, 1, 2, {1});
  for (const auto& c : dropped) {
    // The bad pattern sits next to a good one, so the case shows that it is dropped alone.
    const ordered_json answer = {{"positive_patterns", ordered_json::array({kept, c.pattern})},
                                 {"negative_patterns", ordered_json::array({kept_negative})},
                                 {"summary", "Model summary"}};
    const ordered_json result = validate_learned_patterns(answer, history);
    EXPECT_EQ(result["positive_patterns"], ordered_json::array({kept})) << c.name;
    EXPECT_EQ(result["negative_patterns"], ordered_json::array({kept_negative})) << c.name;
    // A dropped pattern costs the model's summary, which may have described it: a fixed text takes
    // its place. If no pattern is left, another fixed text says so; if nothing was dropped, the
    // model's summary stays.
    EXPECT_EQ(result["summary"], "Repeated decision patterns were identified from validated historical evidence.")
        << c.name;
    const ordered_json alone = {{"positive_patterns", ordered_json::array({c.pattern})}, {"summary", "Model summary"}};
    const ordered_json none = validate_learned_patterns(alone, history);
    EXPECT_TRUE(none["positive_patterns"].empty()) << c.name;
    EXPECT_TRUE(none["negative_patterns"].empty()) << c.name;
    EXPECT_EQ(none["summary"], "No strong learned preferences are available yet.") << c.name;
  }
  const ordered_json clean = {{"positive_patterns", ordered_json::array({kept})}, {"summary", "Model summary"}};
  EXPECT_EQ(validate_learned_patterns(clean, history)["summary"], "Model summary");
  EXPECT_EQ(validate_learned_patterns(ordered_json::object(), history)["summary"], "");
}

TEST_F(LearnedPreferencesTest, SignalsOfTheDecisions) {
  EXPECT_EQ(decision_signal("APPLY"), "positive");
  EXPECT_EQ(decision_signal("APPLY_PASS"), "positive");
  EXPECT_EQ(decision_signal("SAVE"), "weak_positive");
  EXPECT_EQ(decision_signal("PASS"), "negative");
  EXPECT_EQ(decision_signal("MAYBE"), "unknown");
}

TEST_F(LearnedPreferencesTest, WorkerLogsItsRunAndSkipsWithoutProvider) {
  add_decisions(5);
  // The callback is the provider check. With false the worker leaves before its log heading; the
  // same decisions with true give one call.
  run_learn_preferences_worker([] { return false; });
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(log_text().find("PREFERENCE LEARNING"), std::string::npos);
  run_learn_preferences_worker([] { return true; });
  EXPECT_EQ(calls().size(), 1u);
  const std::string log = log_text();
  EXPECT_NE(log.find("PREFERENCE LEARNING"), std::string::npos);
  EXPECT_NE(log.find("Preferences: starting"), std::string::npos);
  EXPECT_NE(log.find("Preferences: complete | status=READY"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
