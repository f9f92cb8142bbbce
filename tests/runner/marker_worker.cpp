// A stand-in worker for the runner's process tests. Started as
// "<program> --run-module <name>" in the runner's working directory, it plays
// the script scripts/<name> found there, one command per line:
//   print <text>        a line on standard output
//   eprint <text>       a line on standard error
//   printn <n> <text>   the line n times
//   sleep <ms>
//   wait_stop           until the stop-request file exists
//   wait_file <path>    until the file exists
//   touch <path>        creates the file
//   hang                never ends by itself
//   record              writes its arguments, folder and environment to records/<name>
//   exit <code>
//   signal <n>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

void wait_until_exists(const fs::path& file) {
  while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "<unset>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--run-module") return 64;
  const std::string module = argv[2];
  std::ifstream script(fs::path("scripts") / module);
  if (!script) return 65;
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (command == "print") {
      std::cout << rest << std::endl;
    } else if (command == "eprint") {
      std::cerr << rest << std::endl;
    } else if (command == "printn") {
      std::istringstream parts(rest);
      long n = 0;
      parts >> n;
      std::string text;
      std::getline(parts >> std::ws, text);
      for (long i = 0; i < n; ++i) std::cout << text << '\n';
      std::cout.flush();
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    } else if (command == "wait_stop") {
      wait_until_exists(env("APP_SCAN_STOP_FILE"));
    } else if (command == "wait_file") {
      wait_until_exists(rest);
    } else if (command == "touch") {
      std::ofstream(rest).put('\n');
    } else if (command == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (command == "record") {
      fs::create_directories("records");
      std::ofstream out(fs::path("records") / module);
      for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
      out << "cwd " << fs::current_path().string() << "\n";
      for (const char* name : {"APP_SCAN_STOP_FILE", "APP_RUN_AI_PROVIDER", "APP_RUN_AI_CONFIGURED", "PATH"}) {
        out << "env " << name << "=" << env(name) << "\n";
      }
    } else if (command == "exit") {
      return std::stoi(rest);
    } else if (command == "signal") {
      std::signal(std::stoi(rest), SIG_DFL);
      std::raise(std::stoi(rest));
    }
  }
  return 0;
}
