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
#include "web/routes.h"
#include "web/setup_status.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

constexpr double PREFLIGHT_TIMEOUT = 5.0;
constexpr const char* STOP_REQUESTED_LINE = "\u26d4 Stop requested...";
constexpr const char* RESULTS_CLEARED_TEXT =
    "The saved jobs were cleared after this run. Start a new search to find jobs again.";
constexpr const char* NO_INTERNET_MESSAGE =
    "No internet connection is available. Please reconnect to the internet and try again.";

Response run_error(const std::string& message, const std::string& target = {}) {
  std::string location = "/run?run_error=" + percent_encode(message);
  if (!target.empty()) location += "&run_error_target=" + percent_encode(target);
  return Response::redirect(location);
}

// Every registry key with whether its box was checked ("on").
SourceConfig selected_sources(const Request& request) {
  SourceConfig selection;
  for (const auto& source : SOURCE_REGISTRY) {
    const auto value = request.form("source_" + std::string(source.key));
    selection.emplace_back(std::string(source.key), value && *value == "on");
  }
  return selection;
}

bool has_internet() { return has_internet_connection(network_check_urls(), PREFLIGHT_TIMEOUT); }

}  // namespace

Response handle_run_search(const Request& request, AppContext& context) {
  const ordered_json profile = load_profile();
  if (!terms_are_accepted(profile)) return Response::redirect("/run?terms_required=1");
  if (!database_is_initialized()) return Response::redirect("/maintenance");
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
  if (!has_internet()) return run_error(NO_INTERNET_MESSAGE);
  save_source_config(selection);
  context.runner.start();  // a run in progress simply goes on
  return Response::redirect("/run");
}

Response handle_save_source_preferences(const Request& request, AppContext&) {
  save_source_config(selected_sources(request));
  return Response::json(ordered_json{{"ok", true}});
}

Response handle_run_status(const Request&, AppContext& context) { return Response::json(context.runner.get_status()); }

