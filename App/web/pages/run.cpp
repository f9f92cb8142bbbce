// The run page: choosing the job websites, starting, watching and stopping a
// search, and the two actions on stored jobs beside it (recheck, re-evaluate).
#include "web/pages/run.h"

#include <cstdio>

#include "ai/ai_provider.h"
#include "ai/resume.h"
#include "ats/registry.h"
#include "filters/recheck.h"
#include "foundation/log.h"
#include "foundation/network.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "web/form_answer.h"
#include "web/routes.h"
#include "web/setup_status.h"
#include "web/views/run_view.h"

namespace bw::web {

namespace {

// Starts, stops and reports on searches, and shows the page they are controlled from. A search
// request passes a row of checks, and the first that fails ends it with a redirect whose query
// names the problem; run_page_input reads that query back for the page. The work itself is handed
// to the runner in the shared context. The chosen websites are stored between requests, so the
// page shows the last saved selection.
constexpr double PREFLIGHT_TIMEOUT = 5.0;
constexpr const char* NO_INTERNET_MESSAGE =
    "No internet connection is available. Please reconnect to the internet and try again.";

// The message travels in the query, so it is percent-encoded: a bare "&" in it would end the
// parameter early, while "%26" does not. Without a target that parameter is left out.
Response run_error(const std::string& message, const std::string& target = {}) {
  std::string location = "/run?run_error=" + percent_encode(message);
  if (!target.empty()) location += "&run_error_target=" + percent_encode(target);
  return Response::redirect(location);
}

// Every registry key with whether its box was checked ("on").
SourceConfig selected_sources(const Request& request) {
  SourceConfig selection;
  // A browser posts nothing for an unchecked box, so the registry is walked and not the form. Each
  // source gets an explicit true or false, and posted names outside the registry are ignored.
  for (const auto& source : SOURCE_REGISTRY) {
    const auto value = request.form("source_" + std::string(source.key));
    selection.emplace_back(std::string(source.key), value && *value == "on");
  }
  return selection;
}

bool has_internet() { return has_internet_connection(network_check_urls(), PREFLIGHT_TIMEOUT); }

}  // namespace

// Nothing is saved or started until the last check has passed, so a refused request leaves the
// stored selection as it was.
Response handle_run_search(const Request& request, AppContext& context) {
  const ordered_json profile = context.profiles.load();
  if (!terms_are_accepted(profile)) return Response::redirect("/run?terms_required=1");
  if (!context.database.is_initialized()) return Response::redirect("/maintenance");
  if (!resume_configured()) return Response::redirect("/run?resume_required=1");
  if (!location_complete(profile)) {
    return run_error("Please complete your location and work-country settings before running a search.", "location");
  }
  if (!has_target_role(profile)) {
    return run_error("Please add at least one job title in Settings before running a search.", "target-roles");
  }
  const SourceConfig selection = selected_sources(request);
  bool any = false;
  for (const auto& [key, on] : selection) any = any || on;
  if (!any) return run_error("Please select at least one job website to search.");
  // The only check that goes out to the network, and so the one that may wait; the local ones
  // answer first.
  if (!has_internet()) return run_error(NO_INTERNET_MESSAGE);
  // start() is given no selection, so the choice is stored before it is called.
  save_source_config(selection);
  context.runner.start();  // a run in progress simply goes on
  return Response::redirect("/run");
}

// The in-page switches and a plain post alike get {"ok": true}.
Response handle_save_source_preferences(const Request& request, AppContext&) {
  // A selection with nothing checked is stored here without complaint; it is refused only when a
  // search is started.
  return FormAnswer(request, {}).run([&] {
    save_source_config(selected_sources(request));
    return ordered_json{{"ok", true}};
  });
}

Response handle_run_status(const Request&, AppContext& context) {
  return Response::json(status_json(context.runner.status()));
}

// Needs the database, a resume and a connection, but not the terms, location, job titles or
// websites that a new search asks for.
Response handle_reevaluate_jobs(const Request&, AppContext& context) {
  if (!context.database.is_initialized()) return Response::redirect("/maintenance");
  if (!resume_configured()) return Response::redirect("/run?resume_required=1");
  if (!has_internet()) return run_error(NO_INTERNET_MESSAGE);
  context.runner.reevaluate_active();
  return Response::redirect("/run");
}

Response handle_stop_search(const Request&, AppContext& context) {
  context.runner.stop();
  return Response::redirect("/run");
}

namespace {

RunPageInput run_page_input(const Request& request, AppContext& context) {
  RunPageInput input;
  const ordered_json profile = context.profiles.load();
  input.status = context.runner.status();
  const SourceConfig config = load_source_config();
  // The page lists the sources in registry order, each with its switch set from the stored
  // selection.
  for (const auto& source : SOURCE_REGISTRY) {
    input.sources.push_back({std::string(source.key), std::string(source.name), source_enabled(config, source.key)});
  }
  input.setup = setup_status(profile);
  input.terms_accepted = terms_are_accepted(profile);
  input.terms_url = TERMS_URL;
  input.ai_configured = context.ai_configured();
  // These flags come from the redirects above and count only when they are exactly "1"; an absent
  // parameter reads as "".
  input.terms_required = request.query("terms_required").value_or("") == "1";
  input.resume_required = request.query("resume_required").value_or("") == "1";
  input.run_error = request.query("run_error").value_or("");
  input.run_error_target = request.query("run_error_target").value_or("");
  return input;
}

}  // namespace

// The recheck is called within the request with the profile as stored now, and the answer leads to
// the dashboard instead of back to the run page.
Response handle_recheck_jobs(const Request&, AppContext& context) {
  recheck_jobs(context.profiles.load());
  return Response::redirect("/");
}

Response handle_run_page(const Request& request, AppContext& context) {
  if (!context.database.is_initialized()) return Response::redirect("/maintenance");
  return Response::html(context.templates.render_page("run.html", run_view(run_page_input(request, context))));
}

}  // namespace bw::web
