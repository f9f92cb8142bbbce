// The launcher's health check: one HTTP/1.1 GET on a fresh loopback
// connection, written against the socket API so the launcher needs no HTTP
// client library (and none of its TLS and name-service stack).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bw::launcher {

struct HttpAnswer {
  int status = 0;
  std::string body;  // chunked bodies decoded
};

enum class AnswerState { incomplete, complete, invalid };

// Reads raw as the start of an HTTP/1.x answer. at_end says the peer has
// closed the connection, which completes a body without a length and makes
// any other short answer invalid. On complete, answer holds the result.
AnswerState parse_http_answer(std::string_view raw, bool at_end, HttpAnswer& answer);

// GET path from 127.0.0.1:port with "Connection: close"; the whole exchange
// (connect, send, answer) must fit in timeout and the answer in max_bytes.
// Nothing on any failure: refused, timed out, closed early, malformed, too
// large.
std::optional<HttpAnswer> loopback_get(int port, const std::string& path, std::chrono::milliseconds timeout,
                                       std::size_t max_bytes = 64 * 1024);

}  // namespace bw::launcher
