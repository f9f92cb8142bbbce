// The benchmark database: jobs with evaluations, held jobs and decisions in
// fixed shares, the same on every run (fixed random seed).
#pragma once

namespace bw {

inline constexpr int DASHBOARD_BENCH_JOBS = 100'000;

// Inserts jobs 1..jobs and their evaluations into the current database.
void seed_dashboard_jobs(int jobs);

}  // namespace bw
