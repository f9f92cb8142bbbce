// A fake OpenAI and Anthropic server for tests, on 127.0.0.1 (a port the
// system picks). It answers the Responses API, the Messages API and both
// model lists in the services' own shapes, records every request, and
// refuses what the real services refuse: a missing key, a missing
// anthropic-version, and schemas holding keywords outside each service's
// structured-output rules (400 with the service's error body).
//
// Paths: https://api.openai.com    -> /openai   (/openai/v1/responses, /openai/v1/models)
//        https://api.anthropic.com -> /anthropic (/anthropic/v1/messages, /anthropic/v1/models)
// endpoints() gives that mapping for App/config/endpoints.json.
//
// In-process tests:
//   bw::test::FakeAi ai;
//   ai.install_rewrites();                       // this process's requests go to the fake
//   bw::override_credential_store_for_tests(std::make_shared<bw::InMemoryCredentialStore>());
//   bw::save_api_key("openai", "sk-test-0123456789abcdef");   // or "anthropic", "sk-ant-..."
//   ai.answer("job_evaluation", {{"score", 80}, ...});
//   ... generate_json(...) ...
//   ai.requests()                                // what was sent
//   (bw::override_retry_clock_for_tests keeps retried faults from sleeping.)
//
// Tests of the real programs start the program and read its first two lines:
//   fake_ai_server [--script <file.json>]
//   -> "PORT <n>" and the endpoints.json mapping (one line of JSON); write that
//      mapping (merged with any other fake's) into the tree's
//      App/config/endpoints.json (AppTree::write_endpoints). SIGTERM ends it.
//   The programs read the key from the system credential store: run the test
//   under scripts/with_test_keyring (scripts/test does) and save the key
//   through the settings page, or write it into the database's old
//   ai_configuration.api_key column, which the first read moves into the
//   store (and which is used from the column when no store answers).
// Script it at start with --script, or while it runs over HTTP:
//   POST /_fake/script   a script (below), merged into the current one
//   POST /_fake/reset    forgets the script and the recorded requests
//   GET  /_fake/requests every request so far: [{"provider", "path", "purpose",
//                        "model", "headers", "body"}, ...]
// A script:
//   {"answers": {"<purpose>": <object> | [<object>, ...]},   // a list: one per call, the last repeats
//    "faults": [{"kind": "<kind>", "provider": "openai|anthropic" (default both),
//                "purpose": "<purpose>" (default any), "times": 1 (-1: always),
//                "status": 500, "message": "...", "retry_after": "2", "delay_ms": 0}],
//    "missing_models": ["<model id>"],      // answered as the services answer an unknown model
//    "openai_missing_model_status": 404,    // or 400, the other form OpenAI has used
//    "anthropic_page_size": 1000,           // most models per page of Anthropic's paged list
//    "models": {"openai": [{"id": "...", "created": 1754425928}],
//               "anthropic": [{"id": "...", "created_at": "2025-10-15T00:00:00Z"}]},
//    "keys": {"openai": "sk-...", "anthropic": "sk-ant-..."}}  // only these keys are accepted (401 otherwise)
// Fault kinds: "status" (status, with the service's error body), "rate_limited"
// (429 with Retry-After when retry_after is given), "server_error" (500),
// "overloaded" (529), "slow" (delay_ms, then the answer), "pause_turn",
// "max_tokens", "refusal", "model_context_window_exceeded" (Anthropic stop
// reasons), "fenced" (Anthropic text in a ```json block), "not_json".
// A purpose is the OpenAI format name; an Anthropic request has none, so it
// takes the purpose of the first answered purpose whose object has exactly
// the schema's top-level property names. With no answer scripted, the fake
// answers with a small object built from the schema (first enum value,
// minimum numbers, minItems items).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace bw::test {

using ordered_json = nlohmann::ordered_json;

struct FakeAiRequest {
  std::string provider;  // "openai" or "anthropic"
  std::string method;
  std::string path;  // without the provider prefix, e.g. "/v1/responses"
  std::string query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  ordered_json json;  // the parsed body, null when none
  std::string purpose;
  std::string model;
  std::chrono::steady_clock::time_point at;

  std::string header(const std::string& lower_case_name) const;
};

class FakeAi {
 public:
  FakeAi();
  ~FakeAi();
  FakeAi(const FakeAi&) = delete;
  FakeAi& operator=(const FakeAi&) = delete;

  int port() const { return port_; }
  std::string base_url() const;
  // {"https://api.openai.com": ".../openai", "https://api.anthropic.com": ".../anthropic"}
  nlohmann::json endpoints() const;
  void install_rewrites() const;
  static void remove_rewrites();

  // Scripting (see the top of this file for the script format).
  void apply_script(const ordered_json& script);
  void reset();
  // One answer for every call of the purpose, or one per call in turn.
  void answer(const std::string& purpose, const ordered_json& object);
  void answers(const std::string& purpose, const std::vector<ordered_json>& objects);
  // A computed answer (receives the request).
  void answer_with(const std::string& purpose, std::function<ordered_json(const FakeAiRequest&)> make);
  void fault(const ordered_json& fault);
  void missing_model(const std::string& model);
  void set_models(const std::string& provider, const ordered_json& list);
  void expect_key(const std::string& provider, const std::string& key);

  std::vector<FakeAiRequest> requests() const;
  // Requests to one path ("/v1/responses", "/v1/messages", "/v1/models").
  std::vector<FakeAiRequest> requests_to(const std::string& provider, const std::string& path) const;
  void clear_requests();

  // Paths as the fake serves them.
  static std::string openai_responses() { return "/openai/v1/responses"; }
  static std::string anthropic_messages() { return "/anthropic/v1/messages"; }

  // Why the real service would refuse the schema, in its own words; nothing
  // when it would accept it. Exposed for tests of the schema rewrites.
  static std::optional<std::string> openai_schema_refusal(const ordered_json& schema, const std::string& name);
  static std::optional<std::string> anthropic_schema_refusal(const ordered_json& schema);
  // The small object built from a schema when no answer is scripted.
  static ordered_json sample_for_schema(const ordered_json& schema);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace bw::test
