// The job-title suggestion endpoint through the request pipeline, with the
// real provider layer: keys in an in-memory credential store and the AI
// services' origins rewritten to the fake AI server.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>

#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "fake_ai.h"
#include "foundation/http.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "support/sandbox.h"
#include "web/server.h"

namespace bw::web {
namespace {

using namespace std::chrono_literals;

const std::string OPENAI_KEY = "sk-proj-TITLEKEYopenai0123456789abcdef";
const std::string ANTHROPIC_KEY = "sk-ant-api03-TITLEKEYanthropic0123456789abcdef";
const std::string PURPOSE = "job_title_suggestions";
const std::string UNREACHABLE = "No internet connection is available. Please reconnect to the internet and try again.";

const std::string RESUME =
    "Jane Doe\nTarget roles: Data Analyst, Reporting Analyst, BI Developer, Data Engineer, Analytics Engineer\n";
const std::vector<std::string> FROM_RESUME = {"Analytics Engineer", "BI Developer", "Data Analyst", "Data Engineer",
                                              "Reporting Analyst"};

class SuggestTitlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("APP_RUN_AI_PROVIDER");
    ::unsetenv("APP_RUN_AI_CONFIGURED");
    close_idle_database_connections();
    test::reset_sandbox_roots();
    reset_candidate_profile_for_tests();
    setup_database();
    override_credential_store_for_tests(std::make_shared<InMemoryCredentialStore>());
    override_generate_json_for_tests({});
    ai_.install_rewrites();
  }
  void TearDown() override {
    test::FakeAi::remove_rewrites();
    override_credential_store_for_tests({});
    close_idle_database_connections();
  }
  void write_resume(const std::string& text) { test::write_file(paths().RESUME_TEXT_FILE, text); }
  void set_profile(std::vector<std::string> roles, std::optional<int> limit = std::nullopt) {
    update_profile([&](ordered_json& profile) {
      profile["target_roles"] = roles;
      if (limit) profile["limits"]["job_title_suggestion_limit"] = *limit;
    });
  }
  void use(const std::string& provider) { save_api_key(provider, provider == "openai" ? OPENAI_KEY : ANTHROPIC_KEY); }
  std::pair<int, ordered_json> post() {
    httplib::Request raw;
    raw.method = "POST";
    raw.path = "/settings/suggest-job-titles";
    raw.set_header("X-Brindlewick-Ajax", "1");
    const Response response = dispatch_request(router_, raw, context_);
    return {response.status, ordered_json::parse(response.body)};
  }
  static std::vector<std::string> titles(const ordered_json& body) {
    return body.at("suggestions").get<std::vector<std::string>>();
  }
  // The prompts the structured call sent to either service.
  std::vector<std::string> prompts() {
    std::vector<std::string> all;
    for (const auto& request : ai_.requests_to("openai", "/v1/responses"))
      all.push_back(request.json["input"].get<std::string>());
    for (const auto& request : ai_.requests_to("anthropic", "/v1/messages"))
      all.push_back(request.json["messages"][0]["content"].get<std::string>());
    return all;
  }

  test::FakeAi ai_;
  Clock::time_point now_ = Clock::time_point() + 100h;
  JobSearchRunner runner_;
  ActivityClock activity_{[this] { return now_; }};
  ViewStateSigner signer_;
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  // Members are initialised in the order they are declared, so the context has to come after the
  // objects it is built from.
  AppContext context_{47000, runner_, activity_, signer_, templates_, [] {}};
  Router router_{all_routes()};
};

TEST_F(SuggestTitlesTest, NoResumeIsRefused) {
  use("openai");
  write_resume("  \n");
  const auto [status, body] = post();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, (ordered_json{{"ok", false}, {"error", "Please upload your resume before asking for suggestions."}}));
  EXPECT_TRUE(prompts().empty());
}

TEST_F(SuggestTitlesTest, WithoutAKeyTheResumeIsUsed) {
  write_resume(RESUME);
  set_profile({" data analyst ", ""});
  const auto [status, body] = post();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["source"], "resume");
  EXPECT_FALSE(body.contains("warning"));
  EXPECT_EQ(titles(body),
            (std::vector<std::string>{"Analytics Engineer", "BI Developer", "Data Engineer", "Reporting Analyst"}));
  EXPECT_TRUE(ai_.requests().empty());
}

