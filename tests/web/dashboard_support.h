// Shared set-up for the dashboard and job page tests: a fresh database per
// test, seeded jobs, and requests through the real route table in process.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"
#include "web/server.h"

namespace bw::web::test_support {

struct Seed {
  std::string title = "";
  std::string company = "Acme";
  std::optional<std::string> location = "Berlin";
  std::optional<std::int64_t> salary_min = std::nullopt;
  int minutes = 0;  // discovered_at offset from a fixed base
  bool evaluated = true;
  std::string state = "active";
  std::optional<int> score = std::nullopt;
  std::optional<std::string> recommendation = std::nullopt;
  std::optional<std::string> decision = std::nullopt;
  std::optional<std::string> reason_json = std::nullopt;
  std::optional<int> travel = std::nullopt;
  std::optional<std::string> description = std::nullopt;
};

inline UtcTime seed_base() { return *parse_iso_datetime("2026-03-01T10:00:00Z"); }

inline std::int64_t insert_seed(const Seed& s, int serial) {
  return with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    SQLite::Statement job(uow.db(),
                          "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, location, "
                          "salary_min, travel_percent, workplace_type, archived, description, discovered_at) "
                          "VALUES ('greenhouse', ?, ?, ?, ?, ?, ?, ?, ?, 'remote', 0, ?, ?)");
    job.bind(1, "job-" + std::to_string(serial));
    job.bind(2, s.title);
    job.bind(3, s.company);
    job.bind(4, "0b5e3a52-7c1d-4f0e-9a4b-" + std::string(12 - std::to_string(serial % 1000).size(), '0') +
                    std::to_string(serial % 1000));
    job.bind(5, "https://jobs.example.com/" + std::to_string(serial));
    bind_optional(job, 6, s.location);
    bind_optional(job, 7, s.salary_min);
    bind_optional(job, 8, s.travel);
    bind_optional(job, 9, s.description);
    job.bind(10, to_db_datetime(seed_base() + std::chrono::minutes(s.minutes)));
    job.exec();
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

class WebDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bw::test::reset_sandbox_roots();
    setup_database();
    update_profile([](ordered_json& p) { p["first_launch_seen"] = true; });
  }
  void TearDown() override { close_idle_database_connections(); }

  std::int64_t seed(const Seed& s) { return insert_seed(s, ++serial_); }

  Response call(const std::string& method, const std::string& path, const std::string& form = {},
                const std::string& cookie = {}) {
    httplib::Request raw;
    raw.method = method;
    raw.path = path;
    raw.body = form;
    if (!form.empty()) raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    if (!cookie.empty()) raw.headers.emplace("Cookie", cookie);
    return dispatch_request(router_, raw, context_);
  }

  // The view cookie a response sets ("" when none), as a Cookie header value.
  static std::string cookie_of(const Response& r) {
    for (const auto& [name, value] : r.headers) {
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    }
    return "";
  }

  json dashboard_cookie(const std::string& cookie) {
    return read_view_state(signer_, cookie).value("dashboard_state", json());
  }

  std::string cookie_for(const json& dashboard_state) {
    return std::string(VIEW_STATE_COOKIE) + "=" + signer_.sign(json{{"dashboard_state", dashboard_state}});
  }

  int serial_ = 0;
  JobSearchRunner runner_;
  ActivityClock activity_;
  ViewStateSigner signer_;
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  AppContext context_{47000, runner_, activity_, signer_, templates_, [] {}};
  Router router_{all_routes()};
};

}  // namespace bw::web::test_support