Response handle_reevaluate_jobs(const Request&, AppContext& context) {
  if (!database_is_initialized()) return Response::redirect("/maintenance");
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

struct LineKind {
  const char* glyph;
  const char* kind;
};

// The runner's result lines begin with one of these glyphs.
constexpr LineKind LINE_KINDS[] = {
    {"\u2139\ufe0f", "info"},
    {"\u2705", "done"},
    {"\u00d7", "error"},
    {"\u26d4", "stop"},
};

mustache::data result_line(const std::string& line) {
  mustache::data item{mustache::data::type::object};
  for (const auto& [glyph, kind] : LINE_KINDS) {
    const std::string prefix = std::string(glyph) + " ";
    if (line.rfind(prefix, 0) == 0) {
      item.set("kind", std::string(kind));
      item.set("has_glyph", true);
      item.set("glyph", std::string(glyph));
      item.set("text", line.substr(prefix.size()));
      return item;
    }
  }
  item.set("kind", std::string("plain"));
  item.set("has_glyph", false);
  item.set("text", line);
  return item;
}

struct StateTexts {
  const char* status;
  const char* label;
  const char* step;  // when there is no progress line
  const char* done;
};

constexpr StateTexts STATE_TEXTS[] = {
    {"idle", "", "No search has run yet.", ""},
    {"running", "Running", "Starting", ""},
    {"complete", "Complete", "The last run is complete.", "The jobs it found are on the dashboard."},
    {"stopped", "Stopped", "The last run was stopped.", "The jobs found before the stop are on the dashboard."},
    {"failed", "Failed", "The last run failed.", "The jobs found before the failure are on the dashboard."},
};

const StateTexts& state_texts(const std::string& status) {
  for (const auto& texts : STATE_TEXTS) {
    if (status == texts.status) return texts;
  }
  return STATE_TEXTS[0];
}

// The share a progress line reports, "Scanning — 8 of 30 companies (27%)" -> 27.
std::optional<int> progress_percent(const std::string& step) {
  const auto open = step.find(" (");
  if (open == std::string::npos) return std::nullopt;
  std::size_t at = open + 2;
  int value = 0;
  std::size_t digits = 0;
  while (at < step.size() && step[at] >= '0' && step[at] <= '9' && digits < 4) {
    value = value * 10 + (step[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0 || step.compare(at, 2, "%)") != 0 || value > 100) return std::nullopt;
  return value;
}

mustache::data run_view(AppContext& context, const Request& request) {
  mustache::data view = page_view("Run search", "run", {"run.js"}, {"run.css"});
  const ordered_json profile = load_profile();
  const ordered_json status = context.runner.get_status();
  const ordered_json setup = get_setup_status(profile);
  const SourceConfig config = load_source_config();

  mustache::data sources{mustache::data::type::list};
  for (const auto& source : SOURCE_REGISTRY) {
    mustache::data item{mustache::data::type::object};
    item.set("key", std::string(source.key));
    item.set("name", std::string(source.name));
    item.set("checked", source_enabled(config, source.key));
    sources.push_back(item);
  }
  view.set("sources", sources);

  const bool running = status["running"].get<bool>();
  const std::string state = status["status"].get<std::string>();
  const StateTexts& texts = state_texts(running ? std::string("running") : state);
  const std::string step = status["current_step"].is_string() ? status["current_step"].get<std::string>() : "";
  view.set("running", running);
  view.set("status", std::string(texts.status));
  view.set("idle", std::string(texts.status) == "idle");
  view.set("state_label", std::string(texts.label));
  view.set("status_json", status.dump());
  view.set("step_text", step.empty() ? std::string(texts.step) : step);
  const auto percent = running ? progress_percent(step) : std::nullopt;
  view.set("has_percent", percent.has_value());
  if (percent) view.set("percent", std::to_string(*percent));
  if (status["error"].is_string() && state == "failed") view.set("run_failed", status["error"].get<std::string>());
  mustache::data output{mustache::data::type::list};
  bool stop_requested = false;
  for (const auto& line : status["output"]) {
    const std::string text = line.get<std::string>();
    stop_requested = stop_requested || text == STOP_REQUESTED_LINE;
    output.push_back(result_line(text));
  }
  view.set("output", output);
  view.set("has_output", !status["output"].empty());
  view.set("stop_requested", running && stop_requested);
  const bool finished = !running && (state == "complete" || state == "stopped" || state == "failed");
  view.set("finished", finished);
  const bool results_cleared = status.value("results_cleared", false);
  view.set("done_text", std::string(finished && results_cleared ? RESULTS_CLEARED_TEXT : texts.done));
  view.set("job_count", with_thousands(status["job_count"].get<std::int64_t>()));
  view.set("evaluated_count", with_thousands(status["evaluated_count"].get<std::int64_t>()));

  view.set("resume_configured", setup["resume_configured"].get<bool>());
  view.set("job_preferences_configured", setup["job_preferences_configured"].get<bool>());
  view.set("required_setup_complete", setup["required_setup_complete"].get<bool>());
  view.set("terms_accepted", terms_are_accepted(profile));
  view.set("terms_url", std::string(TERMS_URL));
  view.set("ai_configured", ai_is_configured());

  if (request.query("terms_required").value_or("") == "1") view.set("terms_required", true);
  if (request.query("resume_required").value_or("") == "1") view.set("resume_required", true);
  if (auto message = request.query("run_error"); message && !message->empty()) {
    view.set("run_error", *message);
    const std::string target = request.query("run_error_target").value_or("");
    if (target == "location") {
      view.set("run_error_link", std::string("/settings#location"));
      view.set("run_error_link_text", std::string("Open location settings"));
    } else if (target == "target-roles") {
      view.set("run_error_link", std::string("/settings#job-titles"));
      view.set("run_error_link_text", std::string("Open job title settings"));
    }
  }
  return view;
}

}  // namespace

Response handle_recheck_jobs(const Request&, AppContext&) {
  recheck_jobs(load_profile());
  return Response::redirect("/");
}

Response handle_run_page(const Request& request, AppContext& context) {
  if (!database_is_initialized()) return Response::redirect("/maintenance");
  return Response::html(context.templates.render_page("run.html", run_view(context, request)));
}

}  // namespace bw::web
