#include "foundation/listen_socket.h"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace bw {

void set_listen_socket_options(native_socket sock) {
#if defined(_WIN32)
  // Windows lets any socket with SO_REUSEADDR take a bound port; exclusive use
  // is what the other systems' SO_REUSEADDR gives a listener.
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  // Not SO_REUSEPORT: a second server on the same port must fail to bind.
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

int probe_listen(const char* host, int port) {
  if (port < 0 || port > 65535) return EINVAL;
#if defined(_WIN32)
  SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) return WSAGetLastError();
#else
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno;
#endif
  set_listen_socket_options(static_cast<native_socket>(sock));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
#if defined(_WIN32)
    ::closesocket(sock);
#else
    ::close(sock);
#endif
    return EINVAL;
  }
  int error = 0;
#if defined(_WIN32)
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 1) != 0) {
    error = WSAGetLastError();
  }
  ::closesocket(sock);
#else
  // Listening too: a port bound by another socket with the same option is
  // refused only at listen.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 1) != 0) {
    error = errno;
  }
  ::close(sock);
#endif
  return error;
}

}  // namespace bw
