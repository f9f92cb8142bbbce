// Location resolution and hard filters on the real data: index build, load
// and memory, 10,000 distinct location strings cold and warm, the word index
// against a scan of every name, and the hard filters per job.
//   filters_bench [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "filters/city_index.h"
#include "filters/filters.h"
#include "filters/locations.h"
#include "foundation/paths.h"

namespace {

using namespace bw;

// Times location resolution, index building and the hard filters on real GeoNames places. A seeded
// generator turns those places into 10,000 distinct location texts, built on first use and shared
// by the resolving and filter benchmarks. The memos behind location resolution are shared state
// between benchmarks: cold passes empty them with the timer paused, warm ones fill them first.
// main touches the country indexes and the city index before the benchmark library starts, so
// their one-time cost is printed apart from the benchmark results.
const std::vector<GeoPlace>& geonames_places() {
  static const std::vector<GeoPlace> places = read_geonames_places(BW_GEONAMES_PBF);
  return places;
}

// Maps each two-letter code to the country's common name, falling back to its formal name and then
// to empty text. Every entry must have alpha_2; a file without the "3166-1" list gives an empty
// map, while unreadable JSON throws.
std::unordered_map<std::string, std::string> country_names() {
  std::ifstream in(paths().APP_CONFIG_DIR / "iso_3166-1.json");
  auto document = nlohmann::json::parse(in);
  std::unordered_map<std::string, std::string> names;
  for (const auto& country : document["3166-1"]) {
    names[country["alpha_2"].get<std::string>()] = country.value("common_name", country.value("name", ""));
  }
  return names;
}

// Location texts as job boards write them, drawn mostly from large places.
std::vector<std::string> realistic_locations(std::size_t count) {
  std::vector<const GeoPlace*> places;
  // Sorting pointers leaves the shared place list untouched, and they stay valid because that list
  // is static.
  for (const GeoPlace& place : geonames_places()) places.push_back(&place);
  // The stable sort keeps places of equal population in file order, so the seeded draws below pick
  // the same places on every run over the same data.
  std::stable_sort(places.begin(), places.end(),
                   [](const GeoPlace* a, const GeoPlace* b) { return a->population > b->population; });
  std::vector<const GeoPlace*> us;
  for (const GeoPlace* place : places) {
    // This subset inherits the population order, which pick depends on.
    if (place->country_code == "US") us.push_back(place);
  }
  auto countries = country_names();
  std::mt19937 random(20240601);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto pick = [&](const std::vector<const GeoPlace*>& from) {
    // Squaring the draw favours the front of the list, where the largest places are: with 30,000
    // candidates, u = 0.5 gives index 7,500, so half the draws land in the top quarter. The list
    // must not be empty, as an element is read in any case.
    double u = unit(random);
    return from[static_cast<std::size_t>(u * u * static_cast<double>(std::min<std::size_t>(from.size(), 30000)))];
  };
  auto country = [&](const GeoPlace* place) { return countries[place->country_code]; };
  auto us_city = [&] {
    const GeoPlace* place = pick(us);
    return place->name + ", " + place->admin1_code;
  };
  std::set<std::string> seen;
  std::vector<std::string> texts;
  while (texts.size() < count) {
    const GeoPlace* place = pick(places);
    std::string text;
    // Shares of the draws: 30% one US city, 20% city with country, and 10% for each of the other
    // five shapes. The finished list drifts from this, because shapes with few variants, such as
    // remote plus country, repeat more and lose more draws to the duplicate check.
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
        text = us_city();
        break;
      case 3:
      case 4:
        text = place->name + ", " + country(place);
        break;
      case 5:
        text = place->name;
        break;
      case 6:
        text = (random() % 2 ? place->name + " - Remote" : "Hybrid - " + place->name);
        break;
      case 7:
        text = (random() % 2 ? "Remote - " : "Remote, ") + country(place);
        break;
      case 8:
        text = us_city() + "; " + us_city() + (random() % 2 ? "; Remote" : "");
        break;
      default:
        switch (random() % 3) {
          case 0:
            text = "Greater " + place->name + " Area";
            break;
          case 1:
            text = place->name + " Metropolitan Area, " + country(place);
            break;
          default:
            text = place->name + " or " + pick(places)->name;
            break;
        }
    }
    // A repeated text is dropped and drawn again, so the loop ends only once count distinct texts
    // exist; count has to stay well below what the places can yield.
    if (seen.insert(text).second) texts.push_back(text);
  }
  return texts;
}

const std::vector<std::string>& locations_10k() {
  static const std::vector<std::string> texts = realistic_locations(10000);
  return texts;
}

// Returns the number from the first status line starting with field, or -1 if there is none. The
// field must include its colon: the extra character skipped is the tab after it, and stol stops at
// the unit.
long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto places = read_geonames_places(BW_GEONAMES_PBF);
    // Reading the places file is inside the timed loop too, so the result covers the whole path
    // from file to finished image.
    std::string image = build_city_coordinate_index(places);
    benchmark::DoNotOptimize(image.data());
    state.counters["image_MB"] = static_cast<double>(image.size()) / 1e6;
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto index = CityCoordinateIndex::load(paths().CITY_COORDINATE_INDEX_FILE);
    // An empty index is reported as an error, so that loading nothing does not pass for a fast
    // load.
    if (index->empty()) state.SkipWithError("index not built");
    benchmark::DoNotOptimize(index.get());
  }
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

void BM_BuildGeographicIndexes(benchmark::State& state) {
  for (auto _ : state) {
    auto indexes = _build_geographic_indexes(paths().APP_CONFIG_DIR / "iso_3166-1.json",
                                             paths().APP_CONFIG_DIR / "iso_3166-2.json");
    benchmark::DoNotOptimize(indexes.country_code_by_alias.size());
  }
}
BENCHMARK(BM_BuildGeographicIndexes)->Unit(benchmark::kMillisecond);

