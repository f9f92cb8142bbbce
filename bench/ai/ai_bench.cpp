// What generate_json costs beyond the service's own answer: the same
// request sent bare to the fake AI server on loopback, beside the whole call
// (credentials, profile, schema rewrite, client, answer parsing) for each
// provider. CPU time is the calling thread's; the fake server answers on
// threads of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ai/ai_client.h"
#include "ai/ai_provider.h"
#include "ai/ai_schema.h"
#include "ai/credential_store.h"
#include "fake_ai.h"
#include "foundation/http.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"

namespace {

using bw::ordered_json;
using bw::test::FakeAi;

const std::string OPENAI_KEY = "sk-proj-BENCHkey0123456789abcdefghijklmnop";
const std::string ANTHROPIC_KEY = "sk-ant-api03-BENCHkey0123456789abcdefghijklmnop";

// A schema and answer the size of a job evaluation's.
ordered_json evaluation_schema() {
  return ordered_json::parse(R"({
    "type": "object",
    "properties": {
      "role_alignment": {"type": "string"},
      "requirements": {"type": "array", "minItems": 5, "maxItems": 12,
        "items": {"type": "object", "properties": {
          "requirement": {"type": "string"},
          "importance": {"type": "string", "enum": ["core", "important", "preferred"]},
          "evidence": {"type": "string", "enum": ["demonstrated", "partial", "unknown", "mismatch"]},
          "explanation": {"type": "string"}},
          "required": ["requirement", "importance", "evidence", "explanation"], "additionalProperties": false}},
      "score": {"type": "integer", "minimum": 0, "maximum": 100},
      "recommendation": {"type": "string", "enum": ["STRONG FIT", "REVIEW", "FAIL"]},
      "fit_reasons": {"type": "array", "items": {"type": "string"}},
      "concerns": {"type": "array", "items": {"type": "string"}},
      "unknowns": {"type": "array", "items": {"type": "string"}}
    },
    "required": ["role_alignment", "requirements", "score", "recommendation", "fit_reasons", "concerns", "unknowns"],
    "additionalProperties": false})");
}

ordered_json evaluation_answer() {
  ordered_json requirements = ordered_json::array();
  for (int i = 0; i < 8; ++i) {
    requirements.push_back({{"requirement", "Five years of distributed systems work, item " + std::to_string(i)},
                            {"importance", "core"},
                            {"evidence", "demonstrated"},
                            {"explanation", "The resume shows several years of this at two companies."}});
  }
  return {{"role_alignment", "Backend platform work that matches the target titles closely."},
          {"requirements", requirements},
          {"score", 82},
          {"recommendation", "STRONG FIT"},
          {"fit_reasons", {"Go and Kubernetes in production", "Led a migration"}},
          {"concerns", {"On-call rotation not mentioned"}},
          {"unknowns", {"Team size"}}};
}

const std::string PROMPT(6000, 'p');  // about the size of an evaluation prompt

FakeAi& server() {
  static FakeAi* instance = [] {
    const auto root = std::filesystem::temp_directory_path() / ("bw-ai-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "data");
    bw::override_roots_for_tests(BW_SOURCE_APP_DIR, root / "data");
    bw::setup_database();
    bw::override_credential_store_for_tests(std::make_shared<bw::InMemoryCredentialStore>());
    auto* fake = new FakeAi();
    fake->install_rewrites();
    fake->answer("job_evaluation", evaluation_answer());
    return fake;
  }();
  return *instance;
}

void use_provider(const std::string& provider) {
  server();
  bw::save_api_key(provider, provider == "openai" ? OPENAI_KEY : ANTHROPIC_KEY);
}

// The request generate_json sends, posted bare through one client: the
// loopback round trip and the fake's own answer time.
void bare_request(benchmark::State& state, const std::string& provider) {
  use_provider(provider);
  bw::http::HttpClient client;
  const bool openai = provider == "openai";
  const std::string url = server().base_url() + (openai ? FakeAi::openai_responses() : FakeAi::anthropic_messages());
  ordered_json body;
  if (openai) {
    body = {{"model", "gpt-5-mini"},
            {"input", PROMPT},
            {"text",
             {{"format",
               {{"type", "json_schema"},
                {"name", "job_evaluation"},
                {"strict", true},
                {"schema", bw::transform_schema_for_openai(evaluation_schema())}}}}}};
  } else {
    body = {
        {"model", "claude-sonnet-4-5"},
        {"max_tokens", 4096},
        {"messages", {{{"role", "user"}, {"content", PROMPT}}}},
        {"output_config",
         {{"format", {{"type", "json_schema"}, {"schema", bw::transform_schema_for_anthropic(evaluation_schema())}}}}}};
  }
  const std::string text = body.dump();
  bw::http::RequestOptions options;
  options.headers = {
      {"Authorization", "Bearer " + OPENAI_KEY}, {"x-api-key", ANTHROPIC_KEY}, {"anthropic-version", "2023-06-01"}};
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(client.send("POST", url, text, "application/json", options).body.size());
    } else {
      bw::http::HttpClient fresh;  // a new connection, as a client built per call makes
      benchmark::DoNotOptimize(fresh.send("POST", url, text, "application/json", options).body.size());
    }
  }
}

void whole_call(benchmark::State& state, const std::string& provider) {
  use_provider(provider);
  const ordered_json schema = evaluation_schema();
  for (auto _ : state) benchmark::DoNotOptimize(bw::generate_json(PROMPT, schema, "job_evaluation").size());
}

void BM_BareRequestOpenAI(benchmark::State& state) { bare_request(state, "openai"); }
void BM_GenerateJsonOpenAI(benchmark::State& state) { whole_call(state, "openai"); }
void BM_BareRequestAnthropic(benchmark::State& state) { bare_request(state, "anthropic"); }
void BM_GenerateJsonAnthropic(benchmark::State& state) { whole_call(state, "anthropic"); }
BENCHMARK(BM_BareRequestOpenAI)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateJsonOpenAI)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRequestAnthropic)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateJsonAnthropic)->Unit(benchmark::kMicrosecond);

// The pieces of the overhead.
void BM_SchemaRewriteOpenAI(benchmark::State& state) {
  const ordered_json schema = evaluation_schema();
  for (auto _ : state) benchmark::DoNotOptimize(bw::transform_schema_for_openai(schema).size());
}
void BM_SchemaRewriteAnthropic(benchmark::State& state) {
  const ordered_json schema = evaluation_schema();
  for (auto _ : state) benchmark::DoNotOptimize(bw::transform_schema_for_anthropic(schema).size());
}
void BM_ActiveConfig(benchmark::State& state) {
  use_provider("openai");
  for (auto _ : state) benchmark::DoNotOptimize(bw::get_ai_config().size());
}
void BM_LoadProfile(benchmark::State& state) {
  server();
  for (auto _ : state) benchmark::DoNotOptimize(bw::load_profile().size());
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMicrosecond);

// The Secret Service read each call makes (run under scripts/with_test_keyring).
void BM_SecretServiceRead(benchmark::State& state) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    state.SkipWithError("no session bus");
    return;
  }
  server();
  auto store = bw::make_system_credential_store();
  store->write("openai", OPENAI_KEY);
  for (auto _ : state) benchmark::DoNotOptimize(store->read("openai"));
  store->erase("openai");
}
BENCHMARK(BM_SchemaRewriteOpenAI)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchemaRewriteAnthropic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActiveConfig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecretServiceRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
