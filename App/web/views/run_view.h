// The run page's template values from a plain input: the runner's status
// resolved once (shown_run), the source switches, the set-up state and the
// message a redirect asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/run_status.h"
#include "web/setup_status.h"
#include "web/templates.h"

namespace bw::web {

struct SourceChoice {
  std::string key;
  std::string name;
  bool checked = false;
};

struct RunPageInput {
  RunStatus status;
  std::vector<SourceChoice> sources;  // registry order
  SetupStatus setup;
  bool terms_accepted = false;
  std::string terms_url;
  bool ai_configured = false;
  // From the query of a redirect back to the page.
  bool terms_required = false;
  bool resume_required = false;
  std::string run_error;         // empty: none
  std::string run_error_target;  // "location", "target-roles" or empty
};

mustache::data run_view(const RunPageInput& input);

}  // namespace bw::web
