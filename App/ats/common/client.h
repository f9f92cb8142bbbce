// Pieces every job-board client shares: the persistent HTTP client of a
// provider with its default headers and timeouts, the rate-limited request
// (one retry after a 429), and URL helpers for board parameters.
//
// Failures reach callers as the four kinds of foundation/http.h:
// TimeoutError, ConnectionError, HttpStatusError (carrying the response) and
// DataError (not JSON, or not the shape an operation needs).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/http.h"
#include "foundation/json_text.h"

namespace bw::ats {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct ProviderClientSettings {
  std::string provider;  // registry key, for messages
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{30000};
  std::string accept = "application/json";
};

// The longest wait after a 429, and the wait when the server names none.
inline constexpr double MAX_RATE_LIMIT_WAIT_SECONDS = 10.0;

// One provider's persistent HTTP connections, created on first use (when the
// User-Agent needs the application name) and kept for the process's life so
// that connections are reused. Safe to use from several threads: each request
// borrows an idle connection or opens one more, and passes the host gate.
class ProviderClient {
 public:
  explicit ProviderClient(ProviderClientSettings settings);
  ~ProviderClient();

  // One GET; any status is returned, transport failures throw.
  http::Response get(const std::string& url, const QueryParams& query = {});
  // A GET that is sent once more, after the server's Retry-After wait (at
  // most 10 s, 10 s when it names none), when the first answer is a 429.
  http::Response rate_limited_get(const std::string& url, const QueryParams& query = {});

  // One request whose redirects are judged: a 3xx is followed only to an
  // https address (resolved against the request) whose folded host ends with
  // one of the suffixes; any other redirect throws HttpStatusError carrying
  // that 3xx answer. Other statuses are returned.
  http::Response judged(const std::string& method, const std::string& url, const std::string& body,
                        const std::vector<std::string_view>& host_suffixes);
  // judged(), sent once more after a 429 as rate_limited_get waits;
  // before_each runs before every attempt (pacing).
  http::Response rate_limited_judged(const std::string& method, const std::string& url, const std::string& body,
                                     const std::vector<std::string_view>& host_suffixes,
                                     const std::function<void()>& before_each = {});

  const ProviderClientSettings& settings() const { return settings_; }

 private:
  friend void close_connections_for_tests();
  class Lease;
  struct Pooled {
    std::unique_ptr<http::HttpClient> client;
    unsigned generation = 0;
  };
  Pooled borrow();
  void give_back(Pooled pooled);
  ProviderClientSettings settings_;
  std::mutex pool_mutex_;
  std::vector<Pooled> idle_;
};

// The share of requests each host gets at once in this process: up to the
// limit set here (1 until set), halved down to 1 by every 429 or 503 from the
// host, whose Retry-After (at most 10 s) also holds that host's next requests
// back. Every ProviderClient request passes it.
void set_requests_per_host(int limit);
// The host's current share (the set limit for a host never rate-limited).
int requests_per_host(const std::string& host);
// Forgets every host's halving and wait (tests).
void reset_host_gate_for_tests();

// Seconds to wait from a 429's Retry-After header, within [0, 10]; nothing
// when the header is missing, empty or neither a number nor an HTTP date.
std::optional<double> retry_after_seconds(const http::Response& response);

// The process's clock and sleeper for rate-limit waits; tests replace them
// (an empty function restores the real one).
using WallClock = std::function<std::chrono::system_clock::time_point()>;
using Sleeper = std::function<void(double seconds)>;
void set_clock_for_tests(WallClock clock);
void set_sleeper_for_tests(Sleeper sleeper);
// The monotonic clock request pacing reads; tests replace it.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
void set_steady_clock_for_tests(SteadyClock clock);
std::chrono::steady_clock::time_point steady_now();
// Waits through the process's sleeper.
void pause_seconds(double seconds);
// Replaces every provider's timeouts (clients are recreated on next use);
// nothing restores the per-provider values.
void set_timeouts_for_tests(std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> timeouts);

// Drops every provider's persistent connections (they reopen on next use),
// so a test's fake server can stop without waiting out idle connections.
void close_connections_for_tests();

// The URL as urlsplit reads it: scheme, authority as written, host name
// (lower case, without port or user info), path, query, fragment.
struct UrlParts {
  std::string scheme;
  std::string authority;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
};
UrlParts split_url(const std::string& url);

// Path split on "/" with empty pieces dropped (pieces as written).
std::vector<std::string> path_pieces(const std::string& path);

// The first non-empty, trimmed piece of the trimmed URL's path, case kept.
std::optional<std::string> first_path_component(const std::string& url);

// A board parameter or remote identifier made safe as one path segment: it
// can neither add segments nor start a query.
std::string path_segment(const std::string& value);

// url followed by "?k=v&..." with keys and values percent-encoded.
std::string with_query(const std::string& url, const QueryParams& query);

// A JSON body or DataError(message) when it is not JSON.
json parse_json_body(const http::Response& response, const std::string& message);

// The board a URL parser found, or DataError(message): an invalid board URL
// fails before any request.
template <typename Board>
Board required_board(std::optional<Board> board, const char* message) {
  if (!board) throw http::DataError(message);
  return std::move(*board);
}

// The number of elements of an answer's JSON list: the body itself, or the
// body object's member when one is named. Nothing for a status of 400 or
// more or another shape; DataError when the body is not JSON.
std::optional<std::size_t> count_listed(const http::Response& response, const std::string& member = "");

// What count() gives, with every failure turned into nothing.
template <typename Count>
std::optional<std::size_t> count_or_nothing(Count&& count) {
  try {
    return count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The candidate board URL when validate(candidate) finds a board there.
template <typename Validate>
std::optional<std::string> probe_candidate(std::string candidate, Validate&& validate) {
  if (validate(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace bw::ats
