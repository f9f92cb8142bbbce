// Placeholder until the provider layer lands: no provider is configured.
#include "ai/ai_provider.h"

#include <mutex>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace bw {

namespace {

std::mutex generator_mutex;
JsonGenerator test_generator;

}  // namespace

std::string get_provider_display_name(const std::string& provider) {
  if (provider == "openai") return "OpenAI";
  if (provider == "anthropic") return "Anthropic";
  return trim(provider);
}

std::string get_active_provider() { return "openai"; }

ordered_json get_ai_config() {
  ordered_json config;
  config["provider"] = get_active_provider();
  config["configured"] = false;
  return config;
}

bool is_provider_configured(const std::string&) { return false; }

void save_api_key(const std::string&, const std::string&) {
  throw UserError("No system credential store is available, so the API key could not be saved.");
}

void remove_api_key(const std::string&) {}

bool check_provider_connectivity(const std::string&) { return false; }

ordered_json generate_json(const std::string& prompt, const ordered_json& schema, const std::string& purpose) {
  {
    std::lock_guard lock(generator_mutex);
    if (test_generator) return test_generator(prompt, schema, purpose);
  }
  throw UserError("An AI key is not configured.", ErrorKind::internal);
}

void override_generate_json_for_tests(JsonGenerator generator) {
  std::lock_guard lock(generator_mutex);
  test_generator = std::move(generator);
}

}  // namespace bw
