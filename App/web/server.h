// The server program: command line, start-up, the three modes, and the HTTP
// shell with its request pipeline (security gate, body limit, activity clock,
// routing, error answers).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web/app_context.h"
#include "web/routes.h"

namespace httplib {
struct Request;
}

namespace bw::web {

inline constexpr std::size_t MAX_REQUEST_BODY_BYTES = 10'485'760;

// The port of the first --port argument, 43123 without one; throws
// UserError with the message for a missing, non-integer or out-of-range value.
int get_server_port(const std::vector<std::string>& args);

// Runs one request through the pipeline after the gate and the body limit:
// activity clock, routing (404/405, HEAD), handler, and the 500 answer for
// unexpected errors. Exposed for tests.
Response dispatch_request(const Router& router, const httplib::Request& raw, AppContext& context);

// Serves on APP_HOST:port until the process exits; returns the exit status
// for a bind failure (2 in use or denied, 1 otherwise).
int serve_http(AppContext& context, const Router& router);

// The whole program: argument handling, start-up, mode dispatch.
int run_server_program(int argc, char** argv);

}  // namespace bw::web
