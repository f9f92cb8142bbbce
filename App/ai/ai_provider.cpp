#include "ai/ai_provider.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "ai/ai_schema.h"
#include "ai/anthropic_client.h"
#include "ai/credential_store.h"
#include "ai/openai_client.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/network.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/database.h"

namespace bw {

namespace {

std::mutex generator_mutex;
JsonGenerator test_generator;

constexpr double PROBE_TIMEOUT_SECONDS = 5.0;
constexpr int MAX_ANTHROPIC_TURNS = 3;
constexpr std::size_t MIN_API_KEY_LENGTH = 20;

const char* const MISSING_CONFIGURATION =
    "AI configuration is missing. Please run Check and repair database on the Maintenance page.";
const char* const KEY_NOT_CONFIGURED = "An AI key is not configured.";
const char* const RUNTIME_CONFIGURATION_MISSING = "AI runtime configuration is missing from the profile.";

bool _is_supported(const std::string& provider) {
  return std::find(SUPPORTED_PROVIDERS.begin(), SUPPORTED_PROVIDERS.end(), provider) != SUPPORTED_PROVIDERS.end();
}

std::string _normalize_provider(const std::string& provider) {
  const std::string normalized = to_lower_ascii(trim(provider));
  if (!_is_supported(normalized)) throw UserError("Unsupported AI provider: " + normalized);
  return normalized;
}

std::string _environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::optional<std::string> _run_provider_override() {
  const std::string provider = to_lower_ascii(trim(_environment("APP_RUN_AI_PROVIDER")));
  if (_is_supported(provider)) return provider;
  return std::nullopt;
}

std::optional<bool> _run_configured_override() {
  const std::string value = _environment("APP_RUN_AI_CONFIGURED");
  if (value == "1") return true;
  if (value == "0") return false;
  return std::nullopt;
}

std::string _active_row_provider() {
  const auto provider = with_unit_of_work([](UnitOfWork& uow) -> std::optional<std::string> {
    auto& query = uow.statement("SELECT provider FROM ai_configuration WHERE active = 1 ORDER BY rowid LIMIT 1");
    if (!query.executeStep()) return std::nullopt;
    return query.getColumn(0).getString();
  });
  if (!provider) throw UserError(MISSING_CONFIGURATION, ErrorKind::internal);
  return *provider;
}

std::optional<std::string> _old_column_key(UnitOfWork& uow, const std::string& provider) {
  auto& query = uow.statement("SELECT api_key FROM ai_configuration WHERE provider = ?");
  query.bind(1, provider);
  if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
  return query.getColumn(0).getString();
}

// A key that an earlier version kept in the database moves into the store;
// the column is cleared in the same transaction, which a failed store write
// rolls back so the key is not lost.
std::optional<std::string> _migrate_old_column_key(const std::string& provider) {
  const bool present = with_unit_of_work([&](UnitOfWork& uow) { return _old_column_key(uow, provider).has_value(); });
  if (!present) return std::nullopt;
  try {
    return with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) -> std::optional<std::string> {
      const auto old_key = _old_column_key(uow, provider);
      if (!old_key) return std::nullopt;
      const std::string key = trim(*old_key);
      if (!key.empty()) credential_store()->write(provider, key);
      // Overwrite the old value's bytes rather than leave them in free space.
      uow.db().exec("PRAGMA secure_delete = ON");
      auto& clear = uow.statement("UPDATE ai_configuration SET api_key = NULL WHERE provider = ?");
      clear.bind(1, provider);
      clear.exec();
      get_logger(LogChannel::APP)
          .info("Moved the " + provider + " API key from the database into the credential store.");
      if (key.empty()) return std::nullopt;
      return key;
    });
  } catch (const CredentialStoreError& failure) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      get_logger(LogChannel::APP)
          .warning("The " + provider + " API key stays in the database: the credential store refused it. " +
                   failure.what());
    }
    const auto old_key = with_unit_of_work([&](UnitOfWork& uow) { return _old_column_key(uow, provider); });
    if (!old_key) return std::nullopt;
    return trim(*old_key);
  }
}

