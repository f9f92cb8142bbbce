// The fake job-board server as a program, for tests that run real programs:
// serves the fixtures, prints "PORT <n>" and the endpoints.json mapping (one
// line each) and runs until SIGTERM or SIGINT.
#include <csignal>
#include <iostream>

#include "fake_boards.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  bw::test::FakeBoards server;
  server.serve_fixtures();
  std::cout << "PORT " << server.port() << "\n" << server.endpoints().dump() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
