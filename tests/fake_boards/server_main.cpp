// The fake job-board server as a program, for tests that run real programs:
// serves the fixtures, prints "PORT <n>" and the endpoints.json mapping (one
// line each) and runs until SIGTERM or SIGINT.
//
// Options, for tests that watch a scan in progress:
//   --delay-ms <n>      every fixture answer waits n milliseconds
//   --empty-boards <n>  each provider also has the empty boards "empty-1" to "empty-<n>"
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "fake_boards.h"

namespace {

int count_argument(const char* name, const char* value) {
  char* end = nullptr;
  const long number = value ? std::strtol(value, &end, 10) : -1;
  if (!value || *end != '\0' || number < 0 || number > 100000) {
    std::cerr << name << " needs a whole number from 0 to 100000\n";
    std::exit(2);
  }
  return static_cast<int>(number);
}

}  // namespace

int main(int argc, char** argv) {
  int delay_ms = 0;
  int empty_boards = 0;
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--delay-ms") == 0) {
      delay_ms = count_argument(argv[i], value);
      ++i;
    } else if (std::strcmp(argv[i], "--empty-boards") == 0) {
      empty_boards = count_argument(argv[i], value);
      ++i;
    } else {
      std::cerr << "Unknown option " << argv[i] << "\n";
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  bw::test::FakeBoards server;
  server.serve_fixtures(std::chrono::milliseconds(delay_ms), empty_boards);
  std::cout << "PORT " << server.port() << "\n" << server.endpoints().dump() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