// The provider's key, trimmed; "" when there is none or no store answers.
std::string _stored_key(const std::string& provider) {
  if (const auto moved = _migrate_old_column_key(provider)) return *moved;
  try {
    const auto secret = credential_store()->read(provider);
    return secret ? trim(*secret) : std::string();
  } catch (const CredentialStoreError& failure) {
    // Once per process: pages ask on every request, and the answer is the same.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      get_logger(LogChannel::APP).warning("Could not read the " + provider + " API key: " + failure.what());
    }
    return {};
  }
}

struct Credentials {
  std::string provider;
  std::string api_key;
};

Credentials _active_credentials() {
  Credentials credentials;
  credentials.provider = _active_row_provider();
  if (const auto run_provider = _run_provider_override()) credentials.provider = *run_provider;
  credentials.api_key = _is_supported(credentials.provider) ? _stored_key(credentials.provider) : std::string();
  return credentials;
}

const char* _key_prefix(const std::string& provider) { return provider == "anthropic" ? "sk-ant-" : "sk-"; }

// Keys travel in a request header: anything but visible ASCII (a line break
// above all) is refused before it could reach one.
bool _has_key_characters(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

ordered_json _ai_settings() {
  const ordered_json profile = load_profile();
  if (!profile.is_object() || !profile.contains("ai") || !profile["ai"].is_object()) {
    throw UserError(RUNTIME_CONFIGURATION_MISSING, ErrorKind::internal);
  }
  return profile["ai"];
}

std::string _configured_model(const ordered_json& settings, const std::string& provider) {
  if (settings.contains("models") && settings["models"].is_object())
    return text_member(settings["models"], provider.c_str());
  return {};
}

std::vector<std::string> _model_families(const std::string& provider) {
  const ordered_json settings = _ai_settings();
  if (!settings.contains("model_families") || !settings["model_families"].is_object()) {
    throw UserError("AI model-family configuration is missing from the profile.", ErrorKind::internal);
  }
  const ordered_json& all = settings["model_families"];
  if (!all.contains(provider) || !all[provider].is_array()) {
    throw UserError("AI model-family configuration is missing for " + provider + ".", ErrorKind::internal);
  }
  std::vector<std::string> families;
  for (const auto& entry : all[provider]) {
    if (!entry.is_string()) continue;
    const std::string family = trim(entry.get<std::string>());
    if (!family.empty()) families.push_back(family);
  }
  if (families.empty()) {
    throw UserError("AI model-family configuration is empty for " + provider + ".", ErrorKind::internal);
  }
  return families;
}

bool _is_missing_model(const AiApiError& error, const std::string& provider, const std::string& model) {
  const std::string message = error.what();
  if (error.status() == 404 && !model.empty() && message.find(model) != std::string::npos) return true;
  return provider == "openai" && error.status() == 400 && message.find("model_not_found") != std::string::npos;
}

// Picks, saves and returns the replacement model; rethrows the request's
// error when the configured model is listed after all.
std::string _recover_missing_model(AiClient& client, const std::string& provider, const std::string& model,
                                   std::exception_ptr request_error) {
  if (!check_provider_connectivity(provider)) {
    throw UserError("No internet connection is available. Please reconnect to the internet and try again.",
                    ErrorKind::unavailable);
  }
  const auto models = client.list_models();
  if (std::any_of(models.begin(), models.end(), [&](const AiModel& m) { return m.id == model; })) {
    std::rethrow_exception(request_error);
  }
  const auto winner = choose_family_model(models, _model_families(provider));
  if (!winner) {
    throw UserError("The selected " + provider +
                        " model is no longer available, and no supported model in the configured fallback families "
                        "was found. Please update the app and try again.",
                    ErrorKind::internal);
  }
  update_profile([&](ordered_json& profile) { profile["ai"]["models"][provider] = *winner; });
  get_logger(LogChannel::APP)
      .info("The " + provider + " model " + model + " is no longer available; now using " + *winner + ".");
  return *winner;
}

ordered_json _parse_answer(const std::string& text) {
  return parse_ordered_json(text, "The AI response is not valid JSON.");
}

ordered_json _generate_openai(OpenAIClient& client, const ordered_json& settings, const std::string& prompt,
                              const ordered_json& schema, const std::string& purpose) {
  const std::string model = _configured_model(settings, "openai");
  ordered_json body = {{"model", model},
                       {"input", prompt},
                       {"text",
                        {{"format",
                          {{"type", "json_schema"},
                           {"name", purpose},
                           {"strict", true},
                           {"schema", transform_schema_for_openai(schema)}}}}}};
  ordered_json response;
  try {
    response = client.create_response(body);
  } catch (const AiApiError& error) {
    if (!_is_missing_model(error, "openai", model)) throw;
    _recover_missing_model(client, "openai", model, std::current_exception());
    body["model"] = _configured_model(_ai_settings(), "openai");
    response = client.create_response(body);
  }
  return _parse_answer(OpenAIClient::output_text(response));
}

ordered_json _generate_anthropic(AnthropicClient& client, ordered_json settings, const std::string& prompt,
                                 const ordered_json& schema) {
  const ordered_json converted = transform_schema_for_anthropic(schema);
  ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", prompt}}});
  auto request_body = [&](const ordered_json& current) {
    ordered_json max_tokens = 4096;
    if (current.contains("anthropic") && current["anthropic"].is_object() &&
        current["anthropic"].contains("max_tokens")) {
      max_tokens = current["anthropic"]["max_tokens"];
    }
    return ordered_json{{"model", _configured_model(current, "anthropic")},
                        {"max_tokens", max_tokens},
                        {"messages", messages},
                        {"output_config", {{"format", {{"type", "json_schema"}, {"schema", converted}}}}}};
  };
  for (int turn = 0; turn < MAX_ANTHROPIC_TURNS; ++turn) {
    ordered_json response;
    const std::string model = _configured_model(settings, "anthropic");
    try {
      response = client.create_message(request_body(settings));
    } catch (const AiApiError& error) {
      if (!_is_missing_model(error, "anthropic", model)) throw;
      _recover_missing_model(client, "anthropic", model, std::current_exception());
      settings = _ai_settings();
      response = client.create_message(request_body(settings));
    }
    const std::string stop_reason = text_member(response, "stop_reason");
    if (stop_reason == "end_turn") return _parse_answer(AnthropicClient::response_text(response));
    if (stop_reason == "pause_turn") {
      ordered_json content = response.contains("content") ? response["content"] : ordered_json::array();
      messages.push_back({{"role", "assistant"}, {"content", content}});
      continue;
    }
    if (stop_reason == "max_tokens")
      throw UserError("The AI response was cut short. Please try again.", ErrorKind::internal);
    if (stop_reason == "refusal") {
      throw UserError("The AI service could not complete this request. Please try again.", ErrorKind::internal);
    }
    if (stop_reason == "model_context_window_exceeded") {
      throw UserError("The AI request was too large to complete. Please try again.", ErrorKind::internal);
    }
    throw UserError("The AI service did not complete the request. Please try again.", ErrorKind::internal);
  }
  throw UserError("Anthropic AI request did not complete after multiple turns.", ErrorKind::internal);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long _days_from_civil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<double> _iso_seconds(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  std::size_t i = 0;
  auto number = [&](std::size_t digits, int& out) {
    if (i + digits > text.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const char c = text[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += digits;
    return true;
  };
  auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  double offset = 0;
  if (i < text.size()) {
    if (!(expect('T') || expect('t') || expect(' '))) return std::nullopt;
    int whole_second = 0;
    if (!number(2, hour) || !expect(':') || !number(2, minute)) return std::nullopt;
    if (expect(':')) {
      if (!number(2, whole_second)) return std::nullopt;
      second = whole_second;
      if (expect('.') || expect(',')) {
        double scale = 0.1;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          second += (text[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second >= 61) return std::nullopt;
    if (expect('Z') || expect('z')) {
      // UTC
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      const int sign = text[i] == '-' ? -1 : 1;
      ++i;
      int offset_hours = 0, offset_minutes = 0;
      if (!number(2, offset_hours)) return std::nullopt;
      expect(':');
      if (i < text.size() && !number(2, offset_minutes)) return std::nullopt;
      offset = sign * (offset_hours * 3600.0 + offset_minutes * 60.0);
    }
    if (i != text.size()) return std::nullopt;
  }
  const long long days = _days_from_civil(year, month, day);
  return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second - offset;
}

}  // namespace

std::string get_provider_display_name(const std::string& provider) {
  if (provider == "openai") return "OpenAI";
  if (provider == "anthropic") return "Anthropic";
  return trim(provider);
}

std::string get_active_provider() {
  if (const auto run_provider = _run_provider_override()) return *run_provider;
  return _active_row_provider();
}

ordered_json get_ai_config() {
  const Credentials credentials = _active_credentials();
  ordered_json config;
  config["provider"] = credentials.provider;
  config["configured"] = !credentials.api_key.empty();
  return config;
}

bool is_provider_configured(const std::string& provider) {
  const std::string normalized = _normalize_provider(provider);
  const auto run_provider = _run_provider_override();
  const auto run_configured = _run_configured_override();
  if (run_provider && run_configured && *run_provider == normalized) return *run_configured;
  return !_stored_key(normalized).empty();
}

namespace {

// Bumped after every key this process saves or removes.
std::atomic<std::uint64_t> key_changes{0};

struct KeptConfigured {
  std::string provider;
  std::weak_ptr<CredentialStore> store;  // a store put in its place is another answer
  std::uint64_t changes = 0;
  std::chrono::steady_clock::time_point at;
  bool configured = false;
};
std::mutex kept_mutex;
std::optional<KeptConfigured> kept_configured;

}  // namespace

bool ai_is_configured_kept() {
  try {
    const std::string provider = get_active_provider();
    const std::shared_ptr<CredentialStore> store = credential_store();
    const std::uint64_t changes = key_changes.load();
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(kept_mutex);
      const auto& kept = kept_configured;
      if (kept && kept->provider == provider && kept->store.lock() == store && kept->changes == changes &&
          now - kept->at < AI_CONFIGURED_KEPT_FOR) {
        return kept->configured;
      }
    }
    const bool configured = is_provider_configured(provider);
    std::lock_guard lock(kept_mutex);
    kept_configured = KeptConfigured{provider, store, changes, now, configured};
    return configured;
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).warning(std::string("Could not read the AI configuration: ") + error.what());
    return false;
  }
}

bool ai_is_configured() {
  try {
    return is_provider_configured(get_active_provider());
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).warning(std::string("Could not read the AI configuration: ") + error.what());
    return false;
  }
}

void save_api_key(const std::string& provider, const std::string& api_key) {
  const std::string normalized = _normalize_provider(provider);
  const std::string key = trim(api_key);
  if (key.empty()) throw UserError("API key cannot be empty.");
  if (key.size() > MAX_API_KEY_CHARS) {
    throw UserError("The API key must be at most " + std::to_string(MAX_API_KEY_CHARS) + " characters long.");
  }
  const std::string prefix = _key_prefix(normalized);
  if (key.size() < MIN_API_KEY_LENGTH || key.rfind(prefix, 0) != 0 || !_has_key_characters(key)) {
    throw UserError("That doesn't look like a valid API key. " + get_provider_display_name(normalized) +
                    " keys normally start with " + prefix + ".");
  }
  try {
    credential_store()->write(normalized, key);
    ++key_changes;
  } catch (const CredentialStoreError& failure) {
    get_logger(LogChannel::APP).warning(std::string("Could not save an API key: ") + failure.what());
    throw UserError("No system credential store is available, so the API key could not be saved.",
                    ErrorKind::unavailable);
  }
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    auto& others = uow.statement("UPDATE ai_configuration SET active = (provider = ?)");
    others.bind(1, normalized);
    others.exec();
    auto& upsert = uow.statement(
        "INSERT INTO ai_configuration (provider, api_key, active) VALUES (?, NULL, 1) "
        "ON CONFLICT(provider) DO UPDATE SET api_key = NULL, active = 1");
    upsert.bind(1, normalized);
    upsert.exec();
  });
}

void remove_api_key(const std::string& provider) {
  const std::string normalized = _normalize_provider(provider);
  try {
    credential_store()->erase(normalized);
    ++key_changes;
  } catch (const CredentialStoreError& failure) {
    get_logger(LogChannel::APP).warning(std::string("Could not remove an API key: ") + failure.what());
    throw UserError("No system credential store is available, so the API key could not be removed.",
                    ErrorKind::unavailable);
  }
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    auto& clear = uow.statement("UPDATE ai_configuration SET api_key = NULL WHERE provider = ?");
    clear.bind(1, normalized);
    clear.exec();
  });
}

