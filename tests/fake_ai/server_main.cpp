// The fake AI server as a program, for tests that run real programs: prints
// "PORT <n>" and the endpoints.json mapping (one line each) and runs until
// SIGTERM or SIGINT. Usage is described at the top of fake_ai.h.
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fake_ai.h"

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  bw::test::FakeAi server;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      if (!in) {
        std::cerr << "Cannot read the script " << argv[i] << "\n";
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      try {
        server.apply_script(nlohmann::ordered_json::parse(text.str()));
      } catch (const std::exception& failure) {
        std::cerr << "Bad script: " << failure.what() << "\n";
        return 1;
      }
    } else {
      std::cerr << "Usage: fake_ai_server [--script <file.json>]\n";
      return 1;
    }
  }
  std::cout << "PORT " << server.port() << "\n" << server.endpoints().dump() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
