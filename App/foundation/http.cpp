/*
 * Sends HTTP requests through a reusable curl handle and follows redirects itself, one exchange
 * per hop. send rewrites the URL and calls exchange, whose callbacks fill a Transfer on its stack;
 * send then returns the response or works out the next target, method and credentials. Timeouts,
 * connection failures and oversized bodies become exceptions, while an HTTP error status is
 * returned as it is unless require_success is applied. The rewrite table is one per process,
 * created on first use under a mutex. The remaining helpers parse JSON with a depth limit and read
 * Retry-After values.
 */
#include "foundation/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"

namespace bw::http {

namespace {

using Clock = std::chrono::steady_clock;

// curl needs its global setup before any handle exists. call_once makes threads that arrive
// together wait until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Other 3xx answers, such as 304, go back to the caller as ordinary responses.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute target of a Location value, resolved against the URL that
// answered it; nothing when curl cannot make sense of it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  // Setting a second URL on a handle that already holds one resolves it as a reference: "c"
  // against the path /a/b gives /a/c. Schemes curl does not support are let through here so that
  // send can refuse them with its own message.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
      out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// State one transfer shares with libcurl's callbacks.
struct Transfer {
  Response response;
  std::size_t max_body = DEFAULT_MAX_BODY_BYTES;
  bool headers_only = false;
  // Tells a deliberate stop after the headers from a real write error, as curl reports both with
  // the same code.
  bool headers_complete = false;
  bool body_too_large = false;
  // Until this is set, the idle timeout does not run.
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  // The highest upload count seen so far, against which on_progress measures growth.
  curl_off_t uploaded = 0;
};

// Returning fewer bytes than were offered makes curl abort with CURLE_WRITE_ERROR. The flags in
// Transfer tell exchange which reason applied.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  if (t->headers_only) return 0;  // stop: the caller wants no body
  // Checked before appending, so the stored body never exceeds max_body; a body of exactly that
  // size is accepted. The bytes counted are those after decompression.
  if (t->response.body.size() + n > t->max_body) {
    t->body_too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue or similar): start over.
    t->response.headers.clear();
    std::istringstream in(line);
    std::string version;
    long status = 0;
    in >> version >> status;
    // Stored right away because the blank line that ends this header block is judged by it.
    t->response.status = status;
    return n;
  }
  const std::string trimmed = trim(line);
  if (trimmed.empty()) {
    // A blank line after a 1xx status ends only an interim answer, and the real headers are still
    // to come.
    if (t->response.status >= 200) {
      t->headers_complete = true;
      if (t->headers_only) return 0;  // close now, before any body
    }
    return n;
  }
  const auto colon = trimmed.find(':');
  if (colon != std::string::npos && colon > 0) {
    // Names are stored in lower case, which Response::header relies on. When a header is repeated,
    // the last value wins.
    t->response.headers[to_lower_ascii(trim(trimmed.substr(0, colon)))] = trim(trimmed.substr(colon + 1));
  }
  return n;
}

// curl calls this once the connection stands and before it sends the request, so the idle clock
// starts afresh here and connecting does not count against the read timeout.
int on_prerequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Sending a request body counts as activity too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // curl also calls this when nothing has moved, so only a growing count is taken as activity.
  if (ulnow > t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text += std::string(": ") + detail;
  return text;
}

// The environment's no_proxy list plus the loopback names.
const std::string& no_proxy_list() {
  // Built on first use and then kept, so later changes to the environment have no effect. The
  // lower-case variable wins unless it is empty.
  static const std::string list = [] {
    std::string text = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      if (value && *value) {
        text += ",";
        text += value;
        break;
      }
    }
    return text;
  }();
  return list;
}

// Guards rewrites_override, both when it is first loaded and when a test replaces it.
std::mutex rewrites_mutex;
std::optional<EndpointRewrites> rewrites_override;

const EndpointRewrites& current_rewrites() { return process_rewrites(); }

// Limits what a wildcard may stand for: a slash, colon or at sign would change the structure of
// the address it is put into.
bool is_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

