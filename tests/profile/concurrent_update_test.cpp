// Load-change-save cycles from several processes and threads at once: each
// writer's change must survive every other writer's save.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/profile.h"
#include "support/sandbox.h"

namespace bw {
namespace {

// Four writers of 25 rounds each must bring the shared total to 100.
constexpr int WRITERS = 4;
constexpr int ROUNDS = 25;

// Each round changes a counter that only this writer touches and a total that all of them share.
// The new total is computed from the profile handed to the callback, so it is right only if no
// other save falls between that load and this save.
void write_rounds(const std::string& name) {
  for (int round = 0; round < ROUNDS; ++round) {
    update_profile([&](ordered_json& p) {
      p["counters"][name] = round + 1;
      p["total"] = p.value("total", 0) + 1;
    });
  }
}

void expect_no_lost_update() {
  const ordered_json profile = load_profile();
  // A save based on stale data lowers the total for good, since no later round makes up for it.
  EXPECT_EQ(profile.value("total", 0), WRITERS * ROUNDS);
  for (int w = 0; w < WRITERS; ++w) {
    EXPECT_EQ(profile["counters"].value("w" + std::to_string(w), 0), ROUNDS) << w;
  }
}

TEST(ConcurrentProfileUpdates, ProcessesSavingAtOnceLoseNoChange) {
  test::reset_sandbox_roots();
  // Creates the profile before the fork, so the children compete only over updates.
  load_profile();
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        write_rounds("w" + std::to_string(w));
      } catch (...) {
        // An exception must not leave the child's branch, or the child would go on running the
        // parent's test code. It becomes an exit status that the parent checks.
        status = 3;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_no_lost_update();
}

TEST(ConcurrentProfileUpdates, ThreadsSavingAtOnceLoseNoChange) {
  test::reset_sandbox_roots();
  // No profile yet: the first loads race to write the default too.
  std::vector<std::thread> threads;
  // The thread keeps its own copy of the name, so the temporary string may end with this
  // statement.
  for (int w = 0; w < WRITERS; ++w) threads.emplace_back(write_rounds, "w" + std::to_string(w));
  for (auto& t : threads) t.join();
  expect_no_lost_update();
}

}  // namespace
}  // namespace bw