void resolve_all(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) benchmark::DoNotOptimize(_resolve_location(text).size());
}

// Memos emptied before every pass; the index is already loaded.
void BM_Resolve10kCold(benchmark::State& state) {
  // The scan mode is a global switch. It is set back after the loop, or every later benchmark
  // would go on scanning.
  use_full_scan_for_city_lookups(state.range(0) == 1);
  const auto& texts = locations_10k();
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the memos is kept out of the measured time.
    clear_location_memos();
    state.ResumeTiming();
    resolve_all(texts);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
  use_full_scan_for_city_lookups(false);
}
BENCHMARK(BM_Resolve10kCold)->ArgName("full_scan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same 10,000 again without emptying the memos: more distinct texts than
// the memos hold, so this is mostly the cost of resolving with a hot index.
void BM_Resolve10kWarm(benchmark::State& state) {
  const auto& texts = locations_10k();
  // An untimed pass first, so the first measured pass does not start from a cold state.
  resolve_all(texts);
  for (auto _ : state) resolve_all(texts);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_Resolve10kWarm)->Unit(benchmark::kMillisecond);

// A working set that fits the memos (4,000 texts), resolved again and again.
void BM_Resolve4kMemoised(benchmark::State& state) {
  std::vector<std::string> texts(locations_10k().begin(), locations_10k().begin() + 4000);
  // Clearing first leaves the memos to these 4,000 texts alone, and the untimed pass then fills
  // them.
  clear_location_memos();
  resolve_all(texts);
  for (auto _ : state) resolve_all(texts);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_Resolve4kMemoised)->Unit(benchmark::kMillisecond);

// The workplace is spliced into the JSON between two raw strings without escaping, so it must be
// plain text with no quotes or backslashes.
ordered_json bench_profile(const char* workplace) {
  return ordered_json::parse(std::string(R"({
    "candidate_location": {"city": "Austin", "state": "TX", "country": "United States"},
    "target_roles": ["Product Manager", "Data Engineer", "Head of Sales"],
    "hard_constraints": {"allowed_countries": ["United States", "Canada"], "workplace_type": ")") +
                             workplace + R"(", "job_type": "full-time", "minimum_base_salary": 100000,
                             "maximum_travel_percent": 25}})");
}

std::vector<Job> bench_jobs(const char* workplace) {
  static const char* titles[] = {"Senior Product Manager", "Staff Data Engineer", "Head of Sales, EMEA",
                                 "Product Marketing Manager", "Software Engineer"};
  std::vector<Job> jobs;
  const auto& texts = locations_10k();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Job job;
    // Each title goes to 2,000 of the 10,000 jobs. Workplace and job type equal the profile's, and
    // 150,000 lies above its 100,000 minimum, so only title and location differ from job to job.
    job.title = titles[i % 5];
    job.workplace_type = workplace;
    job.job_type = "full-time";
    job.location = texts[i];
    job.salary_max = 150000;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Per job, over 10,000 jobs with distinct locations; arg 1 empties the memos
// before each pass.
void BM_PassesHardFilters(benchmark::State& state, const char* workplace) {
  configure_filter_profile(bench_profile(workplace));
  auto jobs = bench_jobs(workplace);
  bool cold = state.range(0) == 1;
  // An untimed pass over all jobs, so the warm variant starts with whatever the memos still hold.
  for (const Job& job : jobs) benchmark::DoNotOptimize(passes_hard_filters(job).passed);
  std::size_t passed = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      clear_location_memos();
      state.ResumeTiming();
    }
    // Reset on each pass, so the counter shows the jobs passed in one pass and not a sum over the
    // iterations.
    passed = 0;
    for (const Job& job : jobs) passed += passes_hard_filters(job).passed;
  }
  state.counters["passed"] = static_cast<double>(passed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * jobs.size()));
}
// The captured text goes into both the profile and the jobs, so the two agree on workplace.
BENCHMARK_CAPTURE(BM_PassesHardFilters, remote, "remote")
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassesHardFilters, onsite, "onsite")
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own is needed because the first-use figures must be taken before any benchmark
// loads an index. The second memory reading comes before the corpus is generated, so the place
// list read for that is not counted as index memory.
int main(int argc, char** argv) {
  // First use in a fresh process: what a worker pays once.
  long rss_before = rss_kib("VmRSS:");
  auto started = std::chrono::steady_clock::now();
  const auto& geo = bw::_geographic_indexes();
  auto geo_done = std::chrono::steady_clock::now();
  auto index = bw::city_coordinate_index();
  auto index_done = std::chrono::steady_clock::now();
  long rss_after = rss_kib("VmRSS:");
  using ms = std::chrono::duration<double, std::milli>;
  std::printf(
      "first use: country indexes %.1f ms (%zu aliases), city index %.1f ms (%u names), "
      "RSS +%.1f MB (%.1f MB total)\n",
      ms(geo_done - started).count(), geo.country_code_by_alias.size(), ms(index_done - geo_done).count(),
      index->name_count(), (rss_after - rss_before) / 1024.0, rss_after / 1024.0);
  auto corpus_started = std::chrono::steady_clock::now();
  // Generating the corpus here lets its time be printed and leaves it ready for the benchmarks
  // that use it.
  const auto& texts = locations_10k();
  std::printf("corpus: %zu distinct location texts, e.g. \"%s\", \"%s\", \"%s\" (%.0f ms to generate)\n", texts.size(),
              texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
              ms(std::chrono::steady_clock::now() - corpus_started).count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
