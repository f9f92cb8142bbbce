// The one way out of the process: every outbound request (job boards, the
// connectivity probe, the AI providers, the launcher's health check) goes
// through HttpClient, on libcurl.
//
// Failures come in the four kinds the job-board clients distinguish:
//   TimeoutError     the connect or the read timeout expired
//   ConnectionError  name resolution, refused or reset connection, TLS
//   HttpStatusError  a status of 400 or more where success was required
//   DataError        a body that is not JSON or lacks the required shape
//
// Development builds rewrite outbound origins by App/config/endpoints.json so
// tests can point the real programs at local fake servers.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_text.h"

namespace bw::http {

inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 50u * 1024u * 1024u;

struct Response {
  long status = 0;
  // Header names in lower case; the last value wins for repeated names.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string url;  // the final URL after redirects

  std::optional<std::string> header(const std::string& lower_case_name) const;
  // Parses the body; throws DataError("<message>") when it is not JSON.
  json json_body() const;
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class TimeoutError : public Error {
 public:
  using Error::Error;
};
class ConnectionError : public Error {
 public:
  using Error::Error;
};
class HttpStatusError : public Error {
 public:
  explicit HttpStatusError(Response response);
  const Response& response() const { return response_; }
  long status() const { return response_.status; }

 private:
  Response response_;
};
class DataError : public Error {
 public:
  using Error::Error;
};

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{5000};
  // The longest wait for data once connected.
  std::chrono::milliseconds read_timeout{30000};
  std::vector<std::pair<std::string, std::string>> default_headers;
  long max_redirects = 10;
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
};

// Headers named Authorization, Proxy-Authorization, Cookie or X-Api-Key
// (defaults and per-request alike) go to the first origin only: a redirect to
// another scheme, host or port continues without them.
struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the defaults
  std::optional<std::chrono::milliseconds> connect_timeout;  // override the client's
  std::optional<std::chrono::milliseconds> read_timeout;
  bool follow_redirects = true;
  // Stop after the status line and headers; the body is not downloaded.
  bool headers_only = false;
};

// One persistent connection cache. Not thread-safe: use one client per
// thread or guard it (each worker child is single-threaded).
class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any status is returned; only transport failures throw.
  Response get(const std::string& url, const RequestOptions& options = {});
  Response post(const std::string& url, const std::string& body, const std::string& content_type,
                const RequestOptions& options = {});
  Response post_json(const std::string& url, const json& body, const RequestOptions& options = {});
  Response send(const std::string& method, const std::string& url, const std::string& body,
                const std::string& content_type, const RequestOptions& options = {});

  const ClientSettings& settings() const { return settings_; }

 private:
  struct Impl;
  ClientSettings settings_;
  std::unique_ptr<Impl> impl_;
};

// Nesting deeper than this is refused: copying such a value would exhaust
// the stack, and no real answer comes near it.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses JSON text; DataError(message) when it is not JSON or nests deeper
// than MAX_JSON_DEPTH.
json parse_json_text(const std::string& text, const std::string& message);
// Throws DataError(message) when the text nests arrays and objects deeper
// than MAX_JSON_DEPTH (nlohmann's parser and copies recurse per level).
void check_json_depth(const std::string& text, const std::string& message);

// The absolute URL a Location value names, resolved against the URL that
// answered it; nothing when it cannot be read.
std::optional<std::string> resolve_location_url(const std::string& base, const std::string& location);

// Throws HttpStatusError when status >= 400; returns the response otherwise.
const Response& require_success(const Response& response);

// Seconds to wait from a Retry-After value: a number of seconds, or an HTTP
// date relative to now. Nothing when absent or unparseable.
std::optional<double> parse_retry_after(const std::string& value,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The origin rewrite of endpoints.json, exposed for tests. A key is an origin
// ("https://boards-api.greenhouse.io"), optionally with one "*" standing for a
// non-empty run of host characters, whose match replaces "*" in the value.
class EndpointRewrites {
 public:
  EndpointRewrites() = default;
  explicit EndpointRewrites(const json& mapping);
  static EndpointRewrites load(const std::string& file);
  std::string apply(const std::string& url) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string scheme, host_prefix, host_suffix, port;
    bool wildcard = false;
    std::string replacement;
  };
  std::vector<Rule> rules_;
};

// The process's rewrites: endpoints.json in development builds, none when
// packaged. Loaded once; every HttpClient consults it on each request.
const EndpointRewrites& process_rewrites();

// Replaces the process's rewrites (in-process tests pointing the clients at a
// fake server). Call while no request is in flight on another thread.
void override_process_rewrites_for_tests(EndpointRewrites rewrites);

}  // namespace bw::http