std::unique_ptr<AiClient> get_api_client(std::optional<std::string> provider, std::optional<std::string> api_key) {
  if (!provider || !api_key) {
    const Credentials credentials = _active_credentials();
    provider = credentials.provider;
    api_key = credentials.api_key;
  }
  const std::string key = trim(*api_key);
  if (key.empty()) throw UserError(KEY_NOT_CONFIGURED, ErrorKind::internal);
  AiClientSettings settings;
  settings.api_key = key;
  settings.timeout = ai_request_timeout();
  settings.max_retries = AI_MAX_RETRIES;
  const std::string normalized = to_lower_ascii(trim(*provider));
  if (normalized == "openai") return std::make_unique<OpenAIClient>(std::move(settings));
  if (normalized == "anthropic") return std::make_unique<AnthropicClient>(std::move(settings));
  throw UserError("Unsupported AI provider: " + normalized, ErrorKind::internal);
}

std::string get_provider_api_base(const std::string& provider) {
  const std::string normalized = _normalize_provider(provider);
  return normalized == "openai" ? "https://api.openai.com" : "https://api.anthropic.com";
}

bool check_provider_connectivity(const std::string& provider) {
  return has_internet_connection({get_provider_api_base(provider)}, PROBE_TIMEOUT_SECONDS);
}

