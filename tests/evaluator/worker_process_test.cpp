// The real workers: BrindlewickServer --run-module evaluate_pending and
// learn_preferences, in a temporary tree, without a configured provider.
#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "storage/database.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

class WorkerProcessTest : public ::testing::Test {
 protected:
  // The database is set up from this process; then the connections are closed and the roots reset,
  // so the child works on the tree with no idle connection left open here.
  void SetUp() override {
    override_roots_for_tests(tree_.app_dir(), tree_.data_dir());
    close_idle_database_connections();
    setup_database();
    close_idle_database_connections();
    reset_sandbox_roots();
  }
  RunResult run(const std::string& module) const {
    Process::Options options;
    options.args = {"--run-module", module};
    // The provider is named but the configured flag is 0, which is what sends both modules down
    // the path without a provider.
    options.env = {{"APP_SCAN_STOP_FILE", (tree_.data_dir() / "config" / ".scan_stop_1").string()},
                   {"APP_RUN_AI_PROVIDER", "openai"},
                   {"APP_RUN_AI_CONFIGURED", "0"}};
    options.working_dir = tree_.app_dir();
    return run_process(tree_.server(), options, std::chrono::seconds(60));
  }
  AppTree tree_;
};

TEST_F(WorkerProcessTest, EvaluationWithoutProviderPrintsTheGuardAndEndsNormally) {
  const RunResult result = run("evaluate_pending");
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string rule(70, '=');
  // The whole output is compared, including the blank line at its end.
  EXPECT_EQ(result.out, rule + "\nAI JOB EVALUATION\n" + rule +
                            "\nAI is not configured. Skipping evaluation.\nNo AI calls made.\n\n");
}

TEST_F(WorkerProcessTest, LearningWithoutProviderEndsAtOnce) {
  const RunResult result = run("learn_preferences");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // A missing log file shows that the worker returned before it logged a heading.
  EXPECT_FALSE(std::filesystem::exists(tree_.data_dir() / "logs" / "evaluation.log"));
}

}  // namespace
}  // namespace bw::test
