// The one way a listening socket of the server is prepared, so that a probe
// of a port answers exactly what the server's own bind would.
#pragma once

namespace bw {

#if defined(_WIN32)
using native_socket = unsigned long long;
#else
using native_socket = int;
#endif

// The socket options of every listening socket of the server: the address may
// be reused while only closed connections (TIME_WAIT) hold the port, but never
// shared with another listener.
void set_listen_socket_options(native_socket sock);

// Binds and listens on (host, port) with those options, then closes the
// socket: 0 when the server could listen there, else the system's error code.
int probe_listen(const char* host, int port);

}  // namespace bw
