// A 10,000-row CSV file imported into a catalog of 10,000 companies: half the
// rows correct known companies, half add new ones; and the same file again
// when every row is already in the catalog (nothing to write). The catalog
// file is put back before every timed import; the backups counter shows how
// many saves an import made (each save is preceded by one backup).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "companies/catalog.h"
#include "companies/csv_import.h"
#include "foundation/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int COMPANIES = 10'000;
constexpr int ROWS = 10'000;

std::string id_of(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

// The catalog and the CSV rows both take names and board addresses from these helpers, so a row
// for a known number carries the same name and board as its stored company.
std::string name_of(int n) { return "Company " + std::to_string(100'000 + n); }
std::string board_of(int n) { return "https://job-boards.greenhouse.io/company" + std::to_string(n); }

struct Sandbox {
  fs::path root;
  std::string catalog_text;
  std::string mixed_csv;      // 5,000 updates, 5,000 additions
  std::string unchanged_csv;  // 10,000 rows equal to the stored companies

  Sandbox() {
    root = fs::temp_directory_path() / ("bw-bench-csv-" + std::to_string(::getpid()));
    fs::create_directories(root);
    bw::override_roots_for_tests(BW_SOURCE_APP_DIR, root);
    bw::CompanyList list;
    list.reserve(COMPANIES);
    for (int n = 0; n < COMPANIES; ++n) {
      bw::ordered_json c = bw::ordered_json::object();
      c["id"] = id_of(n);
      c["name"] = name_of(n);
      c["excluded"] = false;
      c["website"] = "https://company" + std::to_string(n) + ".example";
      c["industry_category"] = "Software & Technology";
      c["type"] = "Private";
      c["board_type"] = "greenhouse";
      c["board_url"] = board_of(n);
      list.push_back(std::move(c));
    }
    bw::save_companies(list);
    // Read back from the saved file, so reset can restore exactly the bytes save_companies wrote.
    catalog_text = read(bw::paths().COMPANIES_FILE);

    // The rows below must keep this column order, seven fields each.
    const std::string header = "name,website,industry_category,type,board_type,board_url,excluded\r\n";
    mixed_csv = header;
    unchanged_csv = header;
    for (int n = 0; n < ROWS; ++n) {
      // Row 2 keeps id 2, a stored company; row 3 becomes 10003, past the last stored number 9999.
      // Ten thousand rows therefore split into 5,000 of each kind.
      const int id = n % 2 == 0 ? n : COMPANIES + n;  // even rows known, odd rows new
      // For a known company the website, category and type differ from the stored ones, which
      // makes the row an update. The excluded field is left empty.
      mixed_csv += "\"" + name_of(id) + "\",https://new" + std::to_string(id) + ".example,fintech,Public,greenhouse," +
                   board_of(id) + ",\r\n";
      // Repeats the values saved above, with "no" standing for the stored false, so an import
      // finds nothing to change.
      unchanged_csv += "\"" + name_of(n) + "\",https://company" + std::to_string(n) +
                       ".example,Software & Technology,Private,greenhouse," + board_of(n) + ",no\r\n";
    }
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static std::string read(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string data;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) data.append(buffer, n);
    std::fclose(f);
    return data;
  }
  // Puts back the state every import starts from. The backups go first, so that backups() counts
  // only those of the next import. The cache is cleared after the file is rewritten, so companies
  // held from the previous import are not taken for the restored ones.
  void reset() {
    std::error_code ec;
    fs::remove_all(bw::paths().COMPANY_BACKUP_DIR, ec);
    std::FILE* f = std::fopen(bw::paths().COMPANIES_FILE.c_str(), "wb");
    std::fwrite(catalog_text.data(), 1, catalog_text.size(), f);
    std::fclose(f);
    bw::clear_company_cache();
  }
  static std::size_t backups() {
    std::error_code ec;
    // A missing directory counts as zero, since reset removes it and an import that saves nothing
    // makes no backup.
    if (!fs::exists(bw::paths().COMPANY_BACKUP_DIR, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(bw::paths().COMPANY_BACKUP_DIR), {}));
  }
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

// The row counters come from the last import, which is enough because each starts from the same
// catalog. Backups are summed over all imports and divided by their number: five imports with one
// backup each give 1.
void run_import(benchmark::State& state, const std::string& csv) {
  Sandbox& box = sandbox();
  std::size_t backups = 0;
  bw::CsvImportResult result;
  for (auto _ : state) {
    state.PauseTiming();
    box.reset();
    state.ResumeTiming();
    result = bw::import_companies_csv(csv);
    state.PauseTiming();
    // Has to be counted before the next round's reset deletes the directory, and with the timer
    // paused.
    backups += Sandbox::backups();
    state.ResumeTiming();
  }
  state.counters["added"] = static_cast<double>(result.added);
  state.counters["updated"] = static_cast<double>(result.updated);
  state.counters["unchanged"] = static_cast<double>(result.unchanged);
  state.counters["refused"] = static_cast<double>(result.errors.size());
  state.counters["saves_per_import"] = static_cast<double>(backups) / static_cast<double>(state.iterations());
}

// The argument is evaluated before run_import starts, so building the sandbox on first use is not
// timed.
void BM_ImportMixedRows(benchmark::State& state) { run_import(state, sandbox().mixed_csv); }
BENCHMARK(BM_ImportMixedRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ImportUnchangedRows(benchmark::State& state) { run_import(state, sandbox().unchanged_csv); }
BENCHMARK(BM_ImportUnchangedRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// Measures parsing alone; the catalog is not touched, so no reset is needed between rounds.
void BM_ReadCsvRecords(benchmark::State& state) {
  const std::string& csv = sandbox().mixed_csv;
  for (auto _ : state) benchmark::DoNotOptimize(bw::read_csv_records(csv));
  // Total bytes over all rounds, from which the library reports bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_ReadCsvRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
