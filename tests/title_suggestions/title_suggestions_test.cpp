#include "ai/title_suggestions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "fake_ai.h"
#include "foundation/errors.h"
#include "storage/database.h"
#include "support/sandbox.h"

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

// Resume fragments in the common layouts: what is suggested, and that
// headings, places, sentences and degrees never are.
TEST(TitleExtraction, CommonLayouts) {
  const std::vector<ExtractionCase> cases = {
      {"title, company (dates) under headings, with contact, bullets and education",
       "JANE DOE\nNew York, NY\nEXPERIENCE\nSenior Backend Engineer, Acme Corp (2019\u20132024)\n"
       "- Designed event pipelines on Kafka and PostgreSQL handling 40k requests/s\n"
       "Software Engineer, Beta Inc (2016\u20132019)\nEDUCATION\n"
       "BSc Computer Science, State University (2012\u20132016)",
       {{"Senior Backend Engineer", 70.0}, {"Software Engineer", 70.0}}},
      {"title, company, dates", "Product Designer, Hooli, 2015 - 2018", {{"Product Designer", 70.0}}},
      {"company, dates under the title", "Product Designer\nHooli, 2015 - 2018", {{"Product Designer", 45.0}}},
      {"title at company (dates)", "Senior Analyst at Globex (2018 \u2013 2021)", {{"Senior Analyst", 70.0}}},
      {"title at company, dates", "Senior Analyst at Globex, 2018 \u2013 2021", {{"Senior Analyst", 70.0}}},
      {"title above company (dates)", "Data Engineer\nInitech (2020 \u2013 2023)", {{"Data Engineer", 45.0}}},
      {"title above company and place, dates below",
       "Data Engineer\nInitech, Austin, TX\n2020 \u2013 2023",
       {{"Data Engineer", 40.0}}},
      {"place between title and dates", "Data Engineer\nAustin, TX\n2020 \u2013 2023", {{"Data Engineer", 40.0}}},
      {"title | company | dates", "Staff Engineer | Acme Ltd | 2019 - 2023", {{"Staff Engineer", 70.0}}},
      {"numbers a title holds",
       "Software Engineer II, Acme (2019 - 2021)\nEngineer Level 3 | Acme | 2017 - 2019",
       {{"Engineer Level 3", 70.0}, {"Software Engineer II", 70.0}}},
      {"a line with other numbers is a sentence", "Managed 12 people\n2019 - 2021", {}},
      {"capitals only is a heading", "PROFESSIONAL SUMMARY\n2019 - 2021", {}},
      {"more than eight words", "Worked on many kinds of things for the whole team\n2019 - 2021", {}},
      {"without dates nothing is taken",
       "Senior Backend Engineer, Acme Corp\nData Engineer\nInitech\nSenior Analyst at Globex",
       {}},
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

const std::string OPENAI_KEY = "sk-proj-TITLEKEYopenai0123456789abcdef";
const std::string ANTHROPIC_KEY = "sk-ant-api03-TITLEKEYanthropic0123456789abcdef";

// The real provider layer against the fake services: a fresh database, keys
// in an in-memory credential store, the services' origins rewritten to the
// fake, which records every request.
class AiTitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("APP_RUN_AI_PROVIDER");
    ::unsetenv("APP_RUN_AI_CONFIGURED");
    close_idle_database_connections();
    test::reset_sandbox_roots();
    setup_database();
    override_credential_store_for_tests(std::make_shared<InMemoryCredentialStore>());
    override_generate_json_for_tests({});
    ai.install_rewrites();
  }
  void TearDown() override {
    test::FakeAi::remove_rewrites();
    override_credential_store_for_tests({});
    close_idle_database_connections();
  }
  void use(const std::string& provider) { save_api_key(provider, provider == "openai" ? OPENAI_KEY : ANTHROPIC_KEY); }

  // What the one structured call sent: the prompt and the schema as the
  // service received them.
  struct Sent {
    std::string prompt;
    ordered_json schema;
    std::string purpose;
  };
  std::vector<Sent> sent(const std::string& provider) {
    std::vector<Sent> all;
    const bool openai = provider == "openai";
    for (const auto& request : ai.requests_to(provider, openai ? "/v1/responses" : "/v1/messages")) {
      if (openai) {
        all.push_back(
            {request.json["input"].get<std::string>(), request.json["text"]["format"]["schema"], request.purpose});
      } else {
        all.push_back({request.json["messages"][0]["content"].get<std::string>(),
                       request.json["output_config"]["format"]["schema"], request.purpose});
      }
    }
    return all;
  }
  std::size_t structured_calls() { return sent("openai").size() + sent("anthropic").size(); }

  test::FakeAi ai;
};

ordered_json parse(const char* text) { return ordered_json::parse(text); }

std::string expected_prompt() {
  return test::read_file(std::filesystem::path(BW_SOURCE_DIR) / "tests" / "title_suggestions" / "expected_prompt.txt");
}

