// The checks every request passes before routing. The server listens on
// loopback only, but any page the user visits could post to it, and a
// rebinding host name could read its pages: so the Host must name this
// server, and a state-changing request must not come from another site.
// Requests without browser headers (launcher, idle monitor, scripts) pass.
#pragma once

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

// True for methods that may change state (everything except GET, HEAD, OPTIONS).
bool is_state_changing_method(const std::string& method);

}  // namespace bw::web
