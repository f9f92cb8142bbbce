// The clients' automatic retries (timed by the injected clock) and the
// replacement of a model the service no longer offers.
#include <ctime>

#include "ai/anthropic_client.h"
#include "ai_fixture.h"
#include "foundation/errors.h"

namespace bw::test {
namespace {

// Turns the message of a failed call into a value the tests can search or compare. A call that
// succeeds gives "(no error)", which holds none of the expected texts, so a missing failure fails
// the check instead of passing unseen. Only exceptions derived from std::exception are caught.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "(no error)";
}

// Formats a time as the HTTP date form of Retry-After. gmtime_r gives UTC, which the literal GMT
// at the end promises. The text has whole seconds only.
std::string http_date(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Calls ai_retry_delay directly, with neither a client nor the fake service, so the status, the
// headers, the retry count and the jitter can be varied one at a time.
TEST(RetryDelay, FollowsTheReferenceLibrariesRules) {
  RecordingClock clock;
  // The date row is built from the test clock's time, so its expected 3 seconds do not depend on
  // when the test runs.
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.fixed_now);
  struct Case {
    const char* name;
    long status;
    std::map<std::string, std::string> headers;
    // Retries already made, not attempts: 0 gives the first backoff of 0.5 s and 1 doubles it to
    // 1.0 s.
    int retries_done;
    bool openai;
    // The draw that shortens a backoff by up to a quarter. 0.0 leaves it whole; 0.5 takes an
    // eighth off, so 0.5 * (1 - 0.25 * 0.5) = 0.4375.
    double random;
    // Seconds to wait; an empty value means the failure is final and no retry follows.
    std::optional<double> expected;
  };
  // The longer waits are where the two providers differ: 61 s is obeyed for OpenAI but replaced by
  // the normal backoff for Anthropic, and 121 s ends the retries for OpenAI only. A zero wait also
  // means backoff, and a zero retry-after-ms does not fall through to retry-after: that row
  // expects 0.5, not 9. x-should-retry overrides the status both ways, making a 400 retriable and
  // a 500 final.
  const std::vector<Case> cases = {
      {"429 first backoff", 429, {}, 0, true, 0.0, 0.5},
      {"429 second backoff", 429, {}, 1, true, 0.0, 1.0},
      {"jitter takes up to a quarter", 500, {}, 0, false, 0.5, 0.4375},
      {"408", 408, {}, 0, true, 0.0, 0.5},
      {"409", 409, {}, 0, false, 0.0, 0.5},
      {"529", 529, {}, 1, false, 0.0, 1.0},
      {"400 is final", 400, {}, 0, true, 0.0, std::nullopt},
      {"401 is final", 401, {}, 0, false, 0.0, std::nullopt},
      {"404 is final", 404, {}, 0, true, 0.0, std::nullopt},
      {"413 is final", 413, {}, 0, false, 0.0, std::nullopt},
      {"Retry-After seconds", 503, {{"retry-after", "2"}}, 0, true, 0.0, 2.0},
      {"Retry-After fraction", 429, {{"retry-after", "1.25"}}, 0, false, 0.0, 1.25},
      {"Retry-After zero backs off", 429, {{"retry-after", "0"}}, 0, true, 0.0, 0.5},
      {"Retry-After 61 s: Anthropic backs off", 429, {{"retry-after", "61"}}, 0, false, 0.0, 0.5},
      {"Retry-After 61 s: OpenAI waits", 429, {{"retry-after", "61"}}, 0, true, 0.0, 61.0},
      {"Retry-After 121 s: OpenAI gives up", 429, {{"retry-after", "121"}}, 0, true, 0.0, std::nullopt},
      {"Retry-After 121 s: Anthropic backs off", 429, {{"retry-after", "121"}}, 0, false, 0.0, 0.5},
      {"Retry-After date", 429, {{"retry-after", http_date(now + 3)}}, 0, false, 0.0, 3.0},
      {"Retry-After garbage", 429, {{"retry-after", "soon"}}, 0, false, 0.0, 0.5},
      {"retry-after-ms wins", 429, {{"retry-after-ms", "1500"}, {"retry-after", "9"}}, 0, true, 0.0, 1.5},
      {"retry-after-ms zero backs off", 429, {{"retry-after-ms", "0"}, {"retry-after", "9"}}, 0, true, 0.0, 0.5},
      {"x-should-retry true", 400, {{"x-should-retry", "true"}}, 0, true, 0.0, 0.5},
      {"x-should-retry false", 500, {{"x-should-retry", "false"}}, 0, false, 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = c.status;
    response.headers = c.headers;
    clock.random = c.random;
    const auto delay = ai_retry_delay(&response, c.retries_done, c.openai, clock);
    // Must stay an ASSERT: it ends the test on a mismatch, so the code below never dereferences an
    // empty expected value.
    ASSERT_EQ(delay.has_value(), c.expected.has_value()) << c.name;
    if (delay) {
      EXPECT_NEAR(delay->count(), *c.expected, 1e-9) << c.name;
    }
  }
  // The draw is set again so this check does not depend on the table's last row. Without a
  // response there is no status or header to read, and the plain backoff applies: one retry done
  // gives 1.0 s.
  clock.random = 0.0;
  EXPECT_NEAR(ai_retry_delay(nullptr, 1, true, clock)->count(), 1.0, 1e-9);  // transport failure
}

TEST_F(AiTest, RateLimitWaitsWhatTheServiceSays) {
  save_api_key("openai", OPENAI_KEY);
  // Without a "times" entry the fault refuses one request, so the second one succeeds.
  ai.fault({{"kind", "rate_limited"}, {"retry_after", "2"}});
  generate_json("x", title_schema(), "job_title_suggestions");
  EXPECT_EQ(ai.requests_to("openai", "/v1/responses").size(), 2u);
  EXPECT_EQ(clock->recorded(), (std::vector<double>{2.0}));
}

// Two refusals use up both retries and the third request is answered. The exact 0.5 and 1.0 hold
// only while the fixture's clock draws no jitter.
TEST_F(AiTest, OverloadIsRetriedTwiceWithBackoff) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.fault({{"kind", "overloaded"}, {"times", 2}});
  generate_json("x", title_schema(), "job_title_suggestions");
  EXPECT_EQ(ai.requests_to("anthropic", "/v1/messages").size(), 3u);
  EXPECT_EQ(clock->recorded(), (std::vector<double>{0.5, 1.0}));
}

TEST_F(AiTest, ThirdFailureIsRaised) {
  save_api_key("openai", OPENAI_KEY);
  // A "times" of -1 keeps the fault on however many requests come, so the client's own limit of
  // one call and two retries ends the run.
  ai.fault({{"kind", "server_error"}, {"times", -1}});
  try {
    generate_json("x", title_schema(), "job_title_suggestions");
    FAIL() << "no error";
  } catch (const AiApiError& error) {
    EXPECT_EQ(error.status(), 500);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(std::string(error.what()).rfind("Error code: 500 - {'error': {'message': ", 0), 0u) << error.what();
  }
  EXPECT_EQ(ai.requests_to("openai", "/v1/responses").size(), 3u);
  EXPECT_EQ(clock->recorded().size(), 2u);
}

// The error keeps what the service said, not the delay the client chose: a Retry-After of 0
// arrives as 0.0 although the client backs off for it, while a missing header arrives as empty.
TEST_F(AiTest, TheRaisedErrorCarriesTheServiceWait) {
  struct Case {
    ordered_json fault;
    std::optional<double> retry_after;
  };
  const std::vector<Case> cases = {
      {{{"kind", "rate_limited"}, {"retry_after", "7"}, {"times", -1}}, 7.0},
      {{{"kind", "rate_limited"}, {"retry_after", "0"}, {"times", -1}}, 0.0},
      {{{"kind", "rate_limited"}, {"times", -1}}, std::nullopt},
      {{{"kind", "server_error"}, {"times", -1}}, std::nullopt},
  };
  save_api_key("openai", OPENAI_KEY);
  for (const auto& c : cases) {
    // The previous row's fault has no end, so the fake is reset before the next one is set.
    ai.reset();
    ai.fault(c.fault);
    try {
      generate_json("x", title_schema(), "job_title_suggestions");
      ADD_FAILURE() << c.fault.dump();
    } catch (const AiApiError& error) {
      ASSERT_EQ(error.retry_after().has_value(), c.retry_after.has_value()) << c.fault.dump();
      if (c.retry_after) {
        EXPECT_DOUBLE_EQ(error.retry_after()->count(), *c.retry_after) << c.fault.dump();
      }
    }
  }
}

TEST_F(AiTest, RefusedRequestIsNotRetried) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.fault({{"kind", "status"}, {"status", 400}});
  EXPECT_NE(error_of([] { generate_json("x", title_schema(), "job_title_suggestions"); }).find("Error code: 400"),
            std::string::npos);
  EXPECT_EQ(ai.requests_to("anthropic", "/v1/messages").size(), 1u);
  EXPECT_TRUE(clock->recorded().empty());
}