TEST_F(AiTitleTest, LimitClampedAndAnswerCleanedForEitherService) {
  ordered_json titles = ordered_json::array();
  titles.push_back("Data Analyst");
  titles.push_back("data analyst");
  titles.push_back("DATA-ANALYST");
  titles.push_back(42);
  titles.push_back("One Two Three Four Five Six Seven Eight Nine Ten Eleven");
  titles.push_back(" - Reporting Analyst; ");
  titles.push_back("!!!");
  titles.push_back("Analyst 2021");
  for (int i = 0; i < 20; ++i) titles.push_back("Analyst Role " + std::string(1, static_cast<char>('A' + i)));
  const std::string resume = "Jane Doe\nTarget roles: Data Analyst {limit}\nStaff Analyst | Acme | 2019 - 2023";

  for (const std::string provider : {"openai", "anthropic"}) {
    SCOPED_TRACE(provider);
    ai.reset();
    ai.install_rewrites();
    ai.answer("job_title_suggestions", {{"job_titles", titles}});
    use(provider);

    const auto got = suggest_job_titles_with_ai(resume, {" Data Engineer ", "", "  ", "Reporting Analyst"}, 25);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<std::string>{"Data Analyst", "Reporting Analyst", "Analyst Role A", "Analyst Role B",
                                              "Analyst Role C", "Analyst Role D", "Analyst Role E", "Analyst Role F",
                                              "Analyst Role G", "Analyst Role H"}));

    const auto calls = sent(provider);
    ASSERT_EQ(calls.size(), 1u);
    // The prompt byte for byte, the limit clamped to 10 in it.
    EXPECT_EQ(calls[0].prompt, expected_prompt());
    EXPECT_EQ(calls[0].purpose, "job_title_suggestions");
    if (provider == "openai") {
      EXPECT_EQ(calls[0].schema["properties"]["job_titles"]["maxItems"], 10);
    }
  }
}

TEST_F(AiTitleTest, SchemaBoundsTheAnswer) {
  EXPECT_EQ(title_suggestion_schema(4), ordered_json::parse(R"({
    "type": "object",
    "properties": {"job_titles": {"type": "array", "items": {"type": "string", "minLength": 1, "maxLength": 100},
                                  "maxItems": 4}},
    "required": ["job_titles"],
    "additionalProperties": false})"));
  use("openai");
  ai.answer("job_title_suggestions", {{"job_titles", {"Staff Analyst"}}});
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 3), std::vector<std::string>{"Staff Analyst"});
  const auto calls = sent("openai");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].schema["properties"]["job_titles"]["maxItems"], 3);
  EXPECT_NE(calls[0].prompt.find("suggest up to 3 job titles"), std::string::npos);
  EXPECT_NE(calls[0].prompt.find("configured:\n\n(No job titles have been entered yet.)\n\nDo not"), std::string::npos);
}

TEST(TitlePrompt, TwentyCurrentTitlesAndBracesInResume) {
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("Title " + std::to_string(i));
  const std::string prompt = title_suggestion_prompt(3, many, "uses {limit} literally");
  EXPECT_NE(prompt.find("- Title 19\n\nDo not"), std::string::npos);
  EXPECT_EQ(prompt.find("- Title 20"), std::string::npos);
  EXPECT_NE(prompt.find("uses {limit} literally\n"), std::string::npos);
  EXPECT_EQ(prompt.rfind("\nYou are helping a person configure Brindlewick, a job-search application.\n", 0), 0u);
}

TEST_F(AiTitleTest, MalformedAndFailedAnswers) {
  use("openai");
  struct Case {
    std::string name;
    ordered_json script;
    std::string error;  // "" when the answer is an empty list
  };
  const std::vector<Case> cases = {
      {"titles as text", parse(R"({"answers": {"job_title_suggestions": {"job_titles": "Data Analyst"}}})"),
       "AI returned invalid job-title suggestions."},
      {"titles as an object",
       parse(R"({"answers": {"job_title_suggestions": {"job_titles": {"first": "Data Analyst"}}}})"),
       "AI returned invalid job-title suggestions."},
      {"no titles member", parse(R"({"answers": {"job_title_suggestions": {}}})"), ""},
      {"not JSON", parse(R"({"faults": [{"kind": "not_json"}]})"), "The AI response is not valid JSON."},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai.reset();
    ai.apply_script(c.script);
    try {
      const auto got = suggest_job_titles_with_ai("Resume", {}, 5);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(got, std::vector<std::string>{});
    } catch (const std::exception& error) {
      // The layer's own errors may carry the parser's detail after the sentence.
      EXPECT_FALSE(c.error.empty());
      EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
    }
    EXPECT_EQ(sent("openai").size(), 1u);
  }
}

TEST_F(AiTitleTest, NothingWithoutProviderAndEmptyForEmptyResume) {
  ai.answer("job_title_suggestions", {{"job_titles", {"Data Analyst"}}});
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 5), std::nullopt);
  EXPECT_EQ(suggest_job_titles_with_ai("", {}, 5), std::vector<std::string>{});
  use("anthropic");
  EXPECT_EQ(suggest_job_titles_with_ai("", {}, 5), std::vector<std::string>{});
  EXPECT_EQ(suggest_job_titles_with_ai(" \n ", {}, 5), std::vector<std::string>{});
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 0), std::vector<std::string>{});
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, -3), std::vector<std::string>{});
  EXPECT_EQ(structured_calls(), 0u);
  remove_api_key("anthropic");
  EXPECT_EQ(suggest_job_titles_with_ai("Resume", {}, 5), std::nullopt);
  EXPECT_EQ(structured_calls(), 0u);
}

}  // namespace
}  // namespace bw
