// What the handlers' context holds: a test may build it from the first
// members only, and the rest are then the process's own.
#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "support/sandbox.h"
#include "web/app_context.h"

namespace bw::web {
namespace {

TEST(AppContext, LeftOutMembersAreTheProcesssOwn) {
  test::reset_sandbox_roots();
  reset_candidate_profile_for_tests();
  JobSearchRunner runner;
  ActivityClock activity;
  ViewStateSigner signer;
  TemplateEnvironment templates{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  AppContext context{47000, runner, activity, signer, templates, [] {}};
  EXPECT_EQ(&context.paths, &paths());
  EXPECT_EQ(&context.countries, &country_catalog());

  // The store is the profile file: a change it saved is what the next load sees.
  const ordered_json saved = context.profiles.update([](ordered_json& p) { p["first_launch_seen"] = true; });
  EXPECT_EQ(saved["first_launch_seen"], true);
  EXPECT_EQ(context.profiles.load()["first_launch_seen"], true);
  EXPECT_EQ(load_profile()["first_launch_seen"], true);
  ordered_json again = context.profiles.load();
  again["first_launch_seen"] = false;
  context.profiles.save(again);
  EXPECT_EQ(load_profile()["first_launch_seen"], false);

  EXPECT_FALSE(context.database.is_initialized());
  setup_database();
  EXPECT_TRUE(context.database.is_initialized());
  const auto jobs = context.database.read(
      [](UnitOfWork& uow) { return uow.statement("SELECT COUNT(*) FROM jobs").executeStep() ? 0 : -1; });
  EXPECT_EQ(jobs, 0);
  EXPECT_EQ(context.database.stats().jobs, 0);
  close_idle_database_connections();
}

}  // namespace
}  // namespace bw::web
