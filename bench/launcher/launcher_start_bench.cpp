// Time from starting Brindlewick to the browser command being run, with no
// server running, in a temporary development-layout tree. Measured once with
// a minimal stand-in server (the launcher's own share) and once with the real
// server, in the same run, so the two can be compared.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child_process.h"
#include "launcher/launcher.h"

// Measures, with real processes, how long the launcher takes to get the browser command run and
// how long the server takes to answer as healthy. A Tree is a temporary copy of the app with
// chosen launcher and server binaries and a browser script that writes down when it ran.
// start_once spawns the launcher, waits for it and subtracts its own start time from that record,
// and run hands the result to the benchmark as manual time. One tree is kept across repetitions,
// and a warm start depends on the server left running by the start before it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A file that does not exist reads as empty text, which start_once takes to mean that the browser
// has not run yet.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Tries up to 200 random ports by binding each on loopback. The socket is closed again before
// returning, so the port is free for the server to bind but is not reserved for it.
int free_port() {
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> dist(20000, 40000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = dist(rng);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (ok) return port;
  }
  throw std::runtime_error("no free port");
}

// Owns one temporary directory and the servers started from it; destroying the tree stops those
// servers first and then deletes the directory.
class Tree {
 public:
  explicit Tree(const fs::path& server_binary, const fs::path& launcher_binary = fs::path(BW_BIN_DIR) / "Brindlewick") {
    static int trees = 0;
    // The process id and the counter keep trees of parallel runs, and trees within one run, apart.
    // Leftovers of an earlier process with the same id are removed before the copy.
    root_ = fs::temp_directory_path() / ("bw-launcher-bench-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(++trees) + "-" + server_binary.filename().string());
    fs::remove_all(root_);
    fs::create_directories(bin());
    fs::copy_file(launcher_binary, bin() / "Brindlewick");
    fs::copy_file(server_binary, server());
    fs::copy(BW_SOURCE_APP_DIR, root_ / "App", fs::copy_options::recursive);
    std::error_code ec;
    // The error code makes a missing file acceptable here.
    fs::remove(root_ / "App" / "config" / "endpoints.json", ec);
    // Records when it runs, in nanoseconds since the epoch.
    write_text(root_ / "browser.sh", "#!/bin/sh\ndate +%s%N >> '" + record().string() + "'\n");
    fs::permissions(root_ / "browser.sh", fs::perms::owner_all);
  }
  ~Tree() {
    stop_servers();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path bin() const { return root_ / "build" / "bin"; }
  fs::path server() const { return bin() / "BrindlewickServer"; }
  fs::path record() const { return root_ / "browser.txt"; }

  // One start: nanoseconds until the browser command ran, and until the
  // launcher exited. A cold start first stops the tree's server and saves a
  // fresh free port; a warm one finds the server of the previous start.
  std::pair<double, double> start_once(bool cold) {
    // A warm start leaves profile.json alone and so keeps the port saved by the last cold start,
    // which therefore has to come first.
    if (cold) {
      stop_servers();
      write_text(root_ / "Data" / "config" / "profile.json", "{\"app_port\": " + std::to_string(free_port()) + "}\n");
    }
    std::error_code ec;
    // The script appends and the wait below accepts any text, so an old record would end the wait
    // at once with the previous start's time.
    fs::remove(record(), ec);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      for (const char* drop :
           {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CURRENT_DESKTOP=", "DESKTOP_SESSION=", "BROWSER="}) {
        // Leaves both the inner loop and this entry. The equals sign is part of the prefix, so
        // DISPLAY=:0 is dropped while a longer name that merely begins with DISPLAY is kept.
        // Dropping the old BROWSER avoids two entries for it once the script's own is added.
        if (entry.rfind(drop, 0) == 0) goto skip;
      }
      env_text.push_back(entry);
    skip:;
    }
    env_text.push_back("BROWSER=" + (root_ / "browser.sh").string());
    std::vector<char*> envp;
    // These pointers refer into env_text, which must not change from here until the spawn. The
    // null pointer ends the array, as posix_spawn requires.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (bin() / "Brindlewick").string();
    char* argv[] = {program.data(), nullptr};

    // The wall clock is needed because this time is compared with one written by date in another
    // process; a steady clock shares no epoch with it.
    const auto started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start the launcher");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto exited = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("launcher failed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    // The launcher may exit before the script has written its line, hence the wait of up to ten
    // seconds. The polling interval does not blur the result, as the script records its own time.
    while ((text = read_text(record())).empty()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("browser never ran");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Only the first line is read if the script ran more than once. Nanoseconds since the epoch
    // are around 1.7e18, where neighbouring doubles lie 256 apart, so the rounding is far below
    // the milliseconds reported.
    const double browser_ns =
        std::stod(text) -
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count());
    const double exit_ns =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(exited - started).count());
    return {browser_ns, exit_ns};
  }

  // The server's own start: spawn to the first healthy answer, polled every
  // millisecond.
  double server_ready_once() {
    stop_servers();
    const int port = free_port();
    // The clock starts after the port is chosen and stops before the server is terminated, so
    // neither the search nor the shutdown counts.
    const auto started = std::chrono::steady_clock::now();
    bw::launcher::ChildProcess child({server(), {"--port", std::to_string(port)}, bin()},
                                     bw::launcher::StreamMode::detached);
    while (!bw::launcher::server_is_ready(port)) {
      // Without this check, a server that died early would leave the loop waiting for an answer
      // that cannot come.
      if (child.poll()) throw std::runtime_error("server ended");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto ready = std::chrono::steady_clock::now();
    child.terminate();
    child.wait(std::chrono::seconds(5));
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(ready - started).count());
  }

  // Ends the processes whose executable is this tree's own server copy, leaving other servers on
  // the machine alone. The first round asks with SIGTERM; the second looks again and uses SIGKILL
  // on what is left. Each round waits up to 250 times 20 ms, or 5 seconds, and returns early once
  // all are gone.
  void stop_servers() {
    for (int round = 0; round < 2; ++round) {
      std::vector<pid_t> pids;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        // Processes that have ended or may not be inspected give a link error and are passed over.
        if (fs::read_symlink(entry.path() / "exe", link_ec) == server() && !link_ec) pids.push_back(std::stoi(name));
      }
      if (pids.empty()) return;
      for (pid_t pid : pids) ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
      for (int i = 0; i < 250; ++i) {
        bool any = false;
        // Signal 0 delivers nothing and only tells whether the process still exists.
        for (pid_t pid : pids) any = any || ::kill(pid, 0) == 0;
        if (!any) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

 private:
  fs::path root_;
};

void run(benchmark::State& state, const fs::path& server_binary, bool cold,
         const fs::path& launcher_binary = fs::path(BW_BIN_DIR) / "Brindlewick") {
  for (const auto& binary : {server_binary, launcher_binary}) {
    if (!fs::exists(binary)) {
      state.SkipWithError(("not built: " + binary.string()).c_str());
      return;
    }
  }
  // Each repetition calls run again, so the static tree saves copying the app every time. It is
  // rebuilt only when the pair of binaries changes.
  static std::unique_ptr<Tree> tree;
  static std::pair<fs::path, fs::path> tree_binaries;
  if (!tree || tree_binaries != std::pair(server_binary, launcher_binary)) {
    // The old tree goes first, so its server is stopped before the next tree is set up.
    tree.reset();
    tree = std::make_unique<Tree>(server_binary, launcher_binary);
    tree_binaries = {server_binary, launcher_binary};
  }
  if (!cold) tree->start_once(true);  // a server for the warm starts to find
  double exit_total = 0;
  for (auto _ : state) {
    const auto [browser_ns, exit_ns] = tree->start_once(cold);
    // The benchmark expects seconds: 250,000,000 ns becomes 0.25.
    state.SetIterationTime(browser_ns / 1e9);
    exit_total += exit_ns;
  }
  state.counters["launcher_exit_ms"] = exit_total / 1e6 / static_cast<double>(state.iterations());
}

void BM_ServerOwnStart_RealServer(benchmark::State& state) {
  const fs::path binary = fs::path(BW_BIN_DIR) / "BrindlewickServer";
  if (!fs::exists(binary)) {
    state.SkipWithError("not built");
    return;
  }
  // Built afresh for each repetition, outside the measured time.
  Tree tree(binary);
  for (auto _ : state) state.SetIterationTime(tree.server_ready_once() / 1e9);
}

void BM_ColdStartToBrowser_StandIn(benchmark::State& state) {
  run(state, fs::path(BW_BIN_DIR) / "bw_launcher_standin_server", true);
}
void BM_ColdStartToBrowser_RealServer(benchmark::State& state) {
  run(state, fs::path(BW_BIN_DIR) / "BrindlewickServer", true);
}
void BM_ReuseToBrowser_RealServer(benchmark::State& state) {
  run(state, fs::path(BW_BIN_DIR) / "BrindlewickServer", false);
}

// With BW_BASELINE_BIN set to another build's bin folder, its launcher and
// server are measured in the same run (and the stand-in case runs its
// launcher with this build's stand-in server).
fs::path baseline_bin() {
  // An unset or empty variable both give an empty path, which keeps the baseline cases from being
  // registered.
  const char* dir = std::getenv("BW_BASELINE_BIN");
  return dir ? fs::path(dir) : fs::path();
}
void BM_ColdStartToBrowser_StandIn_Baseline(benchmark::State& state) {
  run(state, fs::path(BW_BIN_DIR) / "bw_launcher_standin_server", true, baseline_bin() / "Brindlewick");
}
void BM_ColdStartToBrowser_RealServer_Baseline(benchmark::State& state) {
  run(state, baseline_bin() / "BrindlewickServer", true, baseline_bin() / "Brindlewick");
}
void BM_ReuseToBrowser_RealServer_Baseline(benchmark::State& state) {
  run(state, baseline_bin() / "BrindlewickServer", false, baseline_bin() / "Brindlewick");
}

// One iteration in each of 20 repetitions makes every start a sample of its own, so the reported
// mean, median and deviation describe single starts. Manual time is needed because the measured
// span is computed from the recorded times.
BENCHMARK(BM_ServerOwnStart_RealServer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdStartToBrowser_StandIn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdStartToBrowser_RealServer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReuseToBrowser_RealServer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

// Runs during static initialisation, so the baseline cases are already registered when main looks
// for benchmarks; the value itself only reports whether that happened.
const bool BASELINE_REGISTERED = [] {
  if (baseline_bin().empty()) return false;
  for (auto* bench :
       {benchmark::RegisterBenchmark("BM_ColdStartToBrowser_StandIn_Baseline", BM_ColdStartToBrowser_StandIn_Baseline),
        benchmark::RegisterBenchmark("BM_ColdStartToBrowser_RealServer_Baseline",
                                     BM_ColdStartToBrowser_RealServer_Baseline),
        benchmark::RegisterBenchmark("BM_ReuseToBrowser_RealServer_Baseline", BM_ReuseToBrowser_RealServer_Baseline)}) {
    bench->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
