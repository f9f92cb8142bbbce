// Shared set-up for the evaluator tests: a fresh sandbox and database, a
// recording stand-in for the structured AI call, postings and log reading.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_provider.h"
#include "ai/evaluator.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw::test {

struct RecordedCall {
  std::string prompt;
  ordered_json schema;
  std::string purpose;
};

// Holds each member the schema requires, so a test can change or erase a single one to provoke an
// error.
inline ordered_json evaluation_answer(int score) {
  return {{"score", score},
          {"role_alignment", {{"evidence", "demonstrated"}, {"explanation", "Fits."}}},
          {"requirements", ordered_json::array()},
          {"fit_reasons", ordered_json::array({"Strong platform work"})},
          {"concerns", ordered_json::array({"Salary not stated"})},
          {"unknowns", ordered_json::array()}};
}

class EvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sandbox_roots();
    reset_candidate_profile_for_tests();
    reset_resume_cache_for_tests();
    setup_database();
    // Text logged earlier, the set-up's own included, ends before this offset. log_text() cuts
    // there, so the file must not shrink during a test.
    log_start_ = read_log().size();
    override_generate_json_for_tests(
        [this](const std::string& prompt, const ordered_json& schema, const std::string& purpose) {
          // The lock stays held while answer_ runs, so answer_ must not call calls(). Recording
          // comes first, which makes the call number start at 1 and keeps a call whose answer
          // throws.
          std::lock_guard lock(mutex_);
          calls_.push_back({prompt, schema, purpose});
          return answer_(prompt, calls_.size());
        });
  }
  void TearDown() override {
    override_generate_json_for_tests({});
    close_idle_database_connections();
  }

  // Returns a copy. Take an element by value, since a reference into the temporary vector would
  // dangle.
  std::vector<RecordedCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  static std::string read_log() {
    const auto& file = get_logger(LogChannel::EVALUATION).file();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return {};
    return test::read_file(file);
  }
  // What the evaluation channel received during this test.
  std::string log_text() const { return read_log().substr(log_start_); }

  // id reaches only source_job_id and url, so two ids with the other defaults are two postings of
  // one role.
  static Job make_job(const std::string& id, const std::string& title = "Platform Engineer",
                      const std::string& description = "<p>Build the platform.</p>") {
    Job job;
    job.source = "greenhouse";
    job.source_job_id = id;
    job.title = title;
    job.company = "Acme";
    job.company_id = "0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70";
    job.url = "https://jobs.example.com/greenhouse/" + id;
    job.workplace_type = "remote";
    job.description = description;
    return job;
  }

  // Keep the returned job: it carries the database id that evaluation_of() and decide()
  // dereference.
  static Job store(const Job& job) { return save_job(job).job; }

  static std::optional<Evaluation> evaluation_of(const Job& job) {
    return with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *job.id); });
  }

  static void decide(const Job& job, const std::string& decision) {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
      // An existing row keeps its state and score; only the decision and its time are overwritten.
      SQLite::Statement insert(uow.db(),
                               "INSERT INTO evaluations (job_id, state, user_decision, decided_at) VALUES (?, "
                               "'active', ?, '2026-01-02 03:04:05.000000') ON CONFLICT (job_id) DO UPDATE SET "
                               "user_decision = excluded.user_decision, decided_at = excluded.decided_at");
      insert.bind(1, static_cast<int64_t>(*job.id));
      insert.bind(2, decision);
      insert.exec();
    });
  }

  std::function<ordered_json(const std::string& prompt, std::size_t call)> answer_ =
      [](const std::string&, std::size_t) { return evaluation_answer(88); };

 private:
  std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  std::size_t log_start_ = 0;
};

}  // namespace bw::test
