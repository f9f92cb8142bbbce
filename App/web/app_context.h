// What handlers share in the server process: passed to every handler, never
// reached through globals. The server's entry builds and owns every member.
#pragma once

#include <functional>

#include "ai/ai_provider.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "runner/job_search_runner.h"
#include "storage/applications.h"
#include "storage/job_database.h"
#include "web/countries.h"
#include "web/idle_monitor.h"
#include "web/templates.h"
#include "web/view_state.h"

namespace bw::web {

struct AppContext {
  int port = 0;
  JobSearchRunner& runner;
  ActivityClock& activity;
  const ViewStateSigner& view_state;
  const TemplateEnvironment& templates;
  // Ends the process with status 0 shortly after the answer has left.
  std::function<void()> schedule_exit;
  // A test's context may leave these out: they default to the process's own
  // (a test process's paths point into its sandbox).
  ProfileStore profiles{};
  const Paths& paths = bw::paths();
  const CountryCatalog& countries = country_catalog();
  JobDatabase database{};
  ApplicationStore applications{};
  // Whether the active AI provider has a key.
  std::function<bool()> ai_configured = ai_is_configured_kept;
};

}  // namespace bw::web
