/*
 * Drives the job-title suggestion endpoint by handing a hand-built request to dispatch_request and
 * checking the status and JSON that come back. Its inputs are the resume file and the profile, set
 * up inside the sandbox, and an AI provider replaced by process-wide overrides. A test prepares
 * these first and then calls post(), since the answer depends on their state at that moment.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <stdexcept>

#include "ai/ai_provider.h"
#include "ai/title_suggestions.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "support/sandbox.h"
#include "web/server.h"

namespace bw::web {
namespace {

using namespace std::chrono_literals;

// Holds five roles, deliberately not in alphabetical order; the expected lists and counts below
// depend on both.
const std::string RESUME =
    "Jane Doe\nTarget roles: Data Analyst, Reporting Analyst, BI Developer, Data Engineer, Analytics Engineer\n";

class SuggestTitlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_sandbox_roots();
    reset_candidate_profile_for_tests();
  }
  // The overrides outlive the fixture object, so they are cleared here to keep one test's AI
  // answers out of the next.
  void TearDown() override {
    override_generate_json_for_tests({});
    override_ai_availability_for_tests(std::nullopt);
  }
  void write_resume(const std::string& text) { test::write_file(paths().RESUME_TEXT_FILE, text); }
  // Replaces the whole list of target roles, but touches the limit only when one is given.
  void set_profile(std::vector<std::string> roles, std::optional<int> limit = std::nullopt) {
    update_profile([&](ordered_json& profile) {
      profile["target_roles"] = roles;
      if (limit) profile["limits"]["job_title_suggestion_limit"] = *limit;
    });
  }
  // Sets availability as well as the answer, so a call made after another availability override
  // undoes it. The prompt arguments are ignored.
  void ai_answers(std::function<ordered_json()> answer) {
    override_ai_availability_for_tests(AiAvailability{true, true});
    override_generate_json_for_tests(
        [answer](const std::string&, const ordered_json&, const std::string&) { return answer(); });
  }
  // Parsing throws when the body is not JSON, so error answers must be JSON too.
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
  // A resume of nothing but whitespace counts as no resume.
  write_resume("  \n");
  const auto [status, body] = post();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, (ordered_json{{"ok", false}, {"error", "Please upload your resume before asking for suggestions."}}));
}

TEST_F(SuggestTitlesTest, WithoutAiTheResumeIsUsed) {
  write_resume(RESUME);
  // Roles are compared without regard to case or outer spaces, so " data analyst " removes "Data
  // Analyst" from the five. The blank role removes nothing, and the remaining four come back
  // sorted.
  set_profile({" data analyst ", ""});
  const auto [status, body] = post();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["source"], "resume");
  EXPECT_FALSE(body.contains("warning"));
  EXPECT_EQ(titles(body),
            (std::vector<std::string>{"Analytics Engineer", "BI Developer", "Data Engineer", "Reporting Analyst"}));
}

TEST_F(SuggestTitlesTest, AiAnswerIsPreferredAndFiltered) {
  write_resume(RESUME);
  set_profile({"Data Analyst"});
  ai_answers([] { return ordered_json{{"job_titles", {"data analyst", "Insights Analyst", "Business Analyst"}}}; });
  const auto [status, body] = post();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["source"], "ai");
  // Titles from the AI keep the order they were given in, unlike those from the resume; only the
  // role already targeted is dropped.
  EXPECT_EQ(titles(body), (std::vector<std::string>{"Insights Analyst", "Business Analyst"}));
}

TEST_F(SuggestTitlesTest, AiFailuresFallBackToTheResume) {
  struct Case {
    std::string name;
    std::function<ordered_json()> answer;
    bool warned;
  };
  // An exception and a string in place of the list both count as failures and add a warning. An
  // empty list is a valid answer with nothing in it, so the resume is used without one.
  const std::vector<Case> cases = {
      {"error", []() -> ordered_json { throw std::runtime_error("provider said no"); }, true},
      {"malformed",
       [] {
         return ordered_json{{"job_titles", "Data Analyst"}};
       },
       true},
      {"empty",
       [] {
         return ordered_json{{"job_titles", ordered_json::array()}};
       },
       false},
  };
  write_resume(RESUME);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai_answers(c.answer);
    const auto [status, body] = post();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["source"], "resume");
    // No target roles are set here, so none of the resume's five is filtered out.
    EXPECT_EQ(titles(body).size(), 5u);
    EXPECT_EQ(body.contains("warning"), c.warned);
  }
  const std::string log = test::app_log_text();
  // The log keeps the reason for each failure, including the text of the provider's exception.
  EXPECT_NE(log.find("AI job-title suggestions failed; using resume fallback: provider said no"), std::string::npos);
  EXPECT_NE(log.find("using resume fallback: AI returned invalid job-title suggestions."), std::string::npos);
}

TEST_F(SuggestTitlesTest, UnreachableProviderAnswers503) {
  write_resume(RESUME);
  ai_answers([] { return ordered_json{{"job_titles", {"Insights Analyst"}}}; });
  // Must follow ai_answers, which sets both flags to true. With the second one false the request
  // is refused, even though the resume could have supplied titles.
  override_ai_availability_for_tests(AiAvailability{true, false});
  const auto [status, body] = post();
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body["error"], "No internet connection is available. Please reconnect to the internet and try again.");
}

TEST_F(SuggestTitlesTest, LimitCutsTheAnswer) {
  write_resume(RESUME);
  // With no roles to exclude there are five candidates, so a result of three can only come from
  // the limit.
  set_profile({}, 3);
  const auto [status, body] = post();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(titles(body).size(), 3u);
}

}  // namespace
}  // namespace bw::web
