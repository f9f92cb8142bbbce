/*
 * Sends the providers' HTTP requests and holds the URL helpers they share. A call borrows a pooled
 * connection, passes a process-wide gate that limits requests per host, and returns both when it
 * ends, also on an exception. A 429 or 503 answer narrows the gate for that host, and the
 * rate-limited calls wait and repeat once after a 429. Clock, sleep and timeouts run through
 * replaceable test hooks guarded by one mutex.
 */
#include "ats/common/client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/paths.h"
#include "foundation/text.h"

namespace bw::ats {

namespace {

// Guards the test hooks below. The generation counter is atomic, so borrow can read it without
// this lock.
std::mutex hooks_mutex;
WallClock test_clock;
Sleeper test_sleeper;
SteadyClock test_steady_clock;
std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> test_timeouts;
std::atomic<unsigned> timeouts_generation{0};

// Guards the list of live clients. Where a client's pool_mutex_ is needed as well, this one is
// taken first; keep that order to avoid a deadlock.
std::mutex clients_mutex;
std::vector<ProviderClient*>& live_clients() {
  static std::vector<ProviderClient*> clients;
  return clients;
}

std::chrono::system_clock::time_point wall_now() {
  std::lock_guard lock(hooks_mutex);
  // The test clock runs under hooks_mutex, which is not recursive, so it must not call the hook
  // setters or the clock and sleep functions.
  return test_clock ? test_clock() : std::chrono::system_clock::now();
}

void sleep_seconds(double seconds) {
  // Works on a copy so that the lock is released before sleeping; otherwise one waiting thread
  // would block every clock read.
  Sleeper sleeper;
  {
    std::lock_guard lock(hooks_mutex);
    sleeper = test_sleeper;
  }
  if (sleeper) {
    sleeper(seconds);
  } else if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Requests in flight per host, and the waits rate limits impose.
class HostGate {
 public:
  void set_limit(int limit) {
    std::lock_guard lock(mutex_);
    // At least 1, or no request could ever enter.
    limit_ = std::max(1, limit);
    // A new setting starts every host's share afresh; pending waits stay.
    for (auto& [host, state] : hosts_) state.share = limit_;
    changed_.notify_all();
  }

  int share(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto found = hosts_.find(host);
    // A host not seen yet reports the general limit, without an entry being made for it.
    return found == hosts_.end() ? limit_ : found->second.share;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    // Expects no request in flight, because the counts that leave decrements are dropped with the
    // entries.
    hosts_.clear();
    changed_.notify_all();
  }

  void enter(const std::string& host) {
    std::unique_lock lock(mutex_);
    for (;;) {
      HostState& state = host_state(host);
      // The thread that met the rate limit waits by its own retry rule (at
      // one board in flight the scan is exactly as without the gate).
      const bool exempt = state.waited_by_caller == std::this_thread::get_id();
      if (state.not_before && !exempt) {
        const auto until = *state.not_before;
        const double wait = std::chrono::duration<double>(until - steady_now()).count();
        if (wait > 0) {
          // Sleeps without the lock so that other hosts' requests can come and go. A reset may
          // erase the entry meanwhile, which is why the state is looked up again afterwards.
          lock.unlock();
          sleep_seconds(wait);
          lock.lock();
        }
        // Waited out (also under a test sleeper that does not advance the clock).
        HostState& after = host_state(host);
        // Clears only the wait that was slept through. If another answer set a later time in the
        // meantime, the values differ and the next round waits for that one.
        if (after.not_before == until) after.not_before.reset();
        continue;
      }
      // After a cut, in_flight may exceed share: with 8 in flight and a share cut to 4, newcomers
      // wait until the count falls to 3.
      if (state.in_flight < state.share) {
        ++state.in_flight;
        return;
      }
      changed_.wait(lock);
    }
  }

  void leave(const std::string& host, std::optional<long> status, std::optional<double> retry_after) {
    std::lock_guard lock(mutex_);
    HostState& state = host_state(host);
    --state.in_flight;
    if (status && (*status == 429 || *status == 503)) {
      // Halves down to 1, so 6 becomes 3 and then 1. Successful answers do not raise it again;
      // only a new limit or a reset does.
      state.share = std::max(1, state.share / 2);
      if (retry_after && *retry_after > 0) {
        const auto until = steady_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(*retry_after));
        // Two limited answers may overlap, and the later end wins.
        state.not_before = state.not_before ? std::max(*state.not_before, until) : until;
        // Remembers the thread that got this answer. It sleeps in its own retry, and without the
        // exemption in enter it could wait a second time at the gate.
        state.waited_by_caller = std::this_thread::get_id();
      }
    }
    changed_.notify_all();
  }

 private:
  struct HostState {
    int share = 1;
    int in_flight = 0;
    std::optional<std::chrono::steady_clock::time_point> not_before;
    std::thread::id waited_by_caller;
  };

  HostState& host_state(const std::string& host) {
    auto found = hosts_.find(host);
    // A new host starts with the current limit. References into a std::map survive later
    // insertions, but not a reset.
    if (found == hosts_.end()) found = hosts_.emplace(host, HostState{limit_, 0, std::nullopt, {}}).first;
    return found->second;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int limit_ = 1;
  std::map<std::string, HostState> hosts_;
};

HostGate& host_gate() {
  static auto* gate = new HostGate();  // outlives static destructors
  return *gate;
}

// One request through the host gate.
template <typename Send>
http::Response through_gate(const std::string& url, Send&& send) {
  const std::string host = split_url(url).host;
  host_gate().enter(host);
  try {
    http::Response response = send();
    std::optional<double> wait;
    // The header is read only for the two statuses on which leave acts.
    if (response.status == 429 || response.status == 503) wait = retry_after_seconds(response);
    host_gate().leave(host, response.status, wait);
    return response;
  } catch (...) {
    // Gives the slot back without a status, so a failed connection does not lower the host's
    // share.
    host_gate().leave(host, std::nullopt, std::nullopt);
    throw;
  }
}

}  // namespace

void set_requests_per_host(int limit) { host_gate().set_limit(limit); }
int requests_per_host(const std::string& host) { return host_gate().share(host); }
void reset_host_gate_for_tests() { host_gate().reset(); }

// A pooled connection borrowed for one call.
class ProviderClient::Lease {
 public:
  explicit Lease(ProviderClient& owner) : owner_(owner), pooled_(owner.borrow()) {}
  // Returns the connection on every way out, including a request that throws.
  ~Lease() { owner_.give_back(std::move(pooled_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  http::HttpClient& http() { return *pooled_.client; }

 private:
  ProviderClient& owner_;
  Pooled pooled_;
};

// ---------------------------------------------------------------------------

ProviderClient::ProviderClient(ProviderClientSettings settings) : settings_(std::move(settings)) {
  std::lock_guard lock(clients_mutex);
  live_clients().push_back(this);
}

ProviderClient::~ProviderClient() {
  std::lock_guard lock(clients_mutex);
  auto& clients = live_clients();
  clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
}

void close_connections_for_tests() {
  std::lock_guard lock(clients_mutex);
  for (ProviderClient* client : live_clients()) {
    std::lock_guard pool_lock(client->pool_mutex_);
    // Drops idle connections only; one on loan goes back to the pool when its call ends.
    client->idle_.clear();
  }
}

ProviderClient::Pooled ProviderClient::borrow() {
  // Read before the timeouts: if they change during this call, the new client carries the old
  // number and is discarded at a later borrow.
  const unsigned generation = timeouts_generation.load();
  {
    std::lock_guard lock(pool_mutex_);
    while (!idle_.empty()) {
      Pooled pooled = std::move(idle_.back());
      idle_.pop_back();
      // A client built under other timeouts is destroyed here, and the search goes on with the
      // next idle one.
      if (pooled.generation == generation) return pooled;
    }
  }
  {
    http::ClientSettings settings;
    settings.connect_timeout = settings_.connect_timeout;
    settings.read_timeout = settings_.read_timeout;
    {
      std::lock_guard lock(hooks_mutex);
      if (test_timeouts) {
        settings.connect_timeout = test_timeouts->first;
        settings.read_timeout = test_timeouts->second;
      }
    }
    // load_app_name throws when the shipped configuration is missing or
    // invalid; the client then stays uncreated and the caller fails.
    settings.default_headers = {{"User-Agent", load_app_name() + "/1.0"}, {"Accept", settings_.accept}};
    return {std::make_unique<http::HttpClient>(std::move(settings)), generation};
  }
}

void ProviderClient::give_back(Pooled pooled) {
  std::lock_guard lock(pool_mutex_);
  idle_.push_back(std::move(pooled));
}

http::Response ProviderClient::get(const std::string& url, const QueryParams& query) {
  const std::string target = with_query(url, query);
  Lease lease(*this);
  return through_gate(target, [&] { return lease.http().get(target); });
}

http::Response ProviderClient::rate_limited_get(const std::string& url, const QueryParams& query) {
  http::Response response = get(url, query);
  if (response.status != 429) return response;
  const double wait = retry_after_seconds(response).value_or(MAX_RATE_LIMIT_WAIT_SECONDS);
  // The first call has already returned its connection and its slot, so nothing is held during the
  // wait.
  sleep_seconds(wait);
  // Repeats once only; the second answer is returned whatever its status, even another 429.
  return get(url, query);
}

http::Response ProviderClient::judged(const std::string& method, const std::string& url, const std::string& body,
                                      const std::vector<std::string_view>& host_suffixes) {
  http::RequestOptions options;
  // The HTTP client must not follow redirects itself, since each target is checked below and
  // passes the gate under its own host.
  options.follow_redirects = false;
  std::string current_method = method;
  std::string current_body = body;
  std::string target = url;
  Lease lease(*this);
  for (int hop = 0;; ++hop) {
    http::Response response = through_gate(target, [&] {
      return current_method == "GET"
                 ? lease.http().get(target, options)
                 : lease.http().send(current_method, target, current_body, "application/json", options);
    });
    if (response.status < 300 || response.status > 399) return response;
    const auto location = response.header("location");
    // The real address is judged, before any development rewrite.
    const auto next = location ? http::resolve_location_url(target, *location) : std::nullopt;
    bool allowed = false;
    // Up to ten redirects are followed; an eleventh throws. A 3xx answer without a usable Location
    // throws as well.
    if (next && hop < 10) {
      const UrlParts parts = split_url(*next);
      if (parts.scheme == "https") {
        for (std::string_view suffix : host_suffixes) {
          // The host must be longer than the suffix, so ".smartrecruiters.com" needs a label in
          // front of it.
          if (parts.host.size() > suffix.size() && parts.host.ends_with(suffix)) allowed = true;
        }
      }
    }
    if (!allowed) throw http::HttpStatusError(std::move(response));
    // After 303, or 301 and 302 in answer to a POST, the next request is a GET without a body.
    // Other redirects, such as 307 and 308, repeat the method and body.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && current_method == "POST")) {
      current_method = "GET";
      current_body.clear();
    }
    target = *next;
  }
}

http::Response ProviderClient::rate_limited_judged(const std::string& method, const std::string& url,
                                                   const std::string& body,
                                                   const std::vector<std::string_view>& host_suffixes,
                                                   const std::function<void()>& before_each) {
  // Runs before the first attempt and before the repeat, but not before redirect hops inside one
  // attempt.
  if (before_each) before_each();
  http::Response response = judged(method, url, body, host_suffixes);
  if (response.status != 429) return response;
  sleep_seconds(retry_after_seconds(response).value_or(MAX_RATE_LIMIT_WAIT_SECONDS));
  if (before_each) before_each();
  return judged(method, url, body, host_suffixes);
}

std::optional<double> retry_after_seconds(const http::Response& response) {
  const auto value = response.header("retry-after");
  if (!value || trim(*value).empty()) return std::nullopt;
  // Retry-After may hold a date instead of seconds, so the current wall time is needed to turn it
  // into a wait.
  const auto seconds = http::parse_retry_after(*value, wall_now());
  if (!seconds) return std::nullopt;
  return std::clamp(*seconds, 0.0, MAX_RATE_LIMIT_WAIT_SECONDS);
}

void set_clock_for_tests(WallClock clock) {
  std::lock_guard lock(hooks_mutex);
  test_clock = std::move(clock);
}

void set_sleeper_for_tests(Sleeper sleeper) {
  std::lock_guard lock(hooks_mutex);
  test_sleeper = std::move(sleeper);
}

void set_steady_clock_for_tests(SteadyClock clock) {
  std::lock_guard lock(hooks_mutex);
  test_steady_clock = std::move(clock);
}

std::chrono::steady_clock::time_point steady_now() {
  std::lock_guard lock(hooks_mutex);
  return test_steady_clock ? test_steady_clock() : std::chrono::steady_clock::now();
}

void pause_seconds(double seconds) { sleep_seconds(seconds); }

void set_timeouts_for_tests(std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> timeouts) {
  {
    std::lock_guard lock(hooks_mutex);
    test_timeouts = timeouts;
  }
  // Raised only after the new values are stored. In the other order, a client built in between
  // could carry the new number with the old timeouts and stay in the pool.
  ++timeouts_generation;
}

// ---------------------------------------------------------------------------

UrlParts split_url(const std::string& url) {
  UrlParts parts;
  std::string rest = url;
  // The text before the colon counts as a scheme only if it has a scheme's characters: in
  // "example.com/a:b" the slash rules it out.
  const auto colon = rest.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme = to_lower_ascii(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
  }
  // Only "//" introduces an authority, so "example.com/acme" has an empty host and is all path.
  if (rest.rfind("//", 0) == 0) {
    auto end = rest.find_first_of("/?#", 2);
    if (end == std::string::npos) end = rest.size();
    parts.authority = rest.substr(2, end - 2);
    rest = rest.substr(end);
  }
  // The fragment is cut before the query, because a "?" after "#" belongs to the fragment:
  // "/a#b?c" has no query.
  const auto hash = rest.find('#');
  if (hash != std::string::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  parts.path = rest;

  std::string host = parts.authority;
  const auto at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  // An IPv6 address stands in brackets and contains colons, so it is taken out before the port
  // rule applies: "[::1]:80" gives "::1".
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  } else {
    const auto port = host.find(':');
    if (port != std::string::npos) host = host.substr(0, port);
  }
  parts.host = to_lower_ascii(host);
  return parts;
}

std::vector<std::string> path_pieces(const std::string& path) {
  std::vector<std::string> pieces;
  for (auto& piece : split(path, '/')) {
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::optional<std::string> first_path_component(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  for (const auto& piece : split(parts.path, '/')) {
    // Unlike path_pieces, trims each piece, so one of blanks alone is passed over.
    std::string trimmed = trim_unicode(piece);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::string path_segment(const std::string& value) {
  // A bare "." or ".." would act as a step within the path, so its dots are written as escapes.
  if (value == "." || value == "..") return value == "." ? "%2E" : "%2E%2E";
  // Percent signs stay: the value is already as written in a URL path.
  return percent_encode(value, "!$'()*+,;=:@%");
}

std::string with_query(const std::string& url, const QueryParams& query) {
  if (query.empty()) return url;
  std::string out = url;
  out += url.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [key, value] : query) {
    if (!first) out += '&';
    first = false;
    out += percent_encode(key, "") + "=" + percent_encode(value, "");
  }
  return out;
}

json parse_json_body(const http::Response& response, const std::string& message) {
  return http::parse_json_text(response.body, message);
}

std::optional<std::size_t> count_listed(const http::Response& response, const std::string& member) {
  if (response.status >= 400) return std::nullopt;
  const json body = parse_json_body(response, "The answer is not JSON.");
  const json* list = &body;
  // An empty member name means that the body itself is the list. An empty array counts as 0, which
  // differs from the empty result for an error status or a wrong shape.
  if (!member.empty()) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(member);
    if (it == body.end()) return std::nullopt;
    list = &*it;
  }
  if (!list->is_array()) return std::nullopt;
  return list->size();
}

}  // namespace bw::ats