TEST_F(SuggestTitlesTest, UnreadableAiConfigurationCountsAsNoKey) {
  use("openai");
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { uow.db().exec("DELETE FROM ai_configuration"); });
  write_resume(RESUME);
  const auto [status, body] = post();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["source"], "resume");
  EXPECT_EQ(titles(body), FROM_RESUME);
  EXPECT_TRUE(ai_.requests().empty());
}

TEST_F(SuggestTitlesTest, AiAnswerIsPreferredAndFilteredForEitherService) {
  for (const std::string provider : {"openai", "anthropic"}) {
    SCOPED_TRACE(provider);
    ai_.reset();
    write_resume(RESUME);
    set_profile({"Data Analyst", " Staff Analyst "});
    use(provider);
    ai_.answer(PURPOSE, {{"job_titles", {"data analyst", "Insights Analyst", "Business Analyst", "insights analyst"}}});
    const auto [status, body] = post();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["source"], "ai");
    EXPECT_EQ(titles(body), (std::vector<std::string>{"Insights Analyst", "Business Analyst"}));
    const auto sent = prompts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("configured:\n\n- Data Analyst\n- Staff Analyst\n\nDo not"), std::string::npos);
    EXPECT_NE(sent[0].find("RESUME\n\n" + std::string(RESUME.substr(0, RESUME.size() - 1)) + "\n"), std::string::npos);
  }
}

TEST_F(SuggestTitlesTest, AiFailuresFallBackToTheResume) {
  struct Case {
    std::string name;
    const char* script;
    const char* logged;  // nullptr: no warning
  };
  const std::vector<Case> cases = {
      {"refused key", R"({"keys": {"openai": "sk-proj-SOMEONEELSE0123456789abcdef"}})",
       "AI job-title suggestions failed; using resume fallback: "},
      {"titles not a list", R"({"answers": {"job_title_suggestions": {"job_titles": "Data Analyst"}}})",
       "AI job-title suggestions failed; using resume fallback: AI returned invalid job-title suggestions."},
      {"not JSON", R"({"faults": [{"kind": "not_json"}]})",
       "AI job-title suggestions failed; using resume fallback: The AI response is not valid JSON."},
      {"empty answer", R"({"answers": {"job_title_suggestions": {"job_titles": []}}})", nullptr},
      {"only unusable titles",
       R"({"answers": {"job_title_suggestions": {"job_titles": ["2021", "Wrote reports.", "x x x x x x x x x x x"]}}})",
       nullptr},
  };
  write_resume(RESUME);
  use("openai");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai_.reset();
    ai_.apply_script(ordered_json::parse(c.script));
    const std::size_t log_before = test::app_log_text().size();
    const auto [status, body] = post();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["source"], "resume");
    EXPECT_EQ(titles(body), FROM_RESUME);
    EXPECT_EQ(body.contains("warning"), c.logged != nullptr);
    EXPECT_FALSE(ai_.requests_to("openai", "/v1/responses").empty());
    const std::string logged = test::app_log_text().substr(log_before);
    if (c.logged) {
      EXPECT_NE(logged.find(std::string("[WARNING] ") + c.logged), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged.find("AI job-title suggestions failed"), std::string::npos) << logged;
    }
  }
}

TEST_F(SuggestTitlesTest, UnreachableProviderAnswers503) {
  write_resume(RESUME);
  use("anthropic");
  ai_.answer(PURPOSE, {{"job_titles", {"Insights Analyst"}}});
  http::override_process_rewrites_for_tests(
      http::EndpointRewrites(nlohmann::json{{"https://api.anthropic.com", "http://127.0.0.1:9"}}));
  const auto [status, body] = post();
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body, (ordered_json{{"ok", false}, {"error", UNREACHABLE}}));
  EXPECT_TRUE(ai_.requests().empty());
}

TEST_F(SuggestTitlesTest, LimitCutsTheAnswer) {
  write_resume(RESUME);
  set_profile({}, 3);
  {
    const auto [status, body] = post();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(titles(body), (std::vector<std::string>{"Analytics Engineer", "BI Developer", "Data Analyst"}));
  }
  use("openai");
  ai_.answer(PURPOSE, {{"job_titles", {"A Analyst", "B Analyst", "C Analyst", "D Analyst", "E Analyst"}}});
  const auto [status, body] = post();
  EXPECT_EQ(body["source"], "ai");
  EXPECT_EQ(titles(body), (std::vector<std::string>{"A Analyst", "B Analyst", "C Analyst"}));
  const auto sent = ai_.requests_to("openai", "/v1/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["text"]["format"]["schema"]["properties"]["job_titles"]["maxItems"], 3);
}

}  // namespace
}  // namespace bw::web
