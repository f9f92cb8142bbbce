// Makes a user-data folder for the load benchmark: the database with the
// dashboard benchmark's jobs (100,000 unless given), the default catalog and a
// profile past the first launch.
//
//   build/bin/load_bench_data <data folder> [jobs]
#include <filesystem>
#include <iostream>
#include <string>

#include "companies/catalog.h"
#include "dashboard_seed.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: load_bench_data <data folder> [jobs]\n";
    return 2;
  }
  const int jobs = argc == 3 ? std::stoi(argv[2]) : bw::DASHBOARD_BENCH_JOBS;
  namespace fs = std::filesystem;
  const fs::path data = fs::absolute(argv[1]);
  fs::create_directories(data);
  bw::override_roots_for_tests(BW_SOURCE_APP_DIR, data);
  bw::initialize_user_data();
  bw::setup_database();
  bw::restore_default_companies();
  bw::update_profile([](bw::ordered_json& p) { p["first_launch_seen"] = true; });
  bw::seed_dashboard_jobs(jobs);
  bw::close_idle_database_connections();
  std::cout << bw::paths().DATABASE_PATH.string() << "\n";
  return 0;
}
