// Scanners, the server and the update command change the catalog at the same
// time: no writer may undo another's change.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "companies/catalog.h"
#include "support/sandbox.h"

namespace bw {
namespace {

// Checks that simultaneous updates to one catalog file lose nothing, first between forked
// processes and then between threads. Each writer changes only its own company, so any missing
// change at the end means that one writer saved a list it had read before another's save. Both
// tests seed the catalog, run write_rounds() in parallel, wait for all writers and then check the
// result from disk.
constexpr int WRITERS = 4;
constexpr int ROUNDS = 15;

std::string id_of(int writer) {
  char buffer[40];
  // Zero padding gives twelve final digits, so every id is a well-formed UUID of 36 characters and
  // fits the buffer.
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", writer);
  return buffer;
}

void seed_catalog() {
  CompanyList list;
  for (int w = 0; w < WRITERS; ++w) {
    ordered_json c = ordered_json::object();
    c["id"] = id_of(w);
    c["name"] = "Company " + std::to_string(w);
    c["excluded"] = false;
    c["website"] = "https://c" + std::to_string(w) + ".example";
    c["industry_category"] = "Software & Technology";
    c["type"] = "Private";
    c["board_type"] = "lever";
    // Boards must differ between companies, because an update that takes another company's board
    // is refused.
    c["board_url"] = "https://jobs.lever.co/c" + std::to_string(w);
    list.push_back(c);
  }
  save_companies(list);
}

// Each writer moves its own company's board round by round, like a scanner's
// board migration, and ends by excluding it.
void write_rounds(int writer) {
  for (int round = 1; round <= ROUNDS; ++round) {
    update_company(id_of(writer),
                   {{"board_url", "https://jobs.lever.co/c" + std::to_string(writer) + "-" + std::to_string(round)}});
  }
  update_company(id_of(writer), {{"excluded", true}});
}

void expect_every_change_kept() {
  // The processes wrote from outside, so the parent must read the file again.
  clear_company_cache();
  const auto companies = load_companies();
  ASSERT_EQ(companies->size(), static_cast<std::size_t>(WRITERS));
  for (int w = 0; w < WRITERS; ++w) {
    const auto record = find_company(*companies, id_of(w));
    ASSERT_TRUE(record) << w;
    EXPECT_EQ((*record)["board_url"], "https://jobs.lever.co/c" + std::to_string(w) + "-" + std::to_string(ROUNDS));
    EXPECT_EQ((*record)["excluded"], true) << w;
  }
}

TEST(ConcurrentCatalogUpdates, ProcessesUpdatingDifferentCompaniesKeepEveryChange) {
  test::reset_sandbox_roots();
  clear_company_cache();
  seed_catalog();
  load_companies();  // children start with a warm cache, as long-running scanners do
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        write_rounds(w);
      } catch (...) {
        status = 3;
      }
      // The child leaves through _exit so that it neither returns into the test runner nor runs
      // the parent's exit handlers.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_every_change_kept();
}

TEST(ConcurrentCatalogUpdates, ThreadsUpdatingDifferentCompaniesKeepEveryChange) {
  test::reset_sandbox_roots();
  clear_company_cache();
  seed_catalog();
  std::vector<std::thread> threads;
  for (int w = 0; w < WRITERS; ++w) threads.emplace_back(write_rounds, w);
  // All writers must finish before the catalog is checked.
  for (auto& t : threads) t.join();
  expect_every_change_kept();
}

}  // namespace
}  // namespace bw
