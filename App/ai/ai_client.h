// What the two service clients share: the error a refused request raises,
// the model list, the retry rules of the services' reference libraries and
// the clock those retries wait on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/http.h"
#include "foundation/json_text.h"

namespace bw {

inline constexpr int AI_MAX_RETRIES = 2;
inline constexpr std::chrono::seconds AI_REQUEST_TIMEOUT{60};

// A status of 400 or more from a service. The message reads
// "Error code: <status> - <body>" as the reference libraries word it, so
// callers that look for a model identifier or an error code in it find them.
// retry_after is the service's own wait (Retry-After or retry-after-ms) from
// the last answer, so a caller that runs the request again can honour it.
class AiApiError : public http::Error {
 public:
  AiApiError(long status, const std::string& message, std::string body, std::string request_id,
             std::optional<std::chrono::duration<double>> retry_after = std::nullopt);
  long status() const { return status_; }
  const std::string& body() const { return body_; }
  const std::string& request_id() const { return request_id_; }
  std::optional<std::chrono::duration<double>> retry_after() const { return retry_after_; }

 private:
  long status_;
  std::string body_;
  std::string request_id_;
  std::optional<std::chrono::duration<double>> retry_after_;
};

struct AiModel {
  std::string id;
  // The service's creation time as sent: seconds, or ISO 8601 text.
  ordered_json created;
};

// The clock retries wait on; tests put in one that records instead of sleeping.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::system_clock::time_point now();
  virtual void sleep(std::chrono::duration<double> wait);
  // Uniform in [0, 1).
  virtual double random_unit();
};

struct AiClientSettings {
  std::string api_key;
  std::chrono::milliseconds timeout = AI_REQUEST_TIMEOUT;
  int max_retries = AI_MAX_RETRIES;
  std::shared_ptr<RetryClock> clock;  // none: the process's clock
};

class AiClient {
 public:
  explicit AiClient(AiClientSettings settings);
  virtual ~AiClient();
  AiClient(const AiClient&) = delete;
  AiClient& operator=(const AiClient&) = delete;

  virtual std::string provider() const = 0;
  // Every model the key can use, in the order the service lists them.
  virtual std::vector<AiModel> list_models() = 0;

  const AiClientSettings& settings() const { return settings_; }

 protected:
  enum class RetryRules { OPENAI, ANTHROPIC };
  // One request with up to max_retries retries; a final status of 400 or
  // more becomes AiApiError, transport failures pass through.
  http::Response send(const std::string& method, const std::string& url, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers, RetryRules rules);
  // Parses a successful response's body (depth-limited), keeping key order.
  static ordered_json parse_body(const http::Response& response);

 private:
  AiClientSettings settings_;
  std::unique_ptr<http::HttpClient> http_;
};

// The wait before the next retry, or nothing when the failed attempt must
// not be retried. response is null for a transport failure; retries_done
// counts the retries already made. Exposed for tests.
std::optional<std::chrono::duration<double>> ai_retry_delay(const http::Response* response, int retries_done,
                                                            bool openai_rules, RetryClock& clock);

// Parses JSON text keeping key order; DataError(message) when it is not
// JSON or nests deeper than http::MAX_JSON_DEPTH.
ordered_json parse_ordered_json(const std::string& text, const std::string& message);

// The process's clock (real time unless a test replaced it).
std::shared_ptr<RetryClock> process_retry_clock();
void override_retry_clock_for_tests(std::shared_ptr<RetryClock> clock);

// Tests that script slow answers shorten the request timeout of the clients
// that get_api_client builds; nothing restores the 60 seconds.
void override_ai_timeout_for_tests(std::optional<std::chrono::milliseconds> timeout);
std::chrono::milliseconds ai_request_timeout();

}  // namespace bw
