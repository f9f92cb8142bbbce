/*
 * Fetches one small HTTP answer from a server on this machine within a single deadline.
 * loopback_get opens a non-blocking socket, connects, sends the request and collects bytes,
 * handing everything received so far to parse_http_answer after each read until that reports
 * complete or invalid. The parser keeps no state between calls, so it does not matter how the
 * bytes were split up on arrival. Thin wrappers hide the differences between Winsock and POSIX
 * sockets, and each wait goes through wait_for, which measures against the same deadline.
 */
#include "launcher/health_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace bw::launcher {

namespace {

// Limits a head whose closing blank line has not arrived yet; past 16384 bytes parse_http_answer
// stops waiting for it.
constexpr std::size_t MAX_HEADER_BYTES = 16 * 1024;

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whole-field unsigned number in the given base; nothing for anything else.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars takes no sign, blank or "0x" prefix and reports overflow as an error. The end check
  // refuses trailing characters: "1a" is 26 in base 16 but nothing in base 10.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "HTTP/1.x NNN[ reason]"; the status or nothing.
std::optional<int> parse_status_line(std::string_view line) {
  // Twelve characters is the shortest valid line, "HTTP/1.1 200", so the length test also makes
  // the fixed positions read below valid.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !std::isdigit(static_cast<unsigned char>(line[7])) ||
      line[8] != ' ') {
    return std::nullopt;
  }
  const std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Refuses a longer number such as "2000", whose first three digits would otherwise pass as 200.
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// Chunks from the start of body; complete once the last (empty) chunk has
// been read. Trailers, which nothing here uses, are not waited for.
AnswerState decode_chunks(std::string_view body, std::string& out) {
  // Each call decodes again from the first chunk, so output of an earlier, incomplete attempt has
  // to go. For example "5\r\nhello\r\n0\r\n" appends "hello", then meets size 0 and is complete.
  out.clear();
  for (;;) {
    const auto line_end = body.find("\r\n");
    // A size line is short, so more than 64 bytes without a line end cannot be one; with fewer,
    // the rest may still be on its way.
    if (line_end == std::string_view::npos) return body.size() > 64 ? AnswerState::invalid : AnswerState::incomplete;
    std::string_view size_text = body.substr(0, line_end);
    // Anything after a semicolon is a chunk extension and does not affect the size.
    if (const auto semicolon = size_text.find(';'); semicolon != std::string_view::npos) {
      size_text = size_text.substr(0, semicolon);
    }
    const auto size = parse_size(trim(size_text), 16);
    if (!size) return AnswerState::invalid;
    body.remove_prefix(line_end + 2);
    if (*size == 0) return AnswerState::complete;
    if (body.size() < *size + 2) return AnswerState::incomplete;
    if (body.substr(*size, 2) != "\r\n") return AnswerState::invalid;
    out.append(body.substr(0, *size));
    body.remove_prefix(*size + 2);
  }
}

}  // namespace

// Works on the whole answer received so far. Unless the result is complete, answer may already
// have been partly changed and must not be used.
AnswerState parse_http_answer(std::string_view raw, bool at_end, HttpAnswer& answer) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    return at_end || raw.size() > MAX_HEADER_BYTES ? AnswerState::invalid : AnswerState::incomplete;
  }
  std::string_view head = raw.substr(0, head_end);
  const std::string_view body = raw.substr(head_end + 4);

  // A head with no header fields has no line end, as the blank line was cut off with it; substr
  // then takes all of it and the loop below is skipped.
  auto line_end = head.find("\r\n");
  const auto status = parse_status_line(head.substr(0, line_end));
  if (!status) return AnswerState::invalid;
  head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  std::optional<std::size_t> length;
  bool chunked = false;
  while (!head.empty()) {
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return AnswerState::invalid;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Length")) {
      const auto parsed = parse_size(value, 10);
      // Two different lengths leave the body's end unknown.
      if (!parsed || (length && *length != *parsed)) return AnswerState::invalid;
      length = parsed;
    } else if (iequals(name, "Transfer-Encoding")) {
      const auto comma = value.rfind(',');
      // Only the last coding in the list decides where the body ends: "gzip, chunked" is accepted,
      // while "chunked, gzip" is invalid.
      chunked = iequals(trim(comma == std::string_view::npos ? value : value.substr(comma + 1)), "chunked");
      if (!chunked) return AnswerState::invalid;
    }
  }

  answer.status = *status;
  // These statuses never carry a body, so the answer is complete at the blank line, whatever
  // length the head gives.
  if (*status < 200 || *status == 204 || *status == 304) {
    answer.body.clear();
    return AnswerState::complete;
  }
  // Chunked framing takes precedence over a Content-Length in the same head.
  if (chunked) {
    const AnswerState state = decode_chunks(body, answer.body);
    return state == AnswerState::incomplete && at_end ? AnswerState::invalid : state;
  }
  if (length) {
    // Bytes beyond the stated length are ignored; fewer are an error only once no more can come.
    if (body.size() < *length) return at_end ? AnswerState::invalid : AnswerState::incomplete;
    answer.body.assign(body.substr(0, *length));
    return AnswerState::complete;
  }
  // With neither chunks nor a length, only the closing of the connection marks the end of the
  // body.
  if (!at_end) return AnswerState::incomplete;
  answer.body.assign(body);
  return AnswerState::complete;
}

