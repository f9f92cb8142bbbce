// A stand-in for the server in launcher tests: "--port <n>" binds
// 127.0.0.1:<n> and answers GET /health with {"ok": true} until POST
// /shutdown. Exits 2 when the port cannot be bound, or when it equals
// BW_STANDIN_LOSE_PORT (a port lost between the launcher's probe and the bind).
#include <httplib.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int port = 43123;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
  }
  if (const char* lose = std::getenv("BW_STANDIN_LOSE_PORT"); lose && std::atoi(lose) == port) return 2;
  httplib::Server server;
  // Bound like the real server (and so like the launcher's probe): a port
  // held only by closed connections is free, one with a listener is not.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true}", "application/json");
  });
  server.Post("/shutdown", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true}", "application/json");
    server.stop();
  });
  if (!server.bind_to_port("127.0.0.1", port)) return 2;
  server.listen_after_bind();
  return 0;
}
