// Loading and changing a large catalog: a cold load parses the file, a cached
// load only compares the file's fingerprint, an update is one locked
// load-change-save with its backup.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "companies/catalog.h"
#include "foundation/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int COMPANIES = 10'000;

// The number is padded to 12 digits, so 5000 ends in 000000005000. The 36 characters and the
// terminator fit the buffer.
std::string id_of(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

// Holds the temporary data root for the life of the process. The roots are overridden before
// save_companies, so the generated catalog is written there. Cleanup passes an error_code because
// a throw from the destructor would end the program.
struct Sandbox {
  fs::path root;
  Sandbox() {
    root = fs::temp_directory_path() / ("bw-bench-companies-" + std::to_string(::getpid()));
    fs::create_directories(root);
    bw::override_roots_for_tests(BW_SOURCE_APP_DIR, root);
    bw::CompanyList list;
    list.reserve(COMPANIES);
    for (int n = 0; n < COMPANIES; ++n) {
      bw::ordered_json c = bw::ordered_json::object();
      c["id"] = id_of(n);
      c["name"] = "Company " + std::to_string(100'000 + n);
      c["excluded"] = false;
      c["website"] = "https://company" + std::to_string(n) + ".example";
      c["industry_category"] = "Software & Technology";
      c["type"] = "Private";
      c["board_type"] = "greenhouse";
      c["board_url"] = "https://job-boards.greenhouse.io/company" + std::to_string(n);
      list.push_back(std::move(c));
    }
    bw::save_companies(list);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call and shared by the benchmarks, so each calls it before its loop to keep
// the setup out of the timing.
Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

void BM_LoadCompaniesCold(benchmark::State& state) {
  sandbox();
  for (auto _ : state) {
    // Clearing is part of the timed work; without it only the first round would parse the file.
    bw::clear_company_cache();
    benchmark::DoNotOptimize(bw::load_companies());
  }
}
BENCHMARK(BM_LoadCompaniesCold)->Unit(benchmark::kMillisecond);

void BM_LoadCompaniesCached(benchmark::State& state) {
  sandbox();
  // Fills the cache, so the first timed round is a cached load too.
  bw::load_companies();
  for (auto _ : state) benchmark::DoNotOptimize(bw::load_companies());
}
BENCHMARK(BM_LoadCompaniesCached)->Unit(benchmark::kMicrosecond);

void BM_UpdateCompany(benchmark::State& state) {
  sandbox();
  bool excluded = false;
  for (auto _ : state) {
    // Flipped each round so that every update changes the stored value; the first one sets it to
    // true.
    excluded = !excluded;
    benchmark::DoNotOptimize(bw::update_company(id_of(COMPANIES / 2), {{"excluded", excluded}}));
  }
}
BENCHMARK(BM_UpdateCompany)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
