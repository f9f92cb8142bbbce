// The maintenance page: the state of the job database, a check that repairs
// it in place, and clearing all saved jobs and history (backed up first,
// the AI keys kept).
#include "web/pages/maintenance.h"

#include <cstdio>
#include <string>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "storage/database.h"
#include "web/form_answer.h"
#include "web/routes.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

const char* const CHECK_FAILED = "The saved jobs could not be checked. Please try again.";
const char* const CLEAR_FAILED = "The saved jobs could not be cleared. Please try again.";

// "0 bytes", "812 bytes", "1.5 KB", "23.4 MB": units of 1024.
std::string readable_size(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

ordered_json stats_json(const DatabaseStats& stats) {
  ordered_json out = ordered_json::object();
  out["database_path"] = stats.database_path;
  out["database_exists"] = stats.database_exists;
  out["database_size"] = stats.database_size;
  out["database_size_text"] = readable_size(stats.database_size);
  out["jobs"] = stats.jobs;
  out["evaluations"] = stats.evaluations;
  out["processed_listings"] = stats.processed_listings;
  return out;
}

// What the page says after a plain form post (scripts answer in place).
struct Notice {
  bool ok;
  std::string text;
};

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
std::optional<Notice> notice_from(const Request& request) {
  if (auto cleared = request.query("cleared")) {
    std::string text = "All saved jobs and history were cleared.";
    if (is_backup_name(*cleared)) text += " The old database was backed up as " + *cleared + ".";
    return Notice{true, text};
  }
  return std::nullopt;
}

// A long path wraps at its separators rather than inside a name: the
// template puts a line-break opportunity after each part.
mustache::data path_parts(const std::string& path) {
  mustache::data parts{mustache::data::type::list};
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.find_first_of("/\\", begin);
    end = end == std::string::npos ? path.size() : end + 1;
    parts.push_back(path.substr(begin, end - begin));
    begin = end;
  }
  return parts;
}

Response render_maintenance(AppContext& context, const std::optional<Notice>& notice, int status = 200) {
  const DatabaseStats stats = context.database.stats();
  const bool needs_attention = !context.database.is_initialized();
  mustache::data view = page_view("Maintenance", "maintenance", {"maintenance.js"}, {"maintenance.css"});
  mustache::data figures{mustache::data::type::object};
  figures.set("database_path", stats.database_path);
  figures.set("database_path_parts", path_parts(stats.database_path));
  figures.set("database_exists", stats.database_exists);
  figures.set("database_size", readable_size(stats.database_size));
  figures.set("database_size_bytes", std::to_string(stats.database_size));
  // A file that cannot be verified is not counted: "0 jobs" would suggest
  // there is nothing to lose.
  const bool unverified = needs_attention && stats.database_exists;
  const auto figure = [&](std::int64_t n) { return unverified ? std::string("Unknown") : std::to_string(n); };
  figures.set("jobs", figure(stats.jobs));
  figures.set("evaluations", figure(stats.evaluations));
  figures.set("processed_listings", figure(stats.processed_listings));
  view.set("stats", figures);
  view.set("database_needs_attention", needs_attention);
  view.set("database_missing", !stats.database_exists);
  const std::string backup_dir = context.paths.DATABASE_BACKUP_DIR.string();
  view.set("backup_dir", backup_dir);
  view.set("backup_dir_parts", path_parts(backup_dir));
  view.set("search_running", context.runner.is_running());
  if (notice) {
    mustache::data shown{mustache::data::type::object};
    shown.set("text", notice->text);
    shown.set("ok", notice->ok);
    view.set("notice", shown);
  }
  return Response::html(context.templates.render_page("maintenance.html", view), status);
}

// A browser's plain post is shown the page with the outcome.
FormAnswer page_answer(const Request& request, AppContext& context,
                       std::function<Response(const ordered_json&)> success) {
  return FormAnswer(request,
                    {.success = std::move(success), .refusal = [&context](const std::string& sentence, int status) {
                       return render_maintenance(context, Notice{false, sentence}, status);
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
    return render_maintenance(context, Notice{true, "The database was checked and is ready."});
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
  body["stats"] = stats_json(context.database.stats());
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
  body["stats"] = stats_json(context.database.stats());
  return reply.success(body);
}

}  // namespace bw::web
