/*
 * Holds the server's route table and turns it into a matcher. Router checks the table, compiles
 * each pattern into a regular expression with the names of its placeholders, and keeps both lists
 * in the same order, so one index serves for a route and its compiled form. A request path is then
 * tried against the patterns from the top: match gives the route and its parameters, or 404 or
 * 405, and counts_as_activity looks only at the path and the background marks.
 */
#include "web/routes.h"

#include <algorithm>
#include <stdexcept>

#include "web/pages/about.h"
#include "web/pages/applications.h"
#include "web/pages/companies.h"
#include "web/pages/dashboard.h"
#include "web/pages/getting_started.h"
#include "web/pages/job.h"
#include "web/pages/maintenance.h"
#include "web/pages/resources.h"
#include "web/pages/run.h"
#include "web/pages/settings.h"
#include "web/pages/shell.h"
#include "web/pages/title_suggestions.h"

namespace bw::web {

// Order matters where two patterns could fit the same path: the first entry with the right method
// wins, so a specific pattern has to stand above a broader one. The placeholder names become the
// keys of the request's parameters, so renaming one here means changing the handler that reads it;
// handle_icon and handle_static, for example, ask for "path".
std::vector<Route> all_routes() {
  return {
      // shell
      {"GET", "/health", Effect::READ, Activity::BACKGROUND, handle_health},
      {"POST", "/shutdown", Effect::CHANGES_STATE, Activity::BACKGROUND, handle_shutdown},
      {"GET", "/brindlewick-icon.ico", Effect::READ, Activity::USER, handle_brand_icon},
      {"GET", "/icons/<path:path>", Effect::READ, Activity::USER, handle_icon},
      {"GET", "/static/<path:path>", Effect::READ, Activity::USER, handle_static},
      // about
      {"GET", "/about", Effect::READ, Activity::USER, handle_about},
      // dashboard
      {"GET", "/", Effect::READ, Activity::USER, handle_dashboard},
      {"POST", "/dashboard/state", Effect::CHANGES_STATE, Activity::USER, handle_dashboard_state},
      {"GET", "/dashboard/on-hold-reasons", Effect::READ, Activity::USER, handle_on_hold_reasons},
      // run
      {"GET", "/run", Effect::READ, Activity::USER, handle_run_page},
      {"POST", "/run-search", Effect::CHANGES_STATE, Activity::USER, handle_run_search},
      {"POST", "/save-source-preferences", Effect::CHANGES_STATE, Activity::USER, handle_save_source_preferences},
      {"GET", "/run-search/status", Effect::READ, Activity::BACKGROUND, handle_run_status},
      {"POST", "/recheck-jobs", Effect::CHANGES_STATE, Activity::USER, handle_recheck_jobs},
      {"POST", "/reevaluate-jobs", Effect::CHANGES_STATE, Activity::USER, handle_reevaluate_jobs},
      {"POST", "/stop-search", Effect::CHANGES_STATE, Activity::USER, handle_stop_search},
      // settings
      {"GET", "/getting-started", Effect::READ, Activity::USER, handle_getting_started},
      {"POST", "/getting-started/accept-terms", Effect::CHANGES_STATE, Activity::USER, handle_accept_terms},
      {"GET", "/resources", Effect::READ, Activity::USER, handle_resources},
      {"GET", "/settings", Effect::READ, Activity::USER, handle_settings_page},
      {"POST", "/settings/save", Effect::CHANGES_STATE, Activity::USER, handle_settings_save},
      {"POST", "/settings/work-countries/save", Effect::CHANGES_STATE, Activity::USER, handle_work_countries_save},
      {"POST", "/settings/target-role/delete", Effect::CHANGES_STATE, Activity::USER, handle_target_role_delete},
      {"POST", "/settings/resume", Effect::CHANGES_STATE, Activity::USER, handle_resume_upload},
      {"POST", "/settings/resume/delete", Effect::CHANGES_STATE, Activity::USER, handle_resume_delete},
      {"GET", "/settings/ai/status/<provider>", Effect::READ, Activity::USER, handle_ai_status},
      {"POST", "/settings/ai/save", Effect::CHANGES_STATE, Activity::USER, handle_ai_save},
      {"POST", "/settings/ai/delete/<provider>", Effect::CHANGES_STATE, Activity::USER, handle_ai_delete},
      // title suggestions
      {"POST", "/settings/suggest-job-titles", Effect::CHANGES_STATE, Activity::USER, handle_suggest_job_titles},
      // companies
      {"GET", "/companies", Effect::READ, Activity::USER, handle_companies_page},
      {"POST", "/companies/state", Effect::CHANGES_STATE, Activity::USER, handle_companies_state},
      {"GET", "/companies/csv-template", Effect::READ, Activity::USER, handle_csv_template},
      {"POST", "/companies/restore-defaults", Effect::CHANGES_STATE, Activity::USER, handle_restore_defaults},
      {"POST", "/companies/import", Effect::CHANGES_STATE, Activity::USER, handle_companies_import},
      {"POST", "/companies/add", Effect::CHANGES_STATE, Activity::USER, handle_company_add},
      {"POST", "/companies/<company_id>/update", Effect::CHANGES_STATE, Activity::USER, handle_company_update},
      {"POST", "/companies/<company_id>/exclude", Effect::CHANGES_STATE, Activity::USER, handle_company_exclude},
      {"POST", "/companies/<company_id>/include", Effect::CHANGES_STATE, Activity::USER, handle_company_include},
      {"POST", "/company-suggestion/<company_id>/dismiss", Effect::CHANGES_STATE, Activity::USER,
       handle_suggestion_dismiss},
      {"POST", "/company-suggestion/<company_id>/add", Effect::CHANGES_STATE, Activity::USER, handle_suggestion_add},
      // maintenance
      {"GET", "/database", Effect::READ, Activity::USER, handle_database_redirect},
      {"GET", "/maintenance", Effect::READ, Activity::USER, handle_maintenance},
      {"POST", "/database/initialize", Effect::CHANGES_STATE, Activity::USER, handle_database_initialize},
      {"POST", "/database/clear", Effect::CHANGES_STATE, Activity::USER, handle_database_clear},
      // job
      {"GET", "/job/<int:job_id>", Effect::READ, Activity::USER, handle_job},
      {"POST", "/job/<int:job_id>/activate", Effect::CHANGES_STATE, Activity::USER, handle_job_activate},
      {"POST", "/job/<int:job_id>/decision", Effect::CHANGES_STATE, Activity::USER, handle_job_decision},
      {"POST", "/job/<int:job_id>/decision/undo", Effect::CHANGES_STATE, Activity::USER, handle_job_decision_undo},
      {"GET", "/jobs/export.csv", Effect::READ, Activity::USER, handle_jobs_export},
      // applications
      {"GET", "/applications", Effect::READ, Activity::USER, handle_applications_page},
      {"GET", "/applications/export.csv", Effect::READ, Activity::USER, handle_applications_export},
      {"POST", "/applications/<int:application_id>/stage", Effect::CHANGES_STATE, Activity::USER,
       handle_application_stage},
      {"POST", "/applications/<int:application_id>/undo", Effect::CHANGES_STATE, Activity::USER,
       handle_application_undo},
      {"POST", "/applications/<int:application_id>/details", Effect::CHANGES_STATE, Activity::USER,
       handle_application_details},
      {"POST", "/applications/<int:application_id>/remove", Effect::CHANGES_STATE, Activity::USER,
       handle_application_remove},
  };
}

void check_route_table(const std::vector<Route>& routes) {
  for (const auto& route : routes) {
    const std::string name = route.method + " " + route.pattern;
    if (route.method != "GET" && route.method != "POST")
      throw std::logic_error(name + ": only GET and POST are served");
    // The reverse is allowed: a POST route may be marked READ.
    if (route.method == "GET" && route.effect != Effect::READ)
      throw std::logic_error(name + ": a GET route only reads");
    if (route.effect == Effect::CHANGES_STATE && route.method != "POST")
      throw std::logic_error(name + ": a route that changes state is a POST");
  }
}

namespace {

// Makes literal pattern text match itself, so "/jobs/export.csv" becomes "/jobs/export\.csv" and
// its dot does not stand for any character. Escaping parentheses also keeps literal text from
// adding capture groups, which would shift the parameters in match.
std::string escape_regex(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (const char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  // Works on the member because the argument has already been moved from. A bad table throws here,
  // so no Router comes to exist with one.
  check_route_table(routes_);
  for (const auto& route : routes_) {
    Compiled compiled;
    std::string regex;
    std::size_t pos = 0;
    // Each round copies the literal text before a placeholder and adds one capture group for it.
    // "/job/<int:job_id>/activate" has its brackets at 5 and 16, so the name part is "int:job_id",
    // pos moves on to 17, and the result is "/job/([0-9]+)/activate".
    while (pos < route.pattern.size()) {
      const auto open = route.pattern.find('<', pos);
      if (open == std::string::npos) {
        regex += escape_regex(route.pattern.substr(pos));
        break;
      }
      const auto close = route.pattern.find('>', open);
      regex += escape_regex(route.pattern.substr(pos, open - pos));
      std::string name = route.pattern.substr(open + 1, close - open - 1);
      if (name.starts_with("int:")) {
        // Digits only, so "/job/abc" or "/job/-1" does not fit the pattern and ends as a 404
        // unless another route has it. The length is not limited, and the value reaches the
        // handler as text.
        regex += "([0-9]+)";
        name = name.substr(4);
      } else if (name.starts_with("path:")) {
        // Crosses slashes, so "/icons/brand/a.png" gives "brand/a.png". At least one character is
        // needed: "/icons/" alone does not match.
        regex += "(.+)";
        name = name.substr(5);
      } else {
        // A plain placeholder stops at the next slash and is never empty.
        regex += "([^/]+)";
      }
      // Names are stored in the order of their groups; match relies on that to pair them.
      compiled.names.push_back(name);
      pos = close + 1;
    }
    compiled.regex = std::regex(regex, std::regex::ECMAScript | std::regex::optimize);
    // Added once per route in table order, which keeps compiled_[i] belonging to routes_[i].
    compiled_.push_back(std::move(compiled));
  }
}

RouteMatch Router::match(const std::string& method, const std::string& path) const {
  RouteMatch result;
  result.status = 404;
  // HEAD is looked up as GET, so the table needs no HEAD entries. The comparison is
  // case-sensitive: "get" finds no route.
  const std::string wanted = method == "HEAD" ? "GET" : method;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    std::smatch groups;
    // The whole path must fit, not just a part of it, so the patterns need no anchors and
    // "/about/x" does not reach "/about".
    if (!std::regex_match(path, groups, compiled_[i].regex)) continue;
    const Route& route = routes_[i];
    if (route.method == wanted) {
      // Points into this Router's own table, so the result must not outlive the Router.
      result.route = &route;
      result.status = 200;
      // An earlier route may have fitted the path with another method and left its entry here; a
      // match makes that list meaningless.
      result.allowed.clear();
      for (std::size_t g = 0; g < compiled_[i].names.size(); ++g) {
        // Group 0 is the whole path, so the first name belongs to group 1.
        result.params[compiled_[i].names[g]] = groups[g + 1].str();
      }
      return result;
    }
    // The path exists but not with this method. The search goes on, since a later route may have
    // the same path with the wanted method.
    result.status = 405;
    // Several routes can fit one path, so each method is listed once. For DELETE on "/about" the
    // list ends as GET and HEAD; for GET on "/settings/save" it is POST alone.
    if (std::find(result.allowed.begin(), result.allowed.end(), route.method) == result.allowed.end()) {
      result.allowed.push_back(route.method);
      if (route.method == "GET") result.allowed.push_back("HEAD");
    }
  }
  return result;
}

bool Router::counts_as_activity(const std::string& path) const {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    // One fitting background route is enough, wherever it stands in the table and even if a user
    // route fits the path too. Polling "/run-search/status" therefore gives false, while "/run"
    // gives true.
    if (routes_[i].activity == Activity::BACKGROUND && std::regex_match(path, compiled_[i].regex)) return false;
  }
  return true;
}

}  // namespace bw::web
