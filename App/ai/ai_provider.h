// The one place that knows which AI service is in use: API keys in the
// system credential store, the active provider, the service clients, and the
// one structured call every AI feature makes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_client.h"
#include "foundation/json_text.h"

namespace bw {

inline const std::vector<std::string> SUPPORTED_PROVIDERS = {"openai", "anthropic"};

// "OpenAI", "Anthropic"; any other identifier trimmed and otherwise unchanged.
std::string get_provider_display_name(const std::string& provider);

// The run override (APP_RUN_AI_PROVIDER) when set, else the active row.
std::string get_active_provider();

// {"provider": <active>, "configured": <has a stored key>}; never the key.
ordered_json get_ai_config();

// Throws UserError("Unsupported AI provider: <id>") for an unknown identifier.
bool is_provider_configured(const std::string& provider);
// Whether the active provider has a key; false (with a warning in the app
// log) when the configuration cannot be read, so a page still renders.
bool ai_is_configured();
// The same for pages, which ask on every request: a keyring read is a D-Bus
// round trip, so the answer is kept for AI_CONFIGURED_KEPT_FOR, and dropped at
// once when this process saves or removes a key.
inline constexpr std::chrono::seconds AI_CONFIGURED_KEPT_FOR{5};
bool ai_is_configured_kept();

// Validates, stores in the credential store, makes the provider active.
void save_api_key(const std::string& provider, const std::string& api_key);

// Real keys are a few hundred characters at most; anything longer is refused
// before it reaches the keyring.
inline constexpr std::size_t MAX_API_KEY_CHARS = 500;
// Forgets the key; the active flag stays.
void remove_api_key(const std::string& provider);

// The service client, built with the key, a 60-second request timeout and
// at most 2 automatic retries. Either argument omitted: the active
// provider's credentials. Throws "An AI key is not configured." for an
// empty key and "Unsupported AI provider: <id>" for an unknown provider.
std::unique_ptr<AiClient> get_api_client(std::optional<std::string> provider = std::nullopt,
                                         std::optional<std::string> api_key = std::nullopt);

// The HTTPS origin of the provider's public API, which the connectivity
// check probes.
std::string get_provider_api_base(const std::string& provider);

// Whether the provider's API origin answers (any HTTP status counts).
bool check_provider_connectivity(const std::string& provider);

// Sends the prompt with a JSON Schema through the active provider and
// returns the parsed JSON object. purpose names the schema
// ("job_evaluation", "learned_preferences", "job_title_suggestions").
ordered_json generate_json(const std::string& prompt, const ordered_json& schema, const std::string& purpose);

// The replacement for a withdrawn model: the newest model (by creation time,
// undated ones last, the service's order among equals) of the first family
// with any match, where a model matches a family it equals or that it
// begins with followed by a hyphen. Nothing when no family matches.
std::optional<std::string> choose_family_model(const std::vector<AiModel>& models,
                                               const std::vector<std::string>& families);

// A creation time in seconds since the epoch: a number, or ISO 8601 text (a
// trailing Z read as UTC). Nothing when unreadable.
std::optional<double> model_creation_seconds(const ordered_json& created);

// In-process tests of the callers may replace the structured call; an empty
// function restores the real one.
using JsonGenerator =
    std::function<ordered_json(const std::string& prompt, const ordered_json& schema, const std::string& purpose)>;
void override_generate_json_for_tests(JsonGenerator generator);

}  // namespace bw
