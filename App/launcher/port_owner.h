// Which user listens on a local port: another user's server on the same
// machine answers the health check too, but must never be reused.
#pragma once

#include <optional>
#include <string>

namespace bw::launcher {

// The user id of the socket listening on APP_HOST (or on every address) at
// port, from the text of /proc/net/tcp; nothing when none is listed.
std::optional<unsigned> listener_uid_in(const std::string& proc_net_tcp, int port);

// True only when the port's listener is known to belong to another user.
// Where the system does not tell, nothing is assumed.
bool port_listener_is_other_user(int port);

}  // namespace bw::launcher