struct UrlParts {
  std::string scheme, host, port, rest;  // rest: path, query and fragment as written
};

// Splits scheme://[userinfo@]host[:port]rest without normalising anything.
std::optional<UrlParts> split_url(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = to_lower_ascii(url.substr(0, sep));
  const auto start = sep + 3;
  auto end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  parts.rest = url.substr(end);
  const auto at = authority.rfind('@');
  // Any user information is dropped, so hosts compare equal with or without it.
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // An IPv6 host keeps its brackets, so its own colons are not taken for a port: [::1]:8080
    // gives host [::1] and port 8080.
    parts.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') parts.port = authority.substr(close + 2);
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos) {
      parts.host = authority.substr(0, colon);
      parts.port = authority.substr(colon + 1);
    } else {
      parts.host = authority;
    }
  }
  parts.host = to_lower_ascii(parts.host);
  return parts;
}

// Fills in the implied port so that an https address compares equal with and without :443. Other
// schemes get an empty port.
std::string effective_port(const std::string& scheme, const std::string& port) {
  if (!port.empty()) return port;
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

// scheme://host:port, lower case; empty when the URL has none.
std::string origin_of(const std::string& url) {
  const auto parts = split_url(url);
  if (!parts) return "";
  return parts->scheme + "://" + parts->host + ":" + effective_port(parts->scheme, parts->port);
}

// [+-]digits[.digits] or [+-].digits, checked by hand: a regular expression
// recurses per character, and a header of many digits would exhaust the stack.
bool is_decimal_number(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // At least one digit is needed and nothing may follow: "120" and "-.5" pass, while "." and "1e5"
  // do not.
  return digits > 0 && i == text.size();
}

bool is_credential_header(const std::string& name) {
  const std::string lower = to_lower_ascii(name);
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" || lower == "x-api-key";
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> Response::header(const std::string& lower_case_name) const {
  // The lookup is exact, so a name with capitals finds nothing.
  auto it = headers.find(lower_case_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

json Response::json_body() const { return parse_json_text(body, "The response from " + url + " is not valid JSON."); }

void check_json_depth(const std::string& text, const std::string& message) {
  // Depth outside strings, counted before parsing.
  int depth = 0;
  // Brackets inside strings do not count: {"a":"[["} has depth 1.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Throws at the first bracket beyond the limit, before the parser has built anything.
      // Surplus closing brackets merely lower the count and are left for the parser to reject.
      if (++depth > MAX_JSON_DEPTH) throw DataError(message);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

json parse_json_text(const std::string& text, const std::string& message) {
  check_json_depth(text, message);
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    // Callers see the same DataError for malformed text as for text nested too deeply.
    throw DataError(message);
  }
}

// The base class is initialised before response_, so the message is built while response still
// holds its contents.
HttpStatusError::HttpStatusError(Response response)
    : Error("HTTP " + std::to_string(response.status) + " from " + response.url), response_(std::move(response)) {}

const Response& require_success(const Response& response) {
  if (response.status >= 400) throw HttpStatusError(response);
  return response;
}

// ---------------------------------------------------------------------------

struct HttpClient::Impl {
  // Holds the connection cache, so keeping it for the client's lifetime lets later requests reuse
  // open connections.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  Impl() {
    global_init();
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) throw ConnectionError("Could not initialise the HTTP library.");
  }
  ~Impl() {
    // The easy handle is freed before the multi handle it was used with.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  // One exchange with no redirect handling.
  // Without credentials, the headers that carry them are left out.
  Response exchange(const ClientSettings& settings, const std::string& method, const std::string& url,
                    const std::string& body, const std::string& content_type, const RequestOptions& options,
                    bool credentials) {
    const auto connect_timeout = options.connect_timeout.value_or(settings.connect_timeout);
    const auto read_timeout = options.read_timeout.value_or(settings.read_timeout);

    // curl keeps pointers to this object and to error_text during the transfer, so both must
    // outlive it.
    Transfer t;
    t.max_body = settings.max_body_bytes;
    t.headers_only = options.headers_only;
    t.response.url = url;
    char error_text[CURL_ERROR_SIZE] = {0};

    // Clears the options of the previous exchange but keeps its connections. Without this, a HEAD
    // or a custom method would carry over into the next request.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which does not suit a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // send follows redirects itself, because each hop has to be rewritten and checked for
    // credentials.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy from the environment is honoured, but never for loopback.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list().c_str());
    // Zero would select curl's default timeout, so the value is at least 1 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, connect_timeout.count())));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl decodes
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_prerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

    curl_slist* header_list = nullptr;
    auto add_header = [&](const std::string& name, const std::string& value) {
      header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    };
    for (const auto* list : {&settings.default_headers, &options.headers}) {
      for (const auto& [name, value] : *list) {
        if (credentials || !is_credential_header(name)) add_header(name, value);
      }
    }

    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
      } else {
        // This changes only the verb; the body set below is what makes curl send data.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      // The size has to be set before the body is copied, because curl would otherwise measure it
      // up to the first zero byte.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
      if (!content_type.empty()) add_header("Content-Type", content_type);
      // A header name without a value removes the one curl would add, so a large upload does not
      // wait for a 100 Continue.
      header_list = curl_slist_append(header_list, "Expect:");
    }
    // curl does not copy the list, so it is freed only after the transfer has ended.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

    curl_multi_add_handle(multi, easy);
    std::optional<CURLcode> result;
    bool read_timed_out = false;
    while (!result) {
      int running = 0;
      // Does whatever work is possible without blocking. The waiting happens in curl_multi_poll at
      // the end of each round.
      CURLMcode mc = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      }
      if (result) break;
      if (mc != CURLM_OK) {
        // No completion message can be counted on after this failure, so a code is set here to end
        // the loop.
        result = CURLE_FAILED_INIT;
        break;
      }
      // The read timeout counts from the last moment data arrived once the
      // connection stood; curl's own connect timeout covers the time before.
      long wait_ms = 100;
      if (t.connected) {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.last_activity);
        if (idle >= read_timeout) {
          read_timed_out = true;
          break;
        }
        // Waits no longer than the idle time that is left, so with 30 ms to go the wait is at most
        // 31 ms instead of 100. The extra millisecond makes up for the fraction lost in rounding
        // down.
        wait_ms = std::min<long>(wait_ms, static_cast<long>((read_timeout - idle).count()) + 1);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long>(1, wait_ms)), nullptr);
    }
    // The handle must leave the multi handle before it is reset and used for another exchange.
    curl_multi_remove_handle(multi, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Drop the handle's pointers to this frame (buffers, callbacks' data);
    // the cached connections stay.
    curl_easy_reset(easy);
    curl_slist_free_all(header_list);

    if (read_timed_out) {
      throw TimeoutError("No data from " + url + " for " + std::to_string(read_timeout.count()) + " ms.");
    }
    const CURLcode code = *result;
    // In headers_only mode the callbacks stop the transfer on purpose, so a write error counts as
    // success once the header block is complete.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.headers_only && t.headers_complete)) {
      if (status > 0) t.response.status = status;
      return std::move(t.response);
    }
    // Checked before the general cases because curl reports this refusal as a plain write error
    // too.
    if (t.body_too_large) {
      throw DataError("The response from " + url + " is larger than " + std::to_string(t.max_body) + " bytes.");
    }
    // No limit is set on the whole transfer, so this timeout comes from the connecting phase.
    if (code == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(describe(code, error_text) + " (" + url + ")");
    throw ConnectionError(describe(code, error_text) + " (" + url + ")");
  }
};

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

