// The job evaluator: the prompt as sent, the schema, the score check and the
// recommendation, and the resume cache.
#include <chrono>

#include "evaluator_fixture.h"
#include "foundation/errors.h"
#include "foundation/paths.h"

namespace bw::test {
namespace {

// Calls the evaluator directly, one posting at a time, and compares what goes out with what comes
// back. On the way out, the profile, learned preferences, previous score, resume and posting are
// filled into one prompt. On the way back, the score must be an integer from 0 to 100, and
// thresholds turn it into a recommendation. The last two tests cover the resume cache, which goes
// by the file's modification time.
TEST_F(EvaluatorTest, PromptCarriesProfileJobAndNoneForAbsentValues) {
  update_profile([](ordered_json& profile) {
    // An empty text is not an absent value: state must show as "" in the prompt and not as None.
    profile["candidate_location"] = {{"city", "Zürich"}, {"state", ""}, {"country", "CH"}};
    profile["target_roles"] = ordered_json::array({"Platform Engineer"});
  });
  Job job = make_job("1");
  // The braces look like placeholders of the prompt. Inserted text must not be filled in again, or
  // the title and resume would turn up inside the description.
  job.description = "<p>Use {title} and {resume_text} literally.</p>";
  // With no learned preferences and no previous score, the prompt shows {} for the first and None
  // for the second.
  const auto result = evaluate_job(store(job), std::nullopt, std::nullopt);
  EXPECT_EQ(result.score, 88);
  ASSERT_EQ(calls().size(), 1u);
  const RecordedCall call = calls()[0];
  EXPECT_EQ(call.purpose, "job_evaluation");
  const std::string& prompt = call.prompt;
  EXPECT_TRUE(prompt.starts_with("\nEvaluate this job for the candidate described below.\n\nYour job is"));
  EXPECT_TRUE(prompt.ends_with("\nReturn the score as an integer from 0 through 100.\n"));
  // Members keep their order, the indent is two blanks and "ü" is not escaped. hard_constraints
  // was not set above, so it shows that update_profile() keeps the rest of the profile.
  EXPECT_NE(prompt.find("CANDIDATE PROFILE\n"
                        "{\n"
                        "  \"candidate_location\": {\n"
                        "    \"city\": \"Zürich\",\n"
                        "    \"state\": \"\",\n"
                        "    \"country\": \"CH\"\n"
                        "  },\n"
                        "  \"target_roles\": [\n"
                        "    \"Platform Engineer\"\n"
                        "  ],\n"
                        "  \"hard_constraints\": {\n"
                        "    \"allowed_countries\": [],\n"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("\nLEARNED USER PREFERENCES\n{}\n\nLearned preferences are signals"), std::string::npos);
  EXPECT_NE(prompt.find("\nPREVIOUS EVALUATION SCORE\nNone\n\nIf no previous score"), std::string::npos);
  // No resume has been written in this test, so empty text stands under the heading and the
  // evaluation goes on without an error.
  EXPECT_NE(prompt.find("\nCANDIDATE RESUME\n\n\nJOB\n"), std::string::npos);
  EXPECT_NE(prompt.find("\nJOB\nTitle: Platform Engineer\nCompany: Acme\nLocation: None\nSalary: None - None\n"
                        "Travel: None\nWorkplace: remote\n\nJOB DESCRIPTION\n"
                        "<p>Use {title} and {resume_text} literally.</p>\n\nEVALUATION RULES\n"),
            std::string::npos)
      << prompt;
}

TEST_F(EvaluatorTest, PromptCarriesNumbersPreviousScoreAndLearnedPreferences) {
  Job job = make_job("1");
  job.location = "Genève";
  job.salary_min = 120000;
  job.salary_max = 150000;
  job.travel_percent = 10;
  const ordered_json learned = {{"status", "READY"}, {"summary", "Likes Köln"}};
  evaluate_job(store(job), learned, 87);
  const std::string prompt = calls().at(0).prompt;
  EXPECT_NE(prompt.find("Location: Genève\nSalary: 120000 - 150000\nTravel: 10\n"), std::string::npos);
  EXPECT_NE(prompt.find("PREVIOUS EVALUATION SCORE\n87\n"), std::string::npos);
  EXPECT_NE(prompt.find("LEARNED USER PREFERENCES\n{\n  \"status\": \"READY\",\n  \"summary\": \"Likes Köln\"\n}\n"),
            std::string::npos);
}

TEST_F(EvaluatorTest, SchemaListsItsMembersInOrder) {
  const ordered_json& schema = job_evaluation_schema();
  std::vector<std::string> keys;
  // Walks the members in stored order, which ordered_json keeps as inserted. The required list
  // must then name the same members in the same order.
  for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "role_alignment", "requirements", "fit_reasons", "concerns",
                                            "unknowns"}));
  EXPECT_EQ(schema["required"], ordered_json(keys));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["requirements"]["minItems"], 5);
  EXPECT_EQ(schema["properties"]["requirements"]["maxItems"], 12);
  EXPECT_EQ(schema["properties"]["role_alignment"]["required"], ordered_json::array({"evidence", "explanation"}));
}