ordered_json generate_json(const std::string& prompt, const ordered_json& schema, const std::string& purpose) {
  JsonGenerator generator;
  {
    std::lock_guard lock(generator_mutex);
    generator = test_generator;
  }
  if (generator) return generator(prompt, schema, purpose);

  const Credentials credentials = _active_credentials();
  auto client = get_api_client(credentials.provider, credentials.api_key);
  ordered_json settings = _ai_settings();
  if (auto* openai = dynamic_cast<OpenAIClient*>(client.get())) {
    return _generate_openai(*openai, settings, prompt, schema, purpose);
  }
  return _generate_anthropic(dynamic_cast<AnthropicClient&>(*client), std::move(settings), prompt, schema);
}

void override_generate_json_for_tests(JsonGenerator generator) {
  std::lock_guard lock(generator_mutex);
  test_generator = std::move(generator);
}

std::optional<double> model_creation_seconds(const ordered_json& created) {
  if (created.is_number()) return created.get<double>();
  if (created.is_string()) return _iso_seconds(trim(created.get<std::string>()));
  return std::nullopt;
}

std::optional<std::string> choose_family_model(const std::vector<AiModel>& models,
                                               const std::vector<std::string>& families) {
  for (const auto& family : families) {
    std::vector<std::pair<std::optional<double>, std::string>> matches;
    for (const auto& model : models) {
      if (model.id == family || model.id.rfind(family + "-", 0) == 0) {
        matches.emplace_back(model_creation_seconds(model.created), model.id);
      }
    }
    if (matches.empty()) continue;
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
      if (a.first && b.first) return *a.first > *b.first;
      return a.first.has_value() && !b.first.has_value();
    });
    return matches.front().second;
  }
  return std::nullopt;
}

}  // namespace bw