Response HttpClient::get(const std::string& url, const RequestOptions& options) {
  return send("GET", url, "", "", options);
}

Response HttpClient::post(const std::string& url, const std::string& body, const std::string& content_type,
                          const RequestOptions& options) {
  return send("POST", url, body, content_type, options);
}

Response HttpClient::post_json(const std::string& url, const json& body, const RequestOptions& options) {
  // Invalid UTF-8 in a string is replaced, where the default setting of dump would throw.
  return send("POST", url, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json", options);
}

Response HttpClient::send(const std::string& method, const std::string& url, const std::string& body,
                          const std::string& content_type, const RequestOptions& options) {
  std::string current_method = method;
  std::string current_body = body;
  std::string current_type = content_type;
  // Rewritten at every hop, so a redirect to a production origin lands on the
  // replacement too.
  std::string target = current_rewrites().apply(url);
  // Taken after rewriting, so origins are compared by the addresses actually contacted.
  const std::string first_origin = origin_of(target);
  // Once a redirect leaves the first origin, credentials stay behind, as
  // browsers and curl's own redirect handling do.
  bool credentials = true;
  for (long hop = 0;; ++hop) {
    Response response =
        impl_->exchange(settings_, current_method, target, current_body, current_type, options, credentials);
    if (!options.follow_redirects || !is_redirect_status(response.status)) return response;
    const auto location = response.header("location");
    // A redirect status without a target cannot be followed, so the caller gets the response
    // itself.
    if (!location || location->empty()) return response;
    // With max_redirects at 5, up to six requests are sent, and a sixth redirect throws.
    if (hop >= settings_.max_redirects) {
      throw ConnectionError("Too many redirects (more than " + std::to_string(settings_.max_redirects) + ") from " +
                            url + ".");
    }
    // A relative target is resolved against the address that answered, not against the caller's
    // URL.
    const auto next = resolve_location(target, *location);
    if (!next) throw ConnectionError("Unusable redirect target '" + *location + "' from " + target + ".");
    const auto scheme = split_url(*next);
    if (!scheme || (scheme->scheme != "http" && scheme->scheme != "https")) {
      throw ConnectionError("Redirect to an unsupported address: " + *next);
    }
    // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
    if (current_method != "GET" && current_method != "HEAD" &&
        (response.status == 303 || ((response.status == 301 || response.status == 302) && current_method == "POST"))) {
      // The body and its type go along with the method. A 307 or 308 skips this branch and repeats
      // the request unchanged.
      current_method = "GET";
      current_body.clear();
      current_type.clear();
    }
    target = current_rewrites().apply(*next);
    // Nothing sets this back to true, so credentials stay out even if a later hop returns to the
    // first origin.
    if (origin_of(target) != first_origin) credentials = false;
  }
}

// ---------------------------------------------------------------------------

std::optional<std::string> resolve_location_url(const std::string& base, const std::string& location) {
  return resolve_location(base, location);
}

// Gives the wait in seconds from either form of the header: "120" gives 120, and a date 30 seconds
// after now gives 30. A date in the past gives a negative number.
std::optional<double> parse_retry_after(const std::string& value, std::chrono::system_clock::time_point now) {
  const std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  // Checked before strtod, which would also accept forms such as "inf", "nan" and hexadecimal.
  if (is_decimal_number(text)) {
    // Out of range reads as huge or as zero, which the caller bounds anyway.
    return std::strtod(text.c_str(), nullptr);
  }
  // Needs at least a letter: curl_getdate reads bare digit runs too leniently.
  if (std::none_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  global_init();
  const time_t when = curl_getdate(text.c_str(), nullptr);  // no zone given: UTC
  if (when == -1) return std::nullopt;
  const auto moment = std::chrono::system_clock::from_time_t(when);
  return std::chrono::duration<double>(moment - now).count();
}

// ---------------------------------------------------------------------------

EndpointRewrites::EndpointRewrites(const json& mapping) {
  // Entries that cannot be used are skipped one by one, so a bad one does not disable the rest.
  // Anything but an object gives an empty table.
  if (!mapping.is_object()) return;
  for (const auto& [key, value] : mapping.items()) {
    if (!value.is_string()) continue;
    auto parts = split_url(trim(key));
    if (!parts || parts->host.empty()) continue;
    if (!parts->rest.empty() && parts->rest != "/") continue;  // keys are origins only
    Rule rule;
    rule.scheme = parts->scheme;
    rule.port = effective_port(parts->scheme, parts->port);
    const auto star = parts->host.find('*');
    if (star != std::string::npos) {
      // With two stars it would be unclear which part of the host each one matched.
      if (parts->host.find('*', star + 1) != std::string::npos) continue;
      rule.wildcard = true;
      // The star splits the host: "jobs.*.test" gives the prefix "jobs." and the suffix ".test".
      rule.host_prefix = parts->host.substr(0, star);
      rule.host_suffix = parts->host.substr(star + 1);
    } else {
      rule.host_prefix = parts->host;
    }
    // Trailing slashes are removed below because apply appends the rest of the URL, which brings
    // its own slash.
    rule.replacement = trim(value.get<std::string>());
    while (!rule.replacement.empty() && rule.replacement.back() == '/') rule.replacement.pop_back();
    rules_.push_back(std::move(rule));
  }
}

EndpointRewrites EndpointRewrites::load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened means no rewrites and is not reported.
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return EndpointRewrites(json::parse(text));
  } catch (const json::exception& e) {
    // Broken JSON costs only the rewrites: it is logged, and requests go to their original
    // addresses.
    get_logger(LogChannel::APP).warning("Ignoring " + file + ": not valid JSON (" + e.what() + ")");
    return {};
  }
}

