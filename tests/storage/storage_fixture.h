// Shared set-up for the storage tests: a fresh database per test, job
// records, and child processes made with fork.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw::test {

inline Job make_job(const std::string& source, const std::string& source_job_id, const std::string& url = {}) {
  Job job;
  job.source = source;
  job.source_job_id = source_job_id;
  job.title = "Staff Engineer " + source_job_id;
  job.company = "Acme";
  job.company_id = "0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70";
  job.url = url.empty() ? "https://jobs.example.com/" + source + "/" + source_job_id : url;
  job.location = "Zürich, Switzerland";
  job.description = "<p>Build things.</p>";
  return job;
}

inline std::int64_t count_rows(const std::string& sql) {
  return with_unit_of_work([&](UnitOfWork& uow) { return uow.db().execAndGet(sql).getInt64(); });
}

// Runs body in a forked child, which ends with status 0 when body returns
// and 1 when it throws. _exit keeps the parent's exit handlers out of it.
inline pid_t fork_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child failed: %s\n", error.what());
      status = 1;
    } catch (...) {
      status = 1;
    }
    std::_Exit(status);
  }
  return pid;
}

// Exit status of the child, or -signal.
inline int wait_child(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sandbox_roots();
    ASSERT_EQ(pending_processed_listing_count(), 0u) << "an earlier test left marks pending";
    setup_database();
  }
  void TearDown() override {
    // Marks a test left behind must not leak into the next one.
    try {
      flush_processed_listings();
    } catch (...) {
    }
    close_idle_database_connections();
  }
};

}  // namespace bw::test