// Each attempt gives up after 150 ms, well before the 2000 ms answer. A timeout is retried with
// the same backoff as a failed status, and the last one reaches the caller as TimeoutError.
TEST_F(AiTest, SlowAnswersTimeOutAfterTwoRetries) {
  save_api_key("openai", OPENAI_KEY);
  override_ai_timeout_for_tests(std::chrono::milliseconds(150));
  ai.fault({{"kind", "slow"}, {"delay_ms", 2000}, {"times", -1}});
  EXPECT_THROW(generate_json("x", title_schema(), "job_title_suggestions"), http::TimeoutError);
  EXPECT_EQ(ai.requests_to("openai", "/v1/responses").size(), 3u);
  EXPECT_EQ(clock->recorded(), (std::vector<double>{0.5, 1.0}));
}

// The fake expects a different key from the saved one and answers 401. The message must keep the
// service's error code but not the key.
TEST_F(AiTest, WrongKeyIsRaisedWithoutTheKey) {
  save_api_key("openai", OPENAI_KEY);
  ai.expect_key("openai", "sk-proj-theotherkey0123456789");
  try {
    generate_json("x", title_schema(), "job_title_suggestions");
    FAIL() << "no error";
  } catch (const AiApiError& error) {
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(std::string(error.what()).find(OPENAI_KEY), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("invalid_api_key"), std::string::npos);
  }
  // Counts requests to every path, so this rules out a model lookup as well as a retry.
  EXPECT_EQ(ai.requests().size(), 1u);
}

