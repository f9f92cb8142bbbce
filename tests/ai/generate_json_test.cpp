// The one structured call against the fake services: request shapes,
// answers, stop reasons and the schema each service is sent.
#include <httplib.h>

#include <thread>

#include "ai/openai_client.h"
#include "ai_fixture.h"
#include "foundation/errors.h"

namespace bw::test {
namespace {

const ordered_json EVALUATION = {
    {"score", 82}, {"requirements", ordered_json::array()}, {"recommendation", "STRONG FIT"}};

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "(no error)";
}

bool mentions_any(const ordered_json& schema, const std::vector<std::string>& keywords) {
  if (schema.is_object()) {
    for (const auto& [key, value] : schema.items()) {
      if (key != "properties" && key != "$defs" && std::find(keywords.begin(), keywords.end(), key) != keywords.end()) {
        return true;
      }
      if (key == "properties" || key == "$defs") {
        for (const auto& [name, child] : value.items()) {
          if (mentions_any(child, keywords)) return true;
        }
      } else if (mentions_any(value, keywords)) {
        return true;
      }
    }
  } else if (schema.is_array()) {
    for (const auto& item : schema) {
      if (mentions_any(item, keywords)) return true;
    }
  }
  return false;
}

TEST_F(AiTest, OpenAIRequestCarriesModelPromptAndStrictFormat) {
  save_api_key("openai", OPENAI_KEY);
  ai.answer("job_evaluation", EVALUATION);
  const auto answer = generate_json("Rate this job.", evaluation_schema(), "job_evaluation");
  EXPECT_EQ(answer, EVALUATION);

  const auto sent = ai.requests_to("openai", "/v1/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + OPENAI_KEY);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].json["model"], configured_model("openai"));
  EXPECT_EQ(sent[0].json["input"], "Rate this job.");
  const auto& format = sent[0].json["text"]["format"];
  EXPECT_EQ(format["type"], "json_schema");
  EXPECT_EQ(format["name"], "job_evaluation");
  EXPECT_EQ(format["strict"], true);
  // Every keyword of this schema is one strict mode supports: sent unchanged.
  EXPECT_EQ(format["schema"], evaluation_schema());
}

TEST_F(AiTest, OpenAIReceivesNoStringLengthKeywords) {
  save_api_key("openai", OPENAI_KEY);
  ai.answer("job_title_suggestions", {{"job_titles", {"Staff Engineer"}}});
  const auto answer = generate_json("Suggest titles.", title_schema(), "job_title_suggestions");
  EXPECT_EQ(answer["job_titles"][0], "Staff Engineer");
  const auto sent = ai.requests_to("openai", "/v1/responses");
  ASSERT_EQ(sent.size(), 1u);
  const auto& schema = sent[0].json["text"]["format"]["schema"];
  EXPECT_FALSE(mentions_any(schema, {"minLength", "maxLength"})) << schema.dump();
  EXPECT_EQ(schema["properties"]["job_titles"]["maxItems"], 8);
  EXPECT_EQ(schema["properties"]["job_titles"]["items"]["description"], "{minLength: 1, maxLength: 100}");
}

TEST_F(AiTest, FakeRefusesTheSchemaTheRealServiceRefuses) {
  // The unmended schema straight to the service: the fake answers as the
  // service does, so a test cannot pass on such a request.
  AiClientSettings settings;
  settings.api_key = OPENAI_KEY;
  OpenAIClient client(settings);
  const ordered_json body = {
      {"model", "gpt-5-mini"},
      {"input", "x"},
      {"text",
       {{"format",
         {{"type", "json_schema"}, {"name", "job_title_suggestions"}, {"strict", true}, {"schema", title_schema()}}}}}};
  try {
    client.create_response(body);
    FAIL() << "accepted";
  } catch (const AiApiError& error) {
    EXPECT_EQ(error.status(), 400);
    EXPECT_NE(std::string(error.what()).find("'minLength' is not permitted"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("invalid_json_schema"), std::string::npos);
  }
}

TEST_F(AiTest, AnthropicRequestCarriesKeyVersionAndConvertedSchema) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.answer("job_evaluation", EVALUATION);
  const auto answer = generate_json("Rate this job.", evaluation_schema(), "job_evaluation");
  EXPECT_EQ(answer, EVALUATION);

  const auto sent = ai.requests_to("anthropic", "/v1/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-api-key"), ANTHROPIC_KEY);
  EXPECT_EQ(sent[0].header("authorization"), "");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent[0].purpose, "job_evaluation");
  EXPECT_EQ(sent[0].json["model"], configured_model("anthropic"));
  EXPECT_EQ(sent[0].json["max_tokens"], load_profile()["ai"]["anthropic"]["max_tokens"]);
  EXPECT_EQ(sent[0].json["messages"], ordered_json::parse(R"([{"role": "user", "content": "Rate this job."}])"));
  const auto& schema = sent[0].json["output_config"]["format"]["schema"];
  EXPECT_EQ(sent[0].json["output_config"]["format"]["type"], "json_schema");
  EXPECT_FALSE(mentions_any(schema, {"minimum", "maximum", "maxItems"})) << schema.dump();
  EXPECT_EQ(schema["properties"]["score"]["description"], "{minimum: 0, maximum: 100}");
  EXPECT_EQ(schema["properties"]["requirements"]["description"], "{maxItems: 12, minItems: 5}");
}

