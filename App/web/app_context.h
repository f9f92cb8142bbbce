// What handlers share in the server process: passed to every handler, never
// reached through globals.
#pragma once

#include "runner/job_search_runner.h"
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
};

}  // namespace bw::web
