/*
 * Checks how job titles are drawn from a resume, first by fixed rules and then through an AI
 * answer. The rule tests compare ranked titles, scores and reasons for short texts, then probe the
 * limit and the cleaning of a single title. The AI tests swap the JSON generator for a canned
 * answer, so they examine the prompt and schema going out and the filtering of what comes back.
 */
#include "ai/title_suggestions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_provider.h"
#include "foundation/errors.h"

namespace bw {
namespace {

struct Expected {
  std::string title;
  double score;
};

struct ExtractionCase {
  std::string name;
  std::string resume;
  std::vector<Expected> expected;  // the whole ranked list
};

TEST(TitleExtraction, Examples) {
  // The scores show which evidence was used: 100 for a labelled target list, 70 for a dated line
  // with separators, 45 for the nearest line above the dates, 40 with a heading between. Evidence
  // adds up, so 100 + 70 gives 170; the "Target roles: Staff Engineer" line also scores 45 itself,
  // as it stands directly above a dated line.
  const std::vector<ExtractionCase> cases = {
      {"target roles split, prose after a sentence end dropped",
       "Target Roles: Product Manager, Program Manager; Senior Analyst. Open to relocation",
       {{"Product Manager", 100.0}, {"Program Manager", 100.0}, {"Senior Analyst", 100.0}}},
      {"lower-case role is not a title", "Desired roles: product manager", {}},
      {"slash does not split", "Positions sought: UX/UI Designer", {{"UX/UI Designer", 100.0}}},
      {"employment entry", "Staff Engineer | Acme Ltd | 2019 - 2023", {{"Staff Engineer", 70.0}}},
      {"dated line without separator", "Acme Ltd 2019 - 2023", {}},
      {"line directly above the dates", "Acme Ltd\nSenior Analyst\n2018 – 2021", {{"Senior Analyst", 45.0}}},
      {"only the nearest line counts", "Senior Analyst\nAcme Ltd\n2018 – 2021", {{"Acme Ltd", 45.0}}},
      {"heading skipped, two above", "Senior Analyst\nExperience\n2018 — present", {{"Senior Analyst", 40.0}}},
      {"bullet stripped, text after last separator",
       "Acme\n• Globex — Data Engineer\n2020-2022",
       {{"Data Engineer", 45.0}}},
      {"explicit and employment add up",
       "Target roles: Staff Engineer\nStaff Engineer | Acme | 2019 - 2023",
       {{"Staff Engineer", 170.0}, {"Target roles: Staff Engineer", 45.0}}},
      {"ties: more words first, prefix dropped",
       "Target roles: Director, Operations, Operations Director",
       {{"Operations Director", 100.0}, {"Director", 100.0}}},
      {"prefix with comma hides the shorter one",
       "Director, Talent Operations | Acme | 2019 - 2020\nDirector | X | 2001",
       {{"Director, Talent Operations", 70.0}}},
      {"too long, sentence, date never suggested",
       "Target roles: One Two Three Four Five Six Seven Eight Nine Ten Eleven\nWrote the plans.\n2019 - 2020",
       {}},
      {"same title found twice adds up", "Analyst | A | 2001\nanalyst | B | 2002", {{"Analyst", 140.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto candidates = extract_title_candidates(c.resume);
    std::vector<std::pair<std::string, double>> got, want;
    for (const auto& candidate : candidates) got.emplace_back(candidate.title, candidate.score);
    for (const auto& e : c.expected) want.emplace_back(e.title, e.score);
    EXPECT_EQ(got, want);
  }
}

TEST(TitleExtraction, ReasonsAreSortedAndCollected) {
  const auto candidates = extract_title_candidates("Target roles: Staff Engineer\nStaff Engineer | Acme | 2019 - 2023");
  ASSERT_FALSE(candidates.empty());
  // The expected reasons are in alphabetical order, merged from both lines that name the title.
  EXPECT_EQ(candidates[0].reasons,
            (std::vector<std::string>{"explicit target role from resume", "structured employment entry",
                                      "title appears before company/date information"}));
}

TEST(TitleExtraction, LimitAndEmptyText) {
  const std::string resume = "Target roles: Alpha Analyst, Beta Builder, Gamma Guide";
  EXPECT_EQ(suggest_job_titles(resume, 2).size(), 2u);
  EXPECT_TRUE(suggest_job_titles(resume, 0).empty());
  EXPECT_TRUE(suggest_job_titles(resume, -1).empty());
  EXPECT_TRUE(suggest_job_titles("", 10).empty());
  // The length is passed because a plain literal would end at its first NUL and merely repeat the
  // empty-string case.
  EXPECT_TRUE(suggest_job_titles(std::string("\0\0 \n", 4), 10).empty());
}

TEST(TitleRules, CleanTitle) {
  // A rejected title comes back as an empty string. The last four pairs fix the bounds: 100
  // characters pass and 101 do not, ten words pass and eleven do not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" – Data  Analyst ; ", "Data Analyst"},
      {"• Lead · ", "Lead"},
      {"Done.", ""},
      {"Why?", ""},
      {"Analyst 2020", ""},
      {"1234", ""},
      {"---", ""},
      {std::string(101, 'a'), ""},
      {std::string(100, 'a'), std::string(100, 'a')},
      {"a b c d e f g h i j", "a b c d e f g h i j"},
      {"a b c d e f g h i j k", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_title(in), out) << in;
  EXPECT_EQ(title_matching_key("  Sr. Data-Analyst!! "), "sr data analyst");
}

class AiTitleTest : public ::testing::Test {
 protected:
  void SetUp() override { override_ai_availability_for_tests(AiAvailability{true, true}); }
  // Both overrides outlast the fixture object unless lifted here, and the installed lambda holds
  // the fixture's address, so a later test could otherwise call into a destroyed object.
  void TearDown() override {
    override_generate_json_for_tests({});
    override_ai_availability_for_tests(std::nullopt);
  }
  void answer_with(ordered_json answer) {
    override_generate_json_for_tests(
        [this, answer](const std::string& prompt, const ordered_json& schema, const std::string& purpose) {
          prompts_.push_back(prompt);
          schemas_.push_back(schema);
          purposes_.push_back(purpose);
          return answer;
        });
  }
  std::vector<std::string> prompts_, purposes_;
  std::vector<ordered_json> schemas_;
};

TEST_F(AiTitleTest, LimitClampedAndAnswerCleaned) {
  ordered_json titles = ordered_json::array();
  titles.push_back("Data Analyst");
  titles.push_back("data analyst");
  titles.push_back(42);
  titles.push_back("One Two Three Four Five Six Seven Eight Nine Ten Eleven");
  titles.push_back(" - Reporting Analyst; ");
  titles.push_back("!!!");
  // These bring the answer to 26 entries. Of the six before them two survive, as the lower-case
  // repeat, the number, the eleven-word title and the bare punctuation are dropped; roles A to H
  // then fill the ten places.
  for (int i = 0; i < 20; ++i) titles.push_back("Analyst Role " + std::string(1, static_cast<char>('A' + i)));
  answer_with({{"job_titles", titles}});

  // Asking for 25 shows the limit cut to 10 in the schema, the prompt and the result. Blank
  // configured titles must vanish and the padded one be trimmed, leaving a single bullet.
  const auto got = suggest_job_titles_with_ai("Resume text", {" Data Engineer ", "", "  "}, 25);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 10u);
  EXPECT_EQ((*got)[0], "Data Analyst");
  EXPECT_EQ((*got)[1], "Reporting Analyst");
  EXPECT_EQ((*got)[2], "Analyst Role A");
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(purposes_[0], "job_title_suggestions");
  EXPECT_EQ(schemas_[0]["properties"]["job_titles"]["maxItems"], 10);
  EXPECT_EQ(schemas_[0]["properties"]["job_titles"]["items"]["maxLength"], 100);
  EXPECT_EQ(schemas_[0]["additionalProperties"], false);
  EXPECT_NE(prompts_[0].find("suggest up to 10 job titles"), std::string::npos);
  EXPECT_NE(prompts_[0].find("Return no more than 10 titles."), std::string::npos);
  EXPECT_NE(prompts_[0].find("configured:\n\n- Data Engineer\n\nDo not return"), std::string::npos);
  // With position 0, rfind can match only at the start, so this tests a prefix. The check after it
  // takes the last 20 characters, the exact length of the expected ending.
  EXPECT_EQ(prompts_[0].rfind("\nYou are helping a person configure Brindlewick, a job-search application.\n", 0), 0u);
  EXPECT_EQ(prompts_[0].substr(prompts_[0].size() - 20), "RESUME\n\nResume text\n");
}

TEST_F(AiTitleTest, PromptWithoutTitlesAndBracesInResume) {
  std::vector<std::string> many;
  // Titles 0 to 24 go in and the prompt lists the first twenty, so 19 is the last bullet.
  for (int i = 0; i < 25; ++i) many.push_back("Title " + std::to_string(i));
  const std::string prompt = title_suggestion_prompt(3, many, "uses {limit} literally");
  EXPECT_NE(prompt.find("- Title 19\n\nDo not"), std::string::npos);
  EXPECT_EQ(prompt.find("- Title 20"), std::string::npos);
  EXPECT_NE(prompt.find("uses {limit} literally\n"), std::string::npos);
  EXPECT_NE(title_suggestion_prompt(3, {}, "x").find("configured:\n\n(No job titles have been entered yet.)\n\n"),
            std::string::npos);
}

TEST_F(AiTitleTest, MalformedAnswers) {
  answer_with({{"job_titles", "Data Analyst"}});
  try {
    suggest_job_titles_with_ai("Resume", {}, 5);
    // Reached when nothing was thrown; without it the test would pass silently.
    ADD_FAILURE() << "no error";
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "AI returned invalid job-title suggestions.");
  }
  // A missing key counts as no suggestions, while a value of the wrong type is an error.
  answer_with(ordered_json::object());
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 5), std::vector<std::string>{});
}

TEST_F(AiTitleTest, NothingWithoutProviderAndEmptyForEmptyResume) {
  answer_with({{"job_titles", {"Data Analyst"}}});
  // An empty list differs from nullopt, which is the result when AI is unavailable. The empty
  // resume still gives a list after availability is switched off below, so that case is settled
  // first.
  EXPECT_EQ(suggest_job_titles_with_ai("", {}, 5), std::vector<std::string>{});
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 0), std::vector<std::string>{});
  override_ai_availability_for_tests(AiAvailability{false, true});
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 5), std::nullopt);
  EXPECT_EQ(suggest_job_titles_with_ai("", {}, 5), std::vector<std::string>{});
  EXPECT_TRUE(prompts_.empty());
}

}  // namespace
}  // namespace bw