TEST_F(AiTest, AnthropicPauseTurnContinuesWithTheAssistantContent) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.answer("job_evaluation", EVALUATION);
  ai.fault({{"kind", "pause_turn"}});
  EXPECT_EQ(generate_json("Rate.", evaluation_schema(), "job_evaluation"), EVALUATION);
  const auto sent = ai.requests_to("anthropic", "/v1/messages");
  ASSERT_EQ(sent.size(), 2u);
  const auto& messages = sent[1].json["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[1]["content"][1]["type"], "server_tool_use");
}

TEST_F(AiTest, AnthropicThreePausedTurnsFail) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.fault({{"kind", "pause_turn"}, {"times", -1}});
  EXPECT_EQ(error_of([&] { generate_json("Rate.", evaluation_schema(), "job_evaluation"); }),
            "Anthropic AI request did not complete after multiple turns.");
  EXPECT_EQ(ai.requests_to("anthropic", "/v1/messages").size(), 3u);
}

TEST_F(AiTest, AnthropicFencedAnswerParses) {
  save_api_key("anthropic", ANTHROPIC_KEY);
  ai.answer("job_evaluation", EVALUATION);
  ai.fault({{"kind", "fenced"}});
  EXPECT_EQ(generate_json("Rate.", evaluation_schema(), "job_evaluation"), EVALUATION);
}

TEST_F(AiTest, AnthropicStopReasonsBecomeTheirSentences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"max_tokens", "The AI response was cut short. Please try again."},
      {"refusal", "The AI service could not complete this request. Please try again."},
      {"model_context_window_exceeded", "The AI request was too large to complete. Please try again."},
  };
  save_api_key("anthropic", ANTHROPIC_KEY);
  for (const auto& [kind, sentence] : cases) {
    ai.fault({{"kind", kind}});
    EXPECT_EQ(error_of([&] { generate_json("Rate.", evaluation_schema(), "job_evaluation"); }), sentence) << kind;
  }
}

TEST_F(AiTest, AnswerThatIsNotJsonFailsWithTheParserError) {
  for (const std::string provider : {"openai", "anthropic"}) {
    save_api_key(provider, provider == "openai" ? OPENAI_KEY : ANTHROPIC_KEY);
    ai.fault({{"kind", "not_json"}});
    EXPECT_NE(error_of([&] {
                generate_json("Rate.", evaluation_schema(), "job_evaluation");
              }).find("The AI response is not valid JSON."),
              std::string::npos)
        << provider;
  }
}

TEST_F(AiTest, WithoutAKeyTheCallFailsBeforeAnyRequest) {
  EXPECT_EQ(error_of([&] { generate_json("Rate.", evaluation_schema(), "job_evaluation"); }),
            "An AI key is not configured.");
  EXPECT_TRUE(ai.requests().empty());
}

TEST_F(AiTest, TestOverrideReplacesTheCall) {
  override_generate_json_for_tests([](const std::string&, const ordered_json&, const std::string& purpose) {
    return ordered_json{{"purpose", purpose}};
  });
  EXPECT_EQ(generate_json("x", evaluation_schema(), "job_evaluation")["purpose"], "job_evaluation");
  override_generate_json_for_tests({});
  EXPECT_TRUE(ai.requests().empty());
}

TEST_F(AiTest, UnscriptedCallsGetAnAnswerBuiltFromTheSchema) {
  save_api_key("openai", OPENAI_KEY);
  const auto answer = generate_json("Rate.", evaluation_schema(), "job_evaluation");
  EXPECT_EQ(answer["score"], 0);
  EXPECT_EQ(answer["requirements"].size(), 5u);
  EXPECT_EQ(answer["recommendation"], "STRONG FIT");
}

TEST_F(AiTest, AnswersInTurnRepeatTheLast) {
  save_api_key("openai", OPENAI_KEY);
  ai.answers("job_title_suggestions", {{{"job_titles", {"A"}}}, {{"job_titles", {"B"}}}});
  EXPECT_EQ(generate_json("x", title_schema(), "job_title_suggestions")["job_titles"][0], "A");
  EXPECT_EQ(generate_json("x", title_schema(), "job_title_suggestions")["job_titles"][0], "B");
  EXPECT_EQ(generate_json("x", title_schema(), "job_title_suggestions")["job_titles"][0], "B");
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

// A service origin that answers every request with a 307 to the fake AI
// server on another port, which is another origin.
class RedirectingOrigin {
 public:
  explicit RedirectingOrigin(const std::string& target_base) {
    server_.Post(".*", [target_base](const httplib::Request& req, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", target_base + req.path);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RedirectingOrigin() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(AiTest, KeyIsNotSentOnToAnotherOrigin) {
  RedirectingOrigin origin(ai.base_url());
  http::override_process_rewrites_for_tests(
      http::EndpointRewrites(nlohmann::json{{"https://api.openai.com", origin.base_url() + "/openai"},
                                            {"https://api.anthropic.com", origin.base_url() + "/anthropic"}}));
  for (const std::string provider : {"openai", "anthropic"}) {
    ai.clear_requests();
    save_api_key(provider, provider == "openai" ? OPENAI_KEY : ANTHROPIC_KEY);
    // The other origin sees the request without a key and refuses it.
    const std::string error = error_of([] { generate_json("x", title_schema(), "job_title_suggestions"); });
    EXPECT_NE(error.find("Error code: 401"), std::string::npos) << provider << ": " << error;
    const auto seen = ai.requests();
    ASSERT_EQ(seen.size(), 1u) << provider;
    EXPECT_EQ(seen[0].header("authorization"), "");
    EXPECT_EQ(seen[0].header("x-api-key"), "");
  }
}

}  // namespace
}  // namespace bw::test
