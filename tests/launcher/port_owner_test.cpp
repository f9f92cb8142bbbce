/*
 * Checks how the owner of a listening port is found. The first test feeds made-up socket tables to
 * the parser, so it can use any uid and state. The second opens a real listener and asks the whole
 * function about it, which covers just the case where the owner is the current user.
 */
#include "launcher/port_owner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/process.h"

namespace bw::launcher {
namespace {

const std::string header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Builds one line in the layout of /proc/net/tcp. The local address, the state and the uid vary;
// the other columns are filler that keeps the uid at its proper position.
std::string row(const std::string& local, const std::string& state, unsigned uid) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 2269774 1 0000000000000000 100 0 0 10 0\n";
}

// 127.0.0.1 as the kernel prints it on this machine.
std::string loopback_hex() {
  // The address is stored in network byte order but printed as a native integer, so a
  // little-endian machine gives 0100007F and a big-endian one 7F000001. A fixed string would fail
  // on one of them.
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  char text[9];
  snprintf(text, sizeof text, "%08X", a.s_addr);
  return text;
}

TEST(PortOwner, ListenerUidIsReadForTheLoopbackOrAnyAddressOnly) {
  const std::string lo = loopback_hex();
  struct Case {
    std::string table;
    std::optional<unsigned> expected;
  };
  // Ports are in hex: A873 is 43123 and A874 is 43124. State 0A is a listener and 01 an
  // established connection. The foreign address 0A00000A reads the same in either byte order, so
  // it needs no conversion. A malformed line is skipped and does not end the search.
  const Case cases[] = {
      {header + row(lo + ":A873", "0A", 1001), 1001u},                         // 43123 on 127.0.0.1
      {header + row("00000000:A873", "0A", 1002), 1002u},                      // on every address
      {header + row(lo + ":A874", "0A", 1001), std::nullopt},                  // another port
      {header + row(lo + ":A873", "01", 1001), std::nullopt},                  // a connection, not a listener
      {header + row("0A00000A:A873", "0A", 1001), std::nullopt},               // another address
      {header + row(lo + ":A873", "01", 7) + row(lo + ":A873", "0A", 8), 8u},  // the listener among others
      {header + "garbage line\n" + row(lo + ":A873", "0A", 9), 9u},
      {header, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(listener_uid_in(c.table, 43123), c.expected) << c.table;
}

TEST(PortOwner, OwnListenerIsNotAnotherUsers) {
  const int port = test::free_port();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A bound socket is not yet in the listening state, so without this call the check below would
  // not meet a listener at all.
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_FALSE(port_listener_is_other_user(port));
  ::close(fd);
  EXPECT_FALSE(port_listener_is_other_user(port)) << "nobody listens: nothing is assumed";
}

}  // namespace
}  // namespace bw::launcher
