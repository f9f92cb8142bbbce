// Time from starting BrindlewickServer to its first successful /health, and
// its resident memory when idle. The server runs in a temporary tree (its
// user data never reaches the repo's Data/).
//
// Each repetition is one start, so the median of the repetitions is the median start:
//   build/bin/server_start_bench --benchmark_repetitions=25 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/paths.h"
#include "web/countries.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// <tmp>/build/bin/BrindlewickServer beside a link to the repo's App.
struct Tree {
  fs::path root;
  Tree() {
    std::random_device random;
    root = fs::temp_directory_path() / ("bw-bench-" + std::to_string(random()));
    fs::create_directories(root / "build" / "bin");
    fs::copy_file(bw::executable_dir() / "BrindlewickServer", server());
    fs::create_directory_symlink(BW_SOURCE_APP_DIR, root / "App");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path server() const { return root / "build" / "bin" / "BrindlewickServer"; }
  void clear_data() const {
    std::error_code ec;
    fs::remove_all(root / "Data", ec);
  }
};

Tree& tree() {
  static Tree* t = new Tree();
  return *t;
}

int free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = tree().server().string();
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One GET /health over a fresh connection; true for {"ok": true}.
bool healthy(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  bool ok = false;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    ::send(sock, request.data(), request.size(), 0);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ok = answer.starts_with("HTTP/1.1 200") && answer.find("{\"ok\": true}") != std::string::npos;
  }
  ::close(sock);
  return ok;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Starts a server and polls /health every 0.5 ms; the time is start to answer.
void start_until_healthy(benchmark::State& state, bool fresh_data) {
  if (!fresh_data) {
    const pid_t pid = spawn({"--port", "80"});  // prepares the data folder, then exits
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (fresh_data) tree().clear_data();
    const int port = free_port();
    state.ResumeTiming();
    const pid_t pid = spawn({"--port", std::to_string(port)});
    while (!healthy(port)) std::this_thread::sleep_for(std::chrono::microseconds(500));
    state.PauseTiming();
    stop(pid);
    state.ResumeTiming();
  }
}

void BM_ReadyExistingData(benchmark::State& state) { start_until_healthy(state, false); }
void BM_ReadyFreshData(benchmark::State& state) { start_until_healthy(state, true); }

// The start-up shared by every mode, ended by the bad-port check before any
// bind: the part of "ready" that is not the HTTP server.
void BM_StartUpOnly(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = spawn({"--port", "80"});
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

// A field of /proc/<pid>/<file> in KiB ("VmRSS:" of status, "Private_Dirty:" of smaps_rollup).
long field_kib(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}
long rss_kib(pid_t pid) { return field_kib(pid, "status", "VmRSS:"); }

// Resident memory after start, after serving pages, and after idling.
void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    const int port = free_port();
    const pid_t pid = spawn({"--port", std::to_string(port)});
    while (!healthy(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["rss_ready_MiB"] = static_cast<double>(rss_kib(pid)) / 1024.0;
    for (int i = 0; i < 50; ++i) healthy(port);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["rss_idle_MiB"] = static_cast<double>(rss_kib(pid)) / 1024.0;
    // What the server holds for itself, apart from library pages shared with other programs.
    state.counters["private_idle_MiB"] = static_cast<double>(field_kib(pid, "smaps_rollup", "Private_Dirty:") +
                                                             field_kib(pid, "smaps_rollup", "Private_Clean:")) /
                                         1024.0;
    stop(pid);
  }
}

// The country catalog that start-up builds: read and parse the ISO 3166-1
// file, case-fold every alias, sort the names.
void BM_BuildCountryCatalog(benchmark::State& state) {
  const fs::path file = fs::path(BW_SOURCE_APP_DIR) / "config" / "iso_3166-1.json";
  for (auto _ : state) benchmark::DoNotOptimize(bw::web::CountryCatalog::load(file));
}

BENCHMARK(BM_BuildCountryCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadyExistingData)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadyFreshData)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StartUpOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
