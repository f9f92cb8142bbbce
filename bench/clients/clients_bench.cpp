// What the one persistent connection per provider buys, and what a whole
// Lever board costs the client, against the fake job-board server on
// loopback.
#include <benchmark/benchmark.h>

#include "ats/common/client.h"
#include "ats/lever/client.h"
#include "fake_boards.h"
#include "foundation/http.h"

namespace {

using bw::test::FakeBoards;

FakeBoards& server() {
  static FakeBoards instance;
  return instance;
}

void setup_boards() {
  static bool done = false;
  if (done) return;
  server().serve_lever_board("page", 100);
  server().serve_lever_board("board300", 300);
  server().install_rewrites();
  done = true;
}

// One 100-posting page, the same client every time (connection reused).
void BM_PersistentClient(benchmark::State& state) {
  setup_boards();
  bw::http::HttpClient client;
  const std::string url = server().base_url() + FakeBoards::lever_postings("page") + "?mode=json";
  for (auto _ : state) benchmark::DoNotOptimize(client.get(url).body.size());
}
BENCHMARK(BM_PersistentClient)->Unit(benchmark::kMicrosecond);

// The same page through a new client, and so a new connection, per request.
void BM_FreshClientPerRequest(benchmark::State& state) {
  setup_boards();
  const std::string url = server().base_url() + FakeBoards::lever_postings("page") + "?mode=json";
  for (auto _ : state) {
    bw::http::HttpClient client;
    benchmark::DoNotOptimize(client.get(url).body.size());
  }
}
BENCHMARK(BM_FreshClientPerRequest)->Unit(benchmark::kMicrosecond);

// A 300-posting Lever board: three pages, decoded and joined.
void BM_LeverBoard300(benchmark::State& state) {
  setup_boards();
  for (auto _ : state) benchmark::DoNotOptimize(bw::ats::lever::get_jobs("https://jobs.lever.co/board300").size());
}
BENCHMARK(BM_LeverBoard300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