TEST_F(EvaluatorTest, RecommendationFollowsThresholds) {
  struct Case {
    // Both limits are inclusive: with 85 and 70, a score of 85 is STRONG FIT, 84 and 70 are REVIEW
    // and 69 is FAIL. With 90 and 60 the same 85 drops to REVIEW, so the profile's numbers decide.
    int strong, review, score;
    std::string expected;
  } cases[] = {{85, 70, 85, "STRONG FIT"}, {85, 70, 84, "REVIEW"}, {85, 70, 70, "REVIEW"},
               {85, 70, 69, "FAIL"},       {90, 60, 85, "REVIEW"}, {90, 60, 59, "FAIL"}};
  for (const auto& c : cases) {
    ordered_json profile = {
        {"evaluation", {{"recommendation_thresholds", {{"strong_fit", c.strong}, {"review", c.review}}}}}};
    EXPECT_EQ(recommendation_for_score(c.score, profile), c.expected) << c.score;
  }
  // Without thresholds in the profile, the limit for STRONG FIT is 85.
  EXPECT_EQ(recommendation_for_score(85, ordered_json::object()), "STRONG FIT");
  EXPECT_EQ(recommendation_for_score(84, ordered_json::object()), "REVIEW");
}

TEST_F(EvaluatorTest, InvalidScoresAreRefusedWithTheValue) {
  const Job job = store(make_job("1"));
  struct Case {
    ordered_json score;
    std::string shown;
  } cases[] = {{100.0, "100.0"}, {"85", "'85'"}, {true, "True"}, {nullptr, "None"}, {101, "101"}, {-1, "-1"}};
  // 100.0 is refused for its type although its value is in range, and true is not taken as 1. 101
  // and -1 are integers just outside the range. shown is the text the message must end with, such
  // as '85' in quotes for a string.
  for (const auto& c : cases) {
    // Captures c by reference, which holds because answer_ is replaced before the next pass calls
    // it.
    answer_ = [&](const std::string&, std::size_t) {
      ordered_json answer = evaluation_answer(0);
      answer["score"] = c.score;
      return answer;
    };
    try {
      evaluate_job(job, std::nullopt, std::nullopt);
      ADD_FAILURE() << c.shown;
    } catch (const UserError& error) {
      EXPECT_EQ(std::string(error.what()), "AI returned an invalid score: " + c.shown);
    }
  }
  // A missing score is refused with the same error type as a bad one.
  answer_ = [](const std::string&, std::size_t) {
    ordered_json answer = evaluation_answer(50);
    answer.erase("score");
    return answer;
  };
  EXPECT_THROW(evaluate_job(job, std::nullopt, std::nullopt), UserError);
}

TEST_F(EvaluatorTest, ResultKeepsListsAndDropsTheRest) {
  const auto result = evaluate_job(store(make_job("1")), std::nullopt, std::nullopt);
  EXPECT_EQ(result.recommendation, "STRONG FIT");
  EXPECT_TRUE(result.hard_constraint_violations.empty());
  EXPECT_EQ(result.fit_reasons, std::vector<std::string>{"Strong platform work"});
  EXPECT_EQ(result.concerns, std::vector<std::string>{"Salary not stated"});
  // The score is valid here; the missing list alone must fail the evaluation.
  answer_ = [](const std::string&, std::size_t) {
    ordered_json answer = evaluation_answer(50);
    answer.erase("unknowns");
    return answer;
  };
  EXPECT_THROW(evaluate_job(store(make_job("2")), std::nullopt, std::nullopt), std::runtime_error);
}

TEST_F(EvaluatorTest, ReplacedResumeReachesTheNextPrompt) {
  const auto& file = paths().RESUME_TEXT_FILE;
  std::filesystem::create_directories(file.parent_path());
  write_file(file, "First resume");
  const Job job = store(make_job("1"));
  evaluate_job(job, std::nullopt, std::nullopt);
  const auto first_time = std::filesystem::last_write_time(file);
  write_file(file, "Second resume");
  // Coarse file clocks can give both writes one time stamp.
  std::filesystem::last_write_time(file, first_time + std::chrono::seconds(1));
  evaluate_job(job, std::nullopt, std::nullopt);
  std::filesystem::remove(file);
  // The file was read before and is now gone; the prompt must show an empty resume and not the
  // remembered text.
  evaluate_job(job, std::nullopt, std::nullopt);
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_NE(calls()[0].prompt.find("CANDIDATE RESUME\nFirst resume\n"), std::string::npos);
  EXPECT_NE(calls()[1].prompt.find("CANDIDATE RESUME\nSecond resume\n"), std::string::npos);
  EXPECT_NE(calls()[2].prompt.find("CANDIDATE RESUME\n\n"), std::string::npos);
}

TEST_F(EvaluatorTest, UnchangedResumeFileIsNotReadAgain) {
  const auto& file = paths().RESUME_TEXT_FILE;
  std::filesystem::create_directories(file.parent_path());
  write_file(file, "Cached resume");
  // Taken before the rewrite so that the new content can be given the same time.
  const auto stamp = std::filesystem::last_write_time(file);
  EXPECT_EQ(cached_resume_text(), "Cached resume");
  write_file(file, "Other text");
  // With the old time put back, the new and shorter text goes unnoticed: a change in content or
  // size alone does not make the cache read the file again.
  std::filesystem::last_write_time(file, stamp);
  EXPECT_EQ(cached_resume_text(), "Cached resume");
}

}  // namespace
}  // namespace bw::test
