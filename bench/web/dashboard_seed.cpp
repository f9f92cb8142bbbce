/*
 * Fills the current database with generated jobs and, for about nine in ten of them, an evaluation
 * that is either held or active. Both inserts are prepared once and reused inside a single write
 * unit of work. All variation comes from one generator with a fixed seed, so the sequence of draws
 * decides the data: adding, removing or moving a draw changes the rows after it and makes timings
 * incomparable with earlier ones.
 */
#include "dashboard_seed.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "foundation/time_util.h"
#include "storage/database.h"

namespace bw {

void seed_dashboard_jobs(int jobs) {
  const char* roles[] = {"Software Engineer",         "Senior Backend Engineer", "Data Scientist",
                         "Product Manager",           "Staff Platform Engineer", "Engineering Manager",
                         "Site Reliability Engineer", "Frontend Developer",      "Machine Learning Engineer",
                         "Solutions Architect"};
  const char* places[] = {
      "Berlin, Germany", "Remote", "New York, NY",  "London, United Kingdom", "Austin, TX", "Zürich, Switzerland",
      "Toronto, Canada", "",       "Paris, France", "Amsterdam, Netherlands"};
  // Reasons are stored as JSON arrays in text. The last one needs the x delimiter because its text
  // contains a bracket followed by a quote, which would end a plain raw string.
  const char* reasons[] = {R"(["Maximum base salary is below $100,000"])", R"(["Travel requirement is 40%"])",
                           R"(["Job is not in a target role"])", R"(["Job is onsite; remote work is required"])",
                           R"x(["Location is not compatible with the candidate's country (Germany)"])x"};
  const char* recommendations[] = {"STRONG FIT", "REVIEW", "FAIL"};
  const char* decisions[] = {"APPLY", "SAVE", "PASS", "APPLY_PASS"};
  std::string description;
  // About 2.7 KB per job, so that reading whole job rows has a realistic cost.
  for (int i = 0; i < 40; ++i) description += "<p>We build dependable software for people who rely on it daily.</p>";
  std::mt19937 random(42);
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    SQLite::Statement job(uow.db(),
                          "INSERT INTO jobs (id, source, source_job_id, title, company, company_id, url, location, "
                          "salary, salary_min, salary_max, travel_percent, workplace_type, archived, description, "
                          "discovered_at) VALUES (?, 'greenhouse', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'remote', 0, ?, ?)");
    SQLite::Statement ev(uow.db(),
                         "INSERT INTO evaluations (job_id, state, score, hard_filter_reason, ai_recommendation, "
                         "ai_fit_reasons, ai_concerns, ai_unknowns, ai_hard_constraint_violations, user_decision) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const UtcTime base = *parse_iso_datetime("2026-01-01T00:00:00Z");
    for (int i = 1; i <= jobs; ++i) {
      const int company = static_cast<int>(random() % 800);
      job.reset();
      // A reset keeps the old bindings. Without clearing them, a job with no location, salary or
      // travel value would inherit the previous job's instead of getting NULL.
      job.clearBindings();
      job.bind(1, i);
      job.bind(2, std::to_string(i));
      job.bind(3, std::string(roles[random() % 10]) + " " + std::to_string(i % 97));
      job.bind(4, "Company " + std::to_string(company));
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", company);
      job.bind(5, uuid);
      job.bind(6, "https://jobs.example.com/" + std::to_string(i));
      if (random() % 20) job.bind(7, places[random() % 10]);
      if (random() % 10 < 6) {
        // Salaries start between 60,000 and 179,000 in steps of 1,000, and the maximum is 40,000
        // higher.
        const int low = 60'000 + static_cast<int>(random() % 120) * 1000;
        job.bind(8, "$" + std::to_string(low));
        job.bind(9, low);
        job.bind(10, low + 40'000);
      }
      if (random() % 5 == 0) job.bind(11, static_cast<int>(random() % 100));
      job.bind(12, description);
      job.bind(13, to_db_datetime(base + std::chrono::minutes(i * 3)));
      job.exec();
      // Values 0 to 9 leave no evaluation, 10 to 24 make a held job and the rest an active one:
      // 10, 15 and 75 percent.
      const unsigned kind = random() % 100;
      if (kind < 10) continue;  // waiting for its first evaluation
      ev.reset();
      ev.clearBindings();
      ev.bind(1, i);
      if (kind < 25) {
        ev.bind(2, "quarantine");
        ev.bind(4, reasons[random() % 5]);
      } else {
        ev.bind(2, "active");
        ev.bind(3, static_cast<int>(random() % 101));
        ev.bind(5, recommendations[random() % 3]);
        ev.bind(6, R"(["Strong C++ background", "Remote friendly", "Matches the seniority"])");
        ev.bind(7, R"(["Salary not stated"])");
        ev.bind(8, R"(["Team size"])");
        ev.bind(9, "[]");
      }
      if (random() % 10 == 0) ev.bind(10, decisions[random() % 4]);
      ev.exec();
    }
  });
}

}  // namespace bw
