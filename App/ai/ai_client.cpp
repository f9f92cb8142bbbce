#include "ai/ai_client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "ai/ai_schema.h"
#include "foundation/text.h"

namespace bw {

namespace {

std::mutex clock_mutex;
std::shared_ptr<RetryClock> clock_override;
std::optional<std::chrono::milliseconds> timeout_override;

// The service's own delay from the failed response, in seconds.
std::optional<double> server_delay(const http::Response& response, RetryClock& clock) {
  if (const auto ms = response.header("retry-after-ms")) {
    const std::string text = trim(*ms);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size()) return value / 1000.0;
  }
  if (const auto after = response.header("retry-after")) return http::parse_retry_after(*after, clock.now());
  return std::nullopt;
}

bool status_is_retried(long status) { return status == 408 || status == 409 || status == 429 || status >= 500; }

std::string redact(std::string text, const std::string& secret) {
  if (secret.size() < 8) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "[redacted]");
  }
  return text;
}

}  // namespace

AiApiError::AiApiError(long status, const std::string& message, std::string body, std::string request_id,
                       std::optional<std::chrono::duration<double>> retry_after)
    : http::Error(message),
      status_(status),
      body_(std::move(body)),
      request_id_(std::move(request_id)),
      retry_after_(retry_after) {}

std::chrono::system_clock::time_point RetryClock::now() { return std::chrono::system_clock::now(); }

void RetryClock::sleep(std::chrono::duration<double> wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

double RetryClock::random_unit() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

std::shared_ptr<RetryClock> process_retry_clock() {
  std::lock_guard lock(clock_mutex);
  if (!clock_override) clock_override = std::make_shared<RetryClock>();
  return clock_override;
}

void override_retry_clock_for_tests(std::shared_ptr<RetryClock> clock) {
  std::lock_guard lock(clock_mutex);
  clock_override = std::move(clock);
}

void override_ai_timeout_for_tests(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(clock_mutex);
  timeout_override = timeout;
}

std::chrono::milliseconds ai_request_timeout() {
  std::lock_guard lock(clock_mutex);
  return timeout_override.value_or(std::chrono::milliseconds(AI_REQUEST_TIMEOUT));
}

std::optional<std::chrono::duration<double>> ai_retry_delay(const http::Response* response, int retries_done,
                                                            bool openai_rules, RetryClock& clock) {
  std::optional<double> delay;
  if (response) {
    delay = server_delay(*response, clock);
    // OpenAI's library gives up at once when told to wait over two minutes.
    if (openai_rules && delay && std::isfinite(*delay) && *delay > 120.0) return std::nullopt;
    const auto forced = response->header("x-should-retry");
    bool retry = status_is_retried(response->status);
    if (forced && *forced == "true") retry = true;
    if (forced && *forced == "false") retry = false;
    if (!retry) return std::nullopt;
    const double ceiling = openai_rules ? 120.0 : 60.0;
    if (delay && std::isfinite(*delay) && *delay > 0 && *delay <= ceiling) {
      return std::chrono::duration<double>(*delay);
    }
  }
  const double base = std::min(0.5 * std::pow(2.0, retries_done), 8.0);
  const double jitter = 1.0 - 0.25 * std::clamp(clock.random_unit(), 0.0, 1.0);
  return std::chrono::duration<double>(base * jitter);
}

ordered_json parse_ordered_json(const std::string& text, const std::string& message) {
  http::check_json_depth(text, message);
  try {
    return ordered_json::parse(text);
  } catch (const ordered_json::exception& failure) {
    throw http::DataError(message + " " + failure.what());
  }
}

AiClient::AiClient(AiClientSettings settings) : settings_(std::move(settings)) {
  if (!settings_.clock) settings_.clock = process_retry_clock();
  http::ClientSettings http_settings;
  // One number for every phase, as the reference libraries apply it.
  http_settings.connect_timeout = settings_.timeout;
  http_settings.read_timeout = settings_.timeout;
  http_settings.default_headers = {{"Accept", "application/json"}};
  http_ = std::make_unique<http::HttpClient>(http_settings);
}

AiClient::~AiClient() = default;

http::Response AiClient::send(const std::string& method, const std::string& url, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers, RetryRules rules) {
  http::RequestOptions options;
  options.headers = headers;
  const bool openai = rules == RetryRules::OPENAI;
  RetryClock& clock = *settings_.clock;
  for (int retries = 0;; ++retries) {
    const bool may_retry = retries < settings_.max_retries;
    http::Response response;
    try {
      response = http_->send(method, url, body, body.empty() ? std::string() : "application/json", options);
    } catch (const http::TimeoutError&) {
      if (!may_retry) throw;
      clock.sleep(*ai_retry_delay(nullptr, retries, openai, clock));
      continue;
    } catch (const http::ConnectionError&) {
      if (!may_retry) throw;
      clock.sleep(*ai_retry_delay(nullptr, retries, openai, clock));
      continue;
    }
    if (response.status < 400) return response;
    if (may_retry) {
      if (const auto delay = ai_retry_delay(&response, retries, openai, clock)) {
        clock.sleep(*delay);
        continue;
      }
    }
    const std::string stripped = trim(response.body);
    std::string message = "Error code: " + std::to_string(response.status);
    if (!stripped.empty()) {
      try {
        message += " - " + describe_schema_value(parse_ordered_json(stripped, "not JSON"), false);
      } catch (const http::DataError&) {
        message = stripped;
      }
    }
    // A proxy's page can be megabytes; the message is for logs.
    constexpr std::size_t MAX_MESSAGE = 4000;
    if (message.size() > MAX_MESSAGE) message = message.substr(0, MAX_MESSAGE) + "...";
    const std::string request_id = response.header(openai ? "x-request-id" : "request-id").value_or(std::string());
    std::optional<std::chrono::duration<double>> retry_after;
    if (const auto seconds = server_delay(response, clock); seconds && std::isfinite(*seconds)) {
      retry_after = std::chrono::duration<double>(std::max(*seconds, 0.0));
    }
    throw AiApiError(response.status, redact(message, settings_.api_key), redact(response.body, settings_.api_key),
                     request_id, retry_after);
  }
}

ordered_json AiClient::parse_body(const http::Response& response) {
  return parse_ordered_json(response.body, "The AI service's answer is not valid JSON.");
}

}  // namespace bw
