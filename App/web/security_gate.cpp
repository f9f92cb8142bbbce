#include "web/security_gate.h"

#include "foundation/text.h"

namespace bw::web {

namespace {

bool is_own_host(const std::string& host, int port) {
  const std::string value = to_lower_ascii(trim(host));
  const std::string suffix = ":" + std::to_string(port);
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

bool is_own_origin(const std::string& origin, int port) {
  const std::string value = to_lower_ascii(trim(origin));
  const std::string suffix = ":" + std::to_string(port);
  return value == "http://127.0.0.1" + suffix || value == "http://localhost" + suffix;
}

}  // namespace

bool is_state_changing_method(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::optional<std::string> security_refusal(const GateInput& input, int port) {
  // Browsers always send Host; a name other than ours means DNS rebinding.
  if (input.host && !is_own_host(*input.host, port)) return "unexpected Host header: " + *input.host;
  if (!is_state_changing_method(input.method)) return std::nullopt;
  if (input.sec_fetch_site && to_lower_ascii(trim(*input.sec_fetch_site)) == "cross-site") {
    return "cross-site request (Sec-Fetch-Site: cross-site)";
  }
  // Our pages send no Referer, and with that policy a browser's own form post
  // carries Origin "null"; the browser's Sec-Fetch-Site then still says where
  // it came from. Any other "null" (sandboxed frames, some redirects) is not
  // our origin.
  if (input.origin && trim(*input.origin) == "null" && input.sec_fetch_site &&
      to_lower_ascii(trim(*input.sec_fetch_site)) == "same-origin") {
    return std::nullopt;
  }
  if (input.origin && !is_own_origin(*input.origin, port)) return "cross-site request from Origin " + *input.origin;
  return std::nullopt;
}

std::optional<std::string> repeated_header_refusal(const std::function<std::size_t(const std::string&)>& count_of) {
  for (const std::string name : {"Host", "Origin", "Sec-Fetch-Site"}) {
    if (count_of(name) > 1) return "repeated " + name + " header";
  }
  return std::nullopt;
}

}  // namespace bw::web