// The order of the families comes before age: fam-b-2 at 300 loses to fam-a-2 at 200 because fam-a
// is listed first. Dates decide only within one family.
TEST(FamilyChoice, NewestOfTheFirstMatchingFamily) {
  struct Case {
    const char* name;
    std::vector<AiModel> models;
    std::vector<std::string> families;
    std::optional<std::string> expected;
  };
  // In the offset row, 05:00 at +06:00 is 23:00 UTC on 31 December, half an hour older than
  // fam-a-2, although its text sorts later. Comparing the strings would pick the wrong model.
  const std::vector<Case> cases = {
      {"newer of the first family",
       {{"fam-b-2", 300}, {"fam-a-1", 100}, {"fam-a-2", 200}},
       {"fam-a", "fam-b"},
       "fam-a-2"},
      {"prefix without hyphen does not match", {{"fam-ab", 900}, {"fam-b-1", 1}}, {"fam-a", "fam-b"}, "fam-b-1"},
      {"the family itself matches", {{"fam-a", 5}, {"fam-a-1", 4}}, {"fam-a"}, "fam-a"},
      {"undated sorts below dated", {{"fam-a-x", nullptr}, {"fam-a-1", 1}}, {"fam-a"}, "fam-a-1"},
      {"ISO text against numbers",
       {{"fam-a-old", "2024-01-01T00:00:00Z"}, {"fam-a-new", 1750000000}},
       {"fam-a"},
       "fam-a-new"},
      {"ISO text with offset",
       {{"fam-a-1", "2025-01-01T05:00:00+06:00"}, {"fam-a-2", "2024-12-31T23:30:00Z"}},
       {"fam-a"},
       "fam-a-2"},
      {"equal times: the first listed",
       {{"fam-a-1", "2025-09-29T00:00:00Z"}, {"fam-a-2", "2025-09-29T00:00:00Z"}},
       {"fam-a"},
       "fam-a-1"},
      {"nothing matches", {{"other-1", 1}}, {"fam-a", "fam-b"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_family_model(c.models, c.families), c.expected) << c.name;
}

// Numbers pass through as seconds, ISO text is converted with its fraction kept, and a bare date
// means midnight UTC. Unreadable text and null give an empty value, not 0, which is itself a valid
// time.
TEST(FamilyChoice, CreationTimes) {
  EXPECT_EQ(model_creation_seconds(1754425928), 1754425928.0);
  EXPECT_EQ(model_creation_seconds("1970-01-01T00:00:00Z"), 0.0);
  EXPECT_EQ(model_creation_seconds("2026-02-05T00:00:00Z"), 1770249600.0);
  EXPECT_EQ(model_creation_seconds("2026-02-05T00:00:00.5Z"), 1770249600.5);
  EXPECT_EQ(model_creation_seconds("2026-02-05"), 1770249600.0);
  EXPECT_EQ(model_creation_seconds("yesterday"), std::nullopt);
  EXPECT_EQ(model_creation_seconds(nullptr), std::nullopt);
}

// The whole replacement path: the refused call leads to a look at the model list, the chosen model
// is saved, and the same request is sent again with it. OpenAI's refusal is recognised as either
// 404 or 400.
TEST_F(AiTest, WithdrawnModelIsReplacedSavedAndRetriedOnce) {
  struct Case {
    std::string provider, old_model, expected;
    int openai_status;
  };
  const std::vector<Case> cases = {
      {"openai", "gpt-4-retired", "gpt-5-mini", 404},
      {"openai", "gpt-4-retired", "gpt-5-mini", 400},
      {"anthropic", "claude-sonnet-3-retired", "claude-sonnet-4-5", 404},
  };
  for (const auto& c : cases) {
    ai.reset();
    save_api_key(c.provider, c.provider == "openai" ? OPENAI_KEY : ANTHROPIC_KEY);
    // Needed in each round, since the round before saved its replacement as the configured model.
    set_model(c.provider, c.old_model);
    // One model per page makes the Anthropic row find its replacement through a paged list.
    ai.apply_script({{"missing_models", {c.old_model}},
                     {"openai_missing_model_status", c.openai_status},
                     {"anthropic_page_size", 1}});
    ai.answer("job_title_suggestions", {{"job_titles", {"Engineer"}}});
    EXPECT_EQ(generate_json("x", title_schema(), "job_title_suggestions")["job_titles"][0], "Engineer");
    EXPECT_EQ(configured_model(c.provider), c.expected) << c.provider;
    const std::string path = c.provider == "openai" ? "/v1/responses" : "/v1/messages";
    const auto sent = ai.requests_to(c.provider, path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].model, c.old_model);
    EXPECT_EQ(sent[1].model, c.expected);
    EXPECT_FALSE(ai.requests_to(c.provider, "/v1/models").empty());
  }
}

// A 404 alone does not prove the model is gone. The message here does not name it, so the error is
// raised without asking for the model list.
TEST_F(AiTest, NotFoundThatDoesNotNameTheModelIsRaised) {
  save_api_key("openai", OPENAI_KEY);
  ai.fault({{"kind", "status"}, {"status", 404}, {"message", "No such route."}});
  EXPECT_NE(error_of([] { generate_json("x", title_schema(), "job_title_suggestions"); }).find("Error code: 404"),
            std::string::npos);
  EXPECT_TRUE(ai.requests_to("openai", "/v1/models").empty());
}

// Here the message names the model, so the list is fetched once. The model is still on it, so the
// first error is raised unchanged, the request is not repeated and the setting stays.
TEST_F(AiTest, ModelStillListedRaisesTheRequestError) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.fault({{"kind", "status"}, {"status", 404}, {"message", "model: claude-sonnet-4-5"}});
  EXPECT_NE(error_of([] {
              generate_json("x", title_schema(), "job_title_suggestions");
            }).find("'message': 'model: claude-sonnet-4-5'"),
            std::string::npos);
  EXPECT_EQ(ai.requests_to("anthropic", "/v1/models").size(), 1u);
  EXPECT_EQ(ai.requests_to("anthropic", "/v1/messages").size(), 1u);
  EXPECT_EQ(configured_model("anthropic"), "claude-sonnet-4-5");
}

