// The port probe answers what the server's own bind would.
#include "foundation/listen_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "foundation/paths.h"
#include "support/process.h"

namespace bw {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int listener_on(int port, bool reuse) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (reuse) set_listen_socket_options(sock);
  const sockaddr_in address = loopback(port);
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 8) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// Leaves the port with one connection in TIME_WAIT on the listening side, as
// a server that ended while a client held a connection does.
bool leave_time_wait(int port) {
  const int listener = listener_on(port, true);
  if (listener < 0) return false;
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  bool ok = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int accepted = ok ? ::accept(listener, nullptr, nullptr) : -1;
  ok = ok && accepted >= 0;
  if (accepted >= 0) ::close(accepted);  // the server's side closes first
  ::close(listener);
  char byte;
  if (ok) ok = ::recv(client, &byte, 1, 0) == 0;  // its FIN arrived
  ::close(client);
  return ok;
}

TEST(ListenSocket, ProbeAnswersWhatTheServersBindWould) {
  struct Case {
    const char* name;
    bool time_wait;
    std::optional<bool> listener_reuses;  // a live listener, with or without the option
    bool available;
  };
  const Case cases[] = {
      {"free", false, std::nullopt, true},
      {"only TIME_WAIT connections", true, std::nullopt, true},
      {"listener with the server's options", false, true, false},
      {"listener without options", false, false, false},
      {"listener beside TIME_WAIT connections", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = test::free_port();
    if (c.time_wait) {
      ASSERT_TRUE(leave_time_wait(port));
    }
    int holder = -1;
    if (c.listener_reuses) {
      holder = listener_on(port, *c.listener_reuses);
      ASSERT_GE(holder, 0);
    }
    EXPECT_EQ(port_is_available(port), c.available);
    EXPECT_EQ(probe_listen(APP_HOST, port) == 0, c.available);
    // The probe agrees with an actual listener made like the server's.
    const int actual = listener_on(port, true);
    EXPECT_EQ(actual >= 0, c.available);
    if (actual >= 0) ::close(actual);
    if (holder >= 0) ::close(holder);
  }
}

TEST(ListenSocket, ProbeRefusesPortsOutOfRange) {
  EXPECT_FALSE(port_is_available(-1));
  EXPECT_FALSE(port_is_available(65536));
}

}  // namespace
}  // namespace bw
