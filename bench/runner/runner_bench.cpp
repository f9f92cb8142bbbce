// Time from JobSearchRunner::start to the first scanner's first marker, and
// the runner's own CPU per thousand marker lines.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>

#include "fake_boards/fake_boards.h"
#include "runner_support.h"
#include "scan_support/boards.h"
#include "support/process.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Measures a runner two ways: the delay from start until its status shows a scan line, and the CPU
// this process spends per thousand lines of child output. Each benchmark prepares a RunnerSandbox,
// with its sources, its scripts or catalogue and its runner, before handing over to a shared loop,
// because the loops only start runs and watch them. Both loops wait for the runner to go idle
// before starting it again, so one iteration's run is not meant to overlap the next.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Start until current_step first shows a scan line.
void time_to_first_marker(benchmark::State& state, RunnerSandbox& sandbox) {
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    if (!sandbox.runner().start()) state.SkipWithError("start refused");
    for (;;) {
      const auto step = sandbox.runner().get_status()["current_step"];
      // The type is checked first because get<std::string>() throws on a JSON null or any other
      // non-string. The marker is looked for before is_running, so a run that has already ended
      // still counts if its status shows the scan line.
      if (step.is_string() && step.get<std::string>().starts_with("Scanning")) break;
      if (!sandbox.runner().is_running()) {
        state.SkipWithError("run ended without a marker");
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    // Both callers register with UseManualTime, so only this interval is reported and the rest of
    // the run is left out. The 200us poll means a marker can be seen about one sleep late.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    state.PauseTiming();
    sandbox.wait_until_idle(60s);
    state.ResumeTiming();
  }
}

void BM_FirstMarker_RealScanner(benchmark::State& state) {
  FakeBoards server;
  AppTree tree;
  tree.write_endpoints(server.endpoints().dump());
  write_profile(tree.data_dir());
  RunnerSandbox sandbox(tree.app_dir(), tree.data_dir());
  server.install_rewrites();
  const std::string url = serve_board(server, "greenhouse", "benchgh", {Posting{posting_id("greenhouse", 1)}});
  write_catalog(tree.data_dir(), {company_record(company_uuid(1), "Bench Co", "greenhouse", url)});
  sandbox.enable_sources({"greenhouse"});
  RunnerSettings settings;
  settings.worker_program = tree.server();
  sandbox.make_runner(settings);
  time_to_first_marker(state, sandbox);
  // Done while server is still alive, so the rewrites do not outlast the boards they lead to.
  FakeBoards::remove_rewrites();
}
BENCHMARK(BM_FirstMarker_RealScanner)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FirstMarker_StandIn(benchmark::State& state) {
  RunnerSandbox sandbox;
  sandbox.enable_sources({"greenhouse"});
  sandbox.script("ats.greenhouse.scanner", "print __APP_PROGRESS__ greenhouse 1 1\n");
  sandbox.make_runner(RunnerSandbox::stand_in_settings());
  time_to_first_marker(state, sandbox);
}
BENCHMARK(BM_FirstMarker_StandIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The runner's process CPU for a run whose one child prints the lines; the
// child's own CPU is not in it.
void cpu_per_thousand(benchmark::State& state, const std::string& line) {
  constexpr int LINES = 200'000;
  RunnerSandbox sandbox;
  sandbox.enable_sources({"greenhouse"});
  sandbox.script("ats.greenhouse.scanner", "printn " + std::to_string(LINES) + " " + line + "\n");
  sandbox.make_runner(RunnerSandbox::stand_in_settings());
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    sandbox.runner().start();
    sandbox.wait_until_idle(120s);
    cpu += process_cpu_seconds() - before;
  }
  // For example, 2 s of CPU over 5 iterations is 400 ms a run; 200,000 lines are 200 thousands,
  // which gives 2 ms per 1000 lines.
  state.counters["cpu_ms_per_1000_lines"] = cpu * 1000.0 / static_cast<double>(state.iterations()) / (LINES / 1000.0);
}

void BM_RunnerCpu_ProgressMarkers(benchmark::State& state) {
  cpu_per_thousand(state, "__APP_PROGRESS__ greenhouse 1234 5678");
}
BENCHMARK(BM_RunnerCpu_ProgressMarkers)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RunnerCpu_DiscardedLines(benchmark::State& state) {
  cpu_per_thousand(state, "WARNING something the runner throws away, about as long");
}
BENCHMARK(BM_RunnerCpu_DiscardedLines)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace bw::test

BENCHMARK_MAIN();
