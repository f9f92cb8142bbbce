// Seeded jobs for the tests of the job lists and the pages over them: a job
// row with chosen list fields and, unless told otherwise, its evaluation.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "storage/database.h"
#include "storage/persistence.h"

namespace bw::test {

// Describes a job for list tests and writes it, with its evaluation if wanted, straight into the
// tables by SQL. Callers set the fields that matter to them and pass a serial that keeps the rows
// distinct; insert_seed returns the id of the job row. seed_five takes the caller's own seeding
// function, so the caller decides how serials are handed out.
struct Seed {
  std::string title = "";
  std::string company = "Acme";
  // An empty optional is stored as NULL, while "" is stored as an empty text. Lists have to cope
  // with both.
  std::optional<std::string> location = "Berlin";
  std::optional<std::int64_t> salary_min = std::nullopt;
  int minutes = 0;  // discovered_at offset from a fixed base
  // When false, no evaluations row is written and state, score, recommendation, decision and
  // reason_json are ignored.
  bool evaluated = true;
  std::string state = "active";
  std::optional<int> score = std::nullopt;
  std::optional<std::string> recommendation = std::nullopt;
  std::optional<std::string> decision = std::nullopt;
  // Written to hard_filter_reason as it stands, so the caller supplies the JSON text.
  std::optional<std::string> reason_json = std::nullopt;
  std::optional<int> travel = std::nullopt;
  std::optional<std::string> description = std::nullopt;
};

inline UtcTime seed_base() { return *parse_iso_datetime("2026-03-01T10:00:00Z"); }

// Serials must not repeat within a database. Both inserts share one write unit, so a failed
// evaluation insert does not leave a lone job.
inline std::int64_t insert_seed(const Seed& s, int serial) {
  return with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    SQLite::Statement job(uow.db(),
                          "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, location, "
                          "salary_min, travel_percent, workplace_type, archived, description, discovered_at) "
                          "VALUES ('greenhouse', ?, ?, ?, ?, ?, ?, ?, ?, 'remote', 0, ?, ?)");
    job.bind(1, "job-" + std::to_string(serial));
    job.bind(2, s.title);
    job.bind(3, s.company);
    // Pads the serial to the 12 digits of a UUID's last group: 42 becomes 000000000042. The id
    // depends on the serial and not on the company name, so two "Acme" seeds are different
    // companies. Serials 1000 apart share an id.
    job.bind(4, "0b5e3a52-7c1d-4f0e-9a4b-" + std::string(12 - std::to_string(serial % 1000).size(), '0') +
                    std::to_string(serial % 1000));
    job.bind(5, "https://jobs.example.com/" + std::to_string(serial));
    bind_optional(job, 6, s.location);
    bind_optional(job, 7, s.salary_min);
    bind_optional(job, 8, s.travel);
    bind_optional(job, 9, s.description);
    // Offset 5 gives 10:05 on the base day, so the order by time does not depend on the clock.
    job.bind(10, to_db_datetime(seed_base() + std::chrono::minutes(s.minutes)));
    job.exec();
    // Read before the evaluation insert, which would replace the last row id with its own.
    const std::int64_t id = uow.db().getLastInsertRowid();
    if (s.evaluated) {
      SQLite::Statement ev(uow.db(),
                           "INSERT INTO evaluations (job_id, state, score, ai_recommendation, user_decision, "
                           "hard_filter_reason) VALUES (?, ?, ?, ?, ?, ?)");
      ev.bind(1, static_cast<int64_t>(id));
      ev.bind(2, s.state);
      bind_optional(ev, 3, s.score);
      bind_optional(ev, 4, s.recommendation);
      bind_optional(ev, 5, s.decision);
      bind_optional(ev, 6, s.reason_json);
      ev.exec();
    }
    return id;
  });
}

// Five jobs with ties and blanks on every list key, stored by seed.
inline void seed_five(const std::function<std::int64_t(const Seed&)>& seed) {
  // Ties with Gamma on score, salary and recommendation; the company names match exactly too.
  seed({.title = "beta",
        .company = "acme",
        .location = std::nullopt,
        .salary_min = 100,
        .minutes = 1,
        .score = 90,
        .recommendation = "STRONG FIT"});
  // Differs from the next title by case only, and has an evaluation without score or
  // recommendation.
  seed({.title = "Alpha", .company = "Zeta", .location = "", .minutes = 2});
  seed({.title = "alpha",
        .company = "Beta",
        .location = "Austin",
        .salary_min = 50,
        .minutes = 3,
        .score = 70,
        .recommendation = "REVIEW",
        .decision = "SAVE"});
  seed({.title = "Gamma",
        .company = "acme",
        .location = "berlin",
        .salary_min = 100,
        .minutes = 4,
        .score = 90,
        .recommendation = "STRONG FIT",
        .decision = "APPLY"});
  // No evaluation row at all, unlike Alpha, whose row is there but empty.
  seed(
      {.title = "Delta", .company = "Acme", .location = "Zurich", .salary_min = 200, .minutes = 5, .evaluated = false});
}

}  // namespace bw::test