TEST_F(AiTest, NoFamilyMatchIsReported) {
  save_api_key("openai", OPENAI_KEY);
  set_model("openai", "gpt-4-retired");
  ai.missing_model("gpt-4-retired");
  // The only model left, o3, belongs to none of the configured families, so there is nothing to
  // switch to.
  ai.set_models("openai", ordered_json::parse(R"([{"id": "o3", "created": 1}])"));
  EXPECT_EQ(error_of([] { generate_json("x", title_schema(), "job_title_suggestions"); }),
            "The selected openai model is no longer available, and no supported model in the configured fallback "
            "families was found. Please update the app and try again.");
  // A failed search must leave the user's chosen model as it was.
  EXPECT_EQ(configured_model("openai"), "gpt-4-retired");
}

TEST_F(AiTest, FamilyConfigurationProblemsAreReported) {
  save_api_key("openai", OPENAI_KEY);
  set_model("openai", "gpt-4-retired");
  ai.missing_model("gpt-4-retired");
  // Blank entries count as no entry, so a list of only blanks is reported exactly like an empty
  // one.
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {ordered_json::array(), "AI model-family configuration is empty for openai."},
      {ordered_json::array({"  ", ""}), "AI model-family configuration is empty for openai."},
  };
  for (const auto& [families, sentence] : cases) {
    update_profile([&](ordered_json& profile) { profile["ai"]["model_families"]["openai"] = families; });
    EXPECT_EQ(error_of([] { generate_json("x", title_schema(), "job_title_suggestions"); }), sentence);
  }
}

// Seven models at three a page take three requests, holding claude-0 to 2, 3 to 5, and 6. Each
// further page is asked for by the last id already received, hence after_id=claude-2 in the
// second.
TEST_F(AiTest, AnthropicModelListFollowsThePages) {
  ordered_json models = ordered_json::array();
  for (int i = 0; i < 7; ++i)
    models.push_back({{"id", "claude-" + std::to_string(i)}, {"created_at", "2025-01-01T00:00:00Z"}});
  ai.set_models("anthropic", models);
  ai.apply_script({{"anthropic_page_size", 3}});
  // The client is built directly with its key, so this test needs no saved key or configured
  // model.
  AiClientSettings settings;
  settings.api_key = ANTHROPIC_KEY;
  AnthropicClient client(settings);
  const auto listed = client.list_models();
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[6].id, "claude-6");
  const auto pages = ai.requests_to("anthropic", "/v1/models");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[1].query.find("after_id=claude-2"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
