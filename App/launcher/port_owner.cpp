/*
 * Finds out who owns a listening IPv4 port from the kernel's socket table.
 * port_listener_is_other_user loads the table as text and hands it to listener_uid_in, which only
 * parses, and then compares the uid found with the effective uid of this process. A table that
 * cannot be read or holds no matching line gives false.
 */
#include "launcher/port_owner.h"

#include <fstream>
#include <sstream>

#include "foundation/paths.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <unistd.h>
#endif

namespace bw::launcher {

std::optional<unsigned> listener_uid_in(const std::string& proc_net_tcp, int port) {
#if defined(_WIN32)
  (void)proc_net_tcp;
  (void)port;
  return std::nullopt;
#else
  // The kernel prints the address as the hex of its in-memory 32-bit value.
  in_addr host{};
  inet_pton(AF_INET, APP_HOST, &host);
  constexpr unsigned long LISTEN_STATE = 0x0A;
  std::istringstream lines(proc_net_tcp);
  std::string line;
  std::getline(lines, line);  // column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    try {
      const unsigned long address = std::stoul(local.substr(0, colon), nullptr, 16);
      const unsigned long local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
      if (std::stoul(state, nullptr, 16) != LISTEN_STATE || local_port != static_cast<unsigned long>(port)) continue;
      if (address != host.s_addr && address != 0) continue;
    } catch (const std::exception&) {
      continue;
    }
    return uid;
  }
  return std::nullopt;
#endif
}

bool port_listener_is_other_user(int port) {
#if defined(__linux__)
  std::ifstream in("/proc/net/tcp");
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  const auto uid = listener_uid_in(text.str(), port);
  return uid && *uid != static_cast<unsigned>(::geteuid());
#else
  (void)port;
  return false;
#endif
}

}  // namespace bw::launcher
