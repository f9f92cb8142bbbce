// Shared set-up for the provider-layer tests: a fresh sandbox and database,
// an in-memory credential store, the fake AI server behind the endpoint
// rewrites, and a retry clock that records its waits instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "ai/ai_client.h"
#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "fake_ai.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "support/sandbox.h"

namespace bw::test {

inline const std::string OPENAI_KEY = "sk-proj-TESTKEYopenai0123456789abcdef";
inline const std::string ANTHROPIC_KEY = "sk-ant-api03-TESTKEYanthropic0123456789abcdef";

class RecordingClock : public RetryClock {
 public:
  std::chrono::system_clock::time_point now() override { return fixed_now; }
  void sleep(std::chrono::duration<double> wait) override {
    std::lock_guard lock(mutex);
    waits.push_back(wait.count());
  }
  double random_unit() override { return random; }
  std::vector<double> recorded() {
    std::lock_guard lock(mutex);
    return waits;
  }

  std::chrono::system_clock::time_point fixed_now = std::chrono::system_clock::from_time_t(1780000000);
  double random = 0.0;

 private:
  std::mutex mutex;
  std::vector<double> waits;
};

class AiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("APP_RUN_AI_PROVIDER");
    ::unsetenv("APP_RUN_AI_CONFIGURED");
    close_idle_database_connections();
    reset_sandbox_roots();
    setup_database();
    store = std::make_shared<InMemoryCredentialStore>();
    override_credential_store_for_tests(store);
    clock = std::make_shared<RecordingClock>();
    override_retry_clock_for_tests(clock);
    override_generate_json_for_tests({});
    ai.install_rewrites();
  }
  void TearDown() override {
    FakeAi::remove_rewrites();
    override_credential_store_for_tests({});
    override_retry_clock_for_tests({});
    override_ai_timeout_for_tests(std::nullopt);
    ::unsetenv("APP_RUN_AI_PROVIDER");
    ::unsetenv("APP_RUN_AI_CONFIGURED");
    close_idle_database_connections();
  }

  void set_model(const std::string& provider, const std::string& model) {
    update_profile([&](ordered_json& profile) { profile["ai"]["models"][provider] = model; });
  }
  std::string configured_model(const std::string& provider) {
    return load_profile()["ai"]["models"][provider].get<std::string>();
  }

  FakeAi ai;
  std::shared_ptr<InMemoryCredentialStore> store;
  std::shared_ptr<RecordingClock> clock;
};

// A schema like the evaluator's: bounds the services treat differently.
inline ordered_json evaluation_schema() {
  return ordered_json::parse(R"({
    "type": "object",
    "properties": {
      "score": {"type": "integer", "minimum": 0, "maximum": 100},
      "requirements": {"type": "array", "minItems": 5, "maxItems": 12,
        "items": {"type": "object", "properties": {
          "requirement": {"type": "string"},
          "importance": {"type": "string", "enum": ["core", "important", "preferred"]}},
          "required": ["requirement", "importance"], "additionalProperties": false}},
      "recommendation": {"type": "string", "enum": ["STRONG FIT", "REVIEW", "FAIL"]}
    },
    "required": ["score", "requirements", "recommendation"],
    "additionalProperties": false})");
}

inline ordered_json title_schema() {
  return ordered_json::parse(R"({
    "type": "object",
    "properties": {"job_titles": {"type": "array", "maxItems": 8,
                                  "items": {"type": "string", "minLength": 1, "maxLength": 100}}},
    "required": ["job_titles"],
    "additionalProperties": false})");
}

}  // namespace bw::test
