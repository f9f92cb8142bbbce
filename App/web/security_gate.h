// The checks every request passes before routing. The server listens on
// loopback only, but any page the user visits could post to it, and a
// rebinding host name could read its pages: so the Host must name this
// server, and a state-changing request must not come from another site.
// Requests without browser headers (launcher, idle monitor, scripts) pass.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace bw::web {

struct GateInput {
  std::string method;
  std::optional<std::string> host;            // Host header
  std::optional<std::string> origin;          // Origin header
  std::optional<std::string> sec_fetch_site;  // Sec-Fetch-Site header
};

// The reason for refusing the request (answered 403), or nothing.
std::optional<std::string> security_refusal(const GateInput& input, int port);

// The reason for refusing a request that carries a checked header (Host,
// Origin, Sec-Fetch-Site) more than once (answered 400), or nothing: the
// checks above read one copy, and another reader might take the other.
// count_of(name) is how many times the request carries the header.
std::optional<std::string> repeated_header_refusal(const std::function<std::size_t(const std::string&)>& count_of);

// True for methods that may change state (everything except GET, HEAD, OPTIONS).
bool is_state_changing_method(const std::string& method);

}  // namespace bw::web
