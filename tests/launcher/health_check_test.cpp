// The health check against a raw stand-in server that answers well, badly,
// slowly or with garbage.
#include "launcher/health_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::launcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
};

// Accepts one connection on a free loopback port, reads the request, sends
// the pieces and then closes, or holds the connection open until destroyed.
class RawServer {
 public:
  // The port in the address stays zero, so the system picks a free one and getsockname reads it
  // back. The socket listens before the constructor returns, so a client can connect at once, even
  // if the thread has not reached accept yet.
  RawServer(std::vector<Piece> pieces, bool hold_open) : pieces_(std::move(pieces)), hold_open_(hold_open) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag ends the hold loop, and the shutdown wakes an accept that no
  // client ever came to; without these the join could wait for ever. The listener is closed only
  // after the join, so the thread never uses a closed descriptor.
  ~RawServer() {
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // The server thread fills this text before it sends the first piece, so read it only after an
  // answer has arrived.
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    // Reads up to the blank line that ends the headers. The request is taken in before the answer,
    // because closing a socket with unread data can reset the connection and lose what was sent.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const auto got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    for (const auto& piece : pieces_) {
      std::this_thread::sleep_for(piece.pause_before);
      // Checked after the pause, so destruction waits for at most the pause in progress and sends
      // nothing more.
      if (done_) break;
      ::send(client, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
    }
    while (hold_open_ && !done_) std::this_thread::sleep_for(10ms);
    ::close(client);
  }

  std::vector<Piece> pieces_;
  bool hold_open_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::string request_;
  std::thread thread_;
};

// This body is 12 bytes long, and the answers below that spell out "Content-Length: 12" depend on
// that.
const std::string OK_BODY = R"({"ok": true})";