namespace {

#if defined(_WIN32)
struct Winsock {
  Winsock() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
// The function-local static runs WSAStartup once per process, on the first call.
void start_sockets() { static const Winsock winsock; }
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket s) { ::closesocket(s); }
// Gives a positive number when the socket is ready, 0 on time-out and a negative one on error;
// wait_for relies on this for both platforms.
int poll_one(Socket s, short events, int timeout_ms) {
  WSAPOLLFD entry{s, events, 0};
  return ::WSAPoll(&entry, 1, timeout_ms);
}
bool set_nonblocking(Socket s) {
  u_long yes = 1;
  return ::ioctlsocket(s, FIONBIO, &yes) == 0;
}
bool connect_in_progress() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
bool interrupted() { return false; }
bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
constexpr int SEND_FLAGS = 0;
#else
void start_sockets() {}
using Socket = int;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket s) { ::close(s); }
int poll_one(Socket s, short events, int timeout_ms) {
  pollfd entry{s, events, 0};
  return ::poll(&entry, 1, timeout_ms);
}
bool set_nonblocking(Socket s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool connect_in_progress() { return errno == EINPROGRESS; }
bool interrupted() { return errno == EINTR; }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#if defined(MSG_NOSIGNAL)
// Makes a send to a closed connection fail with an error instead of raising SIGPIPE, which by
// default ends the process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif
#endif

// Owns the socket, so each early return in loopback_get closes it.
class Connection {
 public:
  Connection() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Connection() {
    if (socket_ != NO_SOCKET) close_socket(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Socket get() const { return socket_; }

 private:
  Socket socket_;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, at least 1 while any is left; 0 after it.
int remaining_ms(Clock::time_point deadline) {
  // Rounds up because 0 means expired to wait_for: with 0.3 ms left, 1 ms is still waited.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on s until deadline; false on time-out or error.
bool wait_for(Socket s, short events, Clock::time_point deadline) {
  for (;;) {
    // Taken anew on each pass, so repeated signals cannot stretch the wait beyond the deadline.
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    const int n = poll_one(s, events, left);
    if (n > 0) return true;
    if (n == 0) return false;
    if (!interrupted()) return false;
  }
}

bool connect_before(Socket s, int port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (!connect_in_progress()) return false;
  // A pending connect makes the socket writable when it ends, whether it succeeded or failed;
  // SO_ERROR then tells which.
  if (!wait_for(s, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return false;
  return error == 0;
}

bool send_before(Socket s, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // send may accept only part of the data; the loop drops that part and carries on with the
    // rest.
    const auto sent = ::send(s, data.data(), static_cast<int>(data.size()), SEND_FLAGS);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (interrupted() || would_block())) {
      if (!wait_for(s, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<HttpAnswer> loopback_get(int port, const std::string& path, std::chrono::milliseconds timeout,
                                       std::size_t max_bytes) {
  const auto deadline = Clock::now() + timeout;
  // Needed before the cast to unsigned short in connect_before, which would turn 65616 into port
  // 80.
  if (port <= 0 || port > 65535) return std::nullopt;
  start_sockets();
  Connection connection;
  const Socket s = connection.get();
  // The socket must be non-blocking before connect, or connect itself could outlast the deadline.
  if (s == NO_SOCKET || !set_nonblocking(s) || !connect_before(s, port, deadline)) return std::nullopt;

  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  if (!send_before(s, request, deadline)) return std::nullopt;

  std::string raw;
  std::vector<char> buffer(8192);
  HttpAnswer answer;
  for (;;) {
    if (!wait_for(s, POLLIN, deadline)) return std::nullopt;
    const auto got = ::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got < 0) {
      // Readiness can be reported with nothing to read; going back to wait_for keeps the deadline
      // in force.
      if (interrupted() || would_block()) continue;
      return std::nullopt;  // reset
    }
    const bool at_end = got == 0;
    raw.append(buffer.data(), static_cast<std::size_t>(got));
    // Counts the head and chunk framing as well as the body, and comes before parsing, so even a
    // complete answer over the limit is refused.
    if (raw.size() > max_bytes) return std::nullopt;
    switch (parse_http_answer(raw, at_end, answer)) {
      case AnswerState::complete:
        return answer;
      case AnswerState::invalid:
        return std::nullopt;
      case AnswerState::incomplete:
        if (at_end) return std::nullopt;
        break;
    }
  }
}

}  // namespace bw::launcher
