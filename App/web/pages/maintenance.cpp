// The maintenance page: the state of the job database, a check that repairs
// it in place, and clearing all saved jobs and history (backed up first,
// the AI keys kept).
#include "web/pages/maintenance.h"

#include <string>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "storage/database.h"
#include "web/form_answer.h"
#include "web/routes.h"
#include "web/views/maintenance_view.h"

namespace bw::web {

namespace {

const char* const CHECK_FAILED = "The saved jobs could not be checked. Please try again.";
const char* const CLEAR_FAILED = "The saved jobs could not be cleared. Please try again.";

bool is_backup_name(std::string_view name) {
  const std::string_view prefix = DATABASE_BACKUP_PREFIX, suffix = DATABASE_BACKUP_SUFFIX;
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
    if (!(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// After a plain form post that redirected here.
std::optional<MaintenanceNotice> notice_from(const Request& request) {
  if (auto cleared = request.query("cleared")) {
    std::string text = "All saved jobs and history were cleared.";
    if (is_backup_name(*cleared)) text += " The old database was backed up as " + *cleared + ".";
    return MaintenanceNotice{true, text};
  }
  return std::nullopt;
}

Response render_maintenance(AppContext& context, const std::optional<MaintenanceNotice>& notice, int status = 200) {
  const MaintenanceFacts facts{.stats = context.database.stats(),
                               .database_initialized = context.database.is_initialized(),
                               .backup_dir = context.paths.DATABASE_BACKUP_DIR.string(),
                               .search_running = context.runner.is_running(),
                               .notice = notice};
  return Response::html(context.templates.render_page("maintenance.html", maintenance_view(facts)), status);
}

// A browser's plain post is shown the page with the outcome.
FormAnswer page_answer(const Request& request, AppContext& context,
                       std::function<Response(const ordered_json&)> success) {
  return FormAnswer(request,
                    {.success = std::move(success), .refusal = [&context](const std::string& sentence, int status) {
                       return render_maintenance(context, MaintenanceNotice{false, sentence}, status);
                     }});
}

}  // namespace

Response handle_database_redirect(const Request&, AppContext&) { return Response::redirect("/maintenance"); }

Response handle_maintenance(const Request& request, AppContext& context) {
  return render_maintenance(context, notice_from(request));
}

// Checking twice is harmless, so a browser is shown the page again at once.
Response handle_database_initialize(const Request& request, AppContext& context) {
  const FormAnswer reply = page_answer(request, context, [&context](const ordered_json&) {
    return render_maintenance(context, MaintenanceNotice{true, "The database was checked and is ready."});
  });
  DatabaseCheckResult result;
  try {
    result = context.database.check();
  } catch (const std::exception& e) {
    get_logger(LogChannel::APP).exception("Database check failed.", e);
    const auto* user_error = dynamic_cast<const UserError*>(&e);
    return reply.refusal(user_error ? user_error->what() : CHECK_FAILED, 500);
  }
  if (!result.ok) return reply.refusal(result.error.value_or(CHECK_FAILED), 400);
  ordered_json body = {{"ok", true}, {"initialized", true}};
  body["stats"] = maintenance_stats_json(context.database.stats());
  return reply.success(body);
}

Response handle_database_clear(const Request& request, AppContext& context) {
  // A browser is redirected, so that reloading the page does not clear again.
  const FormAnswer reply = page_answer(request, context, [](const ordered_json& body) {
    return Response::redirect("/maintenance?cleared=" + body["backup"].get<std::string>());
  });
  std::string backup_name;
  try {
    // A running search writes to the tables about to be dropped: it ends
    // first (its children get their grace period), and none starts until
    // the new database is in place.
    const auto hold = context.runner.stop_and_hold();
    const auto backup = context.database.recreate({"ai_configuration"});
    if (backup) backup_name = backup->filename().string();
    context.runner.mark_results_cleared();
    get_logger(LogChannel::APP)
        .info("Cleared all saved jobs and history" + (backup ? " (backup " + backup_name + ")." : "."));
  } catch (const std::exception& e) {
    get_logger(LogChannel::APP).exception("Clearing the saved jobs failed.", e);
    const auto* user_error = dynamic_cast<const UserError*>(&e);
    return reply.refusal(user_error ? user_error->what() : CLEAR_FAILED, 500);
  }
  ordered_json body = {{"ok", true}, {"cleared", true}, {"backup", backup_name}};
  body["stats"] = maintenance_stats_json(context.database.stats());
  return reply.success(body);
}

}  // namespace bw::web