std::string EndpointRewrites::apply(const std::string& url) const {
  if (rules_.empty()) return url;
  auto parts = split_url(url);
  if (!parts) return url;
  const std::string port = effective_port(parts->scheme, parts->port);
  // Exact origins first, so they win over a wildcard that also matches.
  std::vector<const Rule*> ordered;
  for (const auto& rule : rules_) {
    if (!rule.wildcard) ordered.push_back(&rule);
  }
  for (const auto& rule : rules_) {
    if (rule.wildcard) ordered.push_back(&rule);
  }
  for (const Rule* rule_pointer : ordered) {
    const Rule& rule = *rule_pointer;
    // Scheme and port must match exactly, even for a wildcard. The port was filled in on both
    // sides, so an implied default equals a written one.
    if (rule.scheme != parts->scheme || rule.port != port) continue;
    std::string replacement = rule.replacement;
    if (rule.wildcard) {
      const auto& host = parts->host;
      // The star must stand for at least one character. This also keeps prefix and suffix from
      // overlapping in a short host and the lengths below from wrapping around.
      if (host.size() <= rule.host_prefix.size() + rule.host_suffix.size()) continue;
      if (host.compare(0, rule.host_prefix.size(), rule.host_prefix) != 0) continue;
      if (host.compare(host.size() - rule.host_suffix.size(), rule.host_suffix.size(), rule.host_suffix) != 0) {
        continue;
      }
      const std::string matched =
          host.substr(rule.host_prefix.size(), host.size() - rule.host_prefix.size() - rule.host_suffix.size());
      if (!std::all_of(matched.begin(), matched.end(), is_host_char)) continue;
      const auto star = replacement.find('*');
      // For the rule "jobs.*.test" the host "jobs.eu.test" matches "eu", which takes the place of
      // the first star in the replacement.
      if (star != std::string::npos) replacement.replace(star, 1, matched);
    } else if (parts->host != rule.host_prefix) {
      continue;
    }
    // The first matching rule ends the search. Path, query and fragment follow exactly as they
    // were written.
    return replacement + parts->rest;
  }
  return url;
}

const EndpointRewrites& process_rewrites() {
  std::lock_guard lock(rewrites_mutex);
  if (!rewrites_override) {
    // A packaged program starts with an empty table and does not read the file. Elsewhere the file
    // is read once, so later edits take effect only in a new process.
    rewrites_override = is_packaged() ? EndpointRewrites() : EndpointRewrites::load(paths().ENDPOINTS_FILE.string());
  }
  return *rewrites_override;
}

void override_process_rewrites_for_tests(EndpointRewrites rewrites) {
  std::lock_guard lock(rewrites_mutex);
  // Set before the first request, this also keeps the file from being read at all.
  rewrites_override = std::move(rewrites);
}

}  // namespace bw::http