// Computes the length from the body, so these answers are always consistent in it.
std::string with_length(const std::string& status_line, const std::string& body) {
  return status_line + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Ready needs a complete, well-formed answer with status 200 and a JSON body whose ok is the
// boolean true; the string "true" is not enough.
TEST(HealthCheck, AnswersOfEveryShape) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool hold_open;
    bool ready;
  };
  // 100 KiB of padding puts an otherwise good answer over the size that the check accepts.
  const std::string huge(100 * 1024, ' ');
  // Where the server holds the connection open and ready is expected, the check must find the end
  // of the answer by itself. In the chunked case two chunks of 6 bytes, the second with an
  // extension, join to the 12-byte body. The trickling case pauses twice for 300 ms: each pause is
  // below the half-second limit but their sum of 600 ms is over it, so the limit covers the whole
  // answer and not each wait.
  const Case cases[] = {
      {"length", {{with_length("HTTP/1.1 200 OK", OK_BODY)}}, true, true},
      {"length, answer in pieces",
       {{"HTTP/1.1 200 OK\r\nContent-Le"}, {"ngth: 12\r\n\r\n{\"ok\"", 30ms}, {": true}", 30ms}},
       true,
       true},
      {"chunked",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"ok\":\r\n6;x=y\r\n true}\r\n0\r\n\r\n"}},
       true,
       true},
      {"until close", {{"HTTP/1.0 200 OK\r\n\r\n" + OK_BODY}}, false, true},
      {"lower-case header names", {{"HTTP/1.1 200 OK\r\ncontent-length: 12\r\n\r\n" + OK_BODY}}, true, true},
      {"ok as a string", {{with_length("HTTP/1.1 200 OK", R"({"ok": "true"})")}}, true, false},
      {"ok false", {{with_length("HTTP/1.1 200 OK", R"({"ok": false})")}}, true, false},
      {"error status", {{with_length("HTTP/1.1 503 Service Unavailable", OK_BODY)}}, false, false},
      {"not found", {{with_length("HTTP/1.1 404 Not Found", OK_BODY)}}, false, false},
      {"html", {{with_length("HTTP/1.1 200 OK", "<html>ok</html>")}}, false, false},
      {"body shorter than its length", {{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + OK_BODY}}, false, false},
      {"two different lengths",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 13\r\n\r\n" + OK_BODY}},
       false,
       false},
      {"unknown coding", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + OK_BODY}}, false, false},
      {"bad chunk size", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + OK_BODY}}, false, false},
      {"garbage", {{std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\0\0\r\n\r\n", 17)}}, false, false},
      {"status not a number", {{with_length("HTTP/1.1 2OO OK", OK_BODY)}}, false, false},
      {"not HTTP", {{with_length("SSH-2.0-OpenSSH", OK_BODY)}}, false, false},
      {"header without colon", {{"HTTP/1.1 200 OK\r\nbroken\r\n\r\n" + OK_BODY}}, false, false},
      {"headers never end", {{"HTTP/1.1 200 OK\r\nX: y\r\n"}}, false, false},
      {"closed without a word", {}, false, false},
      {"too large", {{"HTTP/1.1 200 OK\r\n\r\n{\"ok\": true, \"pad\": \"" + huge + "\"}"}}, false, false},
      {"silent", {}, true, false},
      {"headers, then silence", {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"ok\""}}, true, false},
      {"trickling past the time limit",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 12\r\n", 300ms}, {"\r\n" + OK_BODY, 300ms}},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for every case, since one serves only a single connection.
    RawServer server(c.pieces, c.hold_open);
    const auto start = Clock::now();
    EXPECT_EQ(server_is_ready(server.port()), c.ready);
    // Within the half-second limit, with room for a busy machine.
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

TEST(HealthCheck, AsksForHealthOnItsOwnAddressAndClosesTheConnection) {
  // The server keeps the connection open, so loopback_get has to return on the strength of the
  // length alone.
  RawServer server({{with_length("HTTP/1.1 200 OK", OK_BODY)}}, true);
  const auto answer = loopback_get(server.port(), "/health", 500ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, OK_BODY);
  const std::string& request = server.request();
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // request line as a prefix.
  EXPECT_EQ(request.rfind("GET /health HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos);
}

// No server is needed, as these can never be a port. 65536 is one past the highest and would turn
// into 0 if it were cut to 16 bits.
TEST(HealthCheck, PortsOutOfRangeAreNotReady) {
  for (int port : {0, -1, 65536}) EXPECT_FALSE(server_is_ready(port)) << port;
}

// The flag says whether the peer has closed the connection, and it decides what missing bytes
// mean. With 5 of 12 body bytes present, the answer is incomplete while more can come and invalid
// once nothing can.
TEST(HttpAnswerParser, WaitsForWhatIsMissing) {
  HttpAnswer answer;
  EXPECT_EQ(parse_http_answer("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n", false, answer), AnswerState::incomplete);
  EXPECT_EQ(parse_http_answer("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"ok\"", false, answer),
            AnswerState::incomplete);
  EXPECT_EQ(parse_http_answer("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"ok\"", true, answer),
            AnswerState::invalid);
  // Without a length only the close marks the end of the body, so even a body that looks whole has
  // to wait.
  EXPECT_EQ(parse_http_answer("HTTP/1.1 200 OK\r\n\r\n{}", false, answer), AnswerState::incomplete);
  ASSERT_EQ(parse_http_answer("HTTP/1.1 200 OK\r\n\r\n{}", true, answer), AnswerState::complete);
  EXPECT_EQ(answer.body, "{}");
  // A 204 has no body, so it is complete without a length or a close. The same answer object held
  // "{}" from the step before, so the parser must also clear the old body.
  ASSERT_EQ(parse_http_answer("HTTP/1.1 204 No Content\r\n\r\n", false, answer), AnswerState::complete);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
}

// The check needs no HTTP client library, so the launcher loads none of one's
// TLS and name-service stack at start.
TEST(LauncherProgram, LinksNoHttpClientLibrary) {
  if (!std::filesystem::exists("/usr/bin/ldd")) GTEST_SKIP() << "ldd is not installed";
  test::Process::Options options;
  options.args = {(test::build_bin_dir() / "Brindlewick").string()};
  // Lists the shared libraries the built program would load, including those its libraries pull
  // in.
  const auto result = test::run_process("/usr/bin/ldd", options);
  ASSERT_EQ(result.status, 0) << result.err;
  // Shows that ldd really printed a list; with empty output the checks for absent names below
  // would pass without testing anything.
  EXPECT_NE(result.out.find("libc.so"), std::string::npos) << result.out;
  for (const char* library : {"libcurl", "libssl", "libgssapi", "libnghttp2"}) {
    EXPECT_EQ(result.out.find(library), std::string::npos) << library << " in\n" << result.out;
  }
}

}  // namespace
}  // namespace bw::launcher
