// The applications page: the list by stage, stage moves with Undo, notes and
// next steps, removal, and the two CSV downloads. Every change is a plain
// form post that comes back to the list; in-page requests get JSON.
#include "web/pages/applications.h"

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "storage/decided_jobs.h"
#include "storage/persistence.h"
#include "web/form_answer.h"
#include "web/views/applications_view.h"

namespace bw::web {

namespace {

constexpr std::size_t QUERY_LIMIT = 200;

// Text that is not a number and negative numbers both give nullopt, so callers have one case to
// handle; zero passes.
std::optional<std::int64_t> application_id_of(const Request& request) {
  const auto value = parse_int_strict(request.path_param("application_id"));
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Meant to be called inside a reply.run callback, so that a bad id is thrown there and not while
// the reply is still being built.
std::int64_t required_id(const Request& request) {
  const auto id = application_id_of(request);
  if (!id) throw UserError("Application not found", ErrorKind::not_found);
  return *id;
}

// The label lookup doubles as validation: a stage without a label becomes an empty string, which
// list_address leaves out of the address.
std::string stage_filter_of(const std::optional<std::string>& value) {
  const std::string wanted = value.value_or("");
  return application_stage_label(wanted).empty() ? std::string() : wanted;
}

std::string query_of(const std::optional<std::string>& value) {
  std::string text = trim(value.value_or(""));
  if (text.size() > QUERY_LIMIT) text.resize(QUERY_LIMIT);
  return text;
}

// The list's address with the filters a form carried back.
std::string list_address(const Request& request, const std::string& extra, std::int64_t anchor = 0) {
  std::string address = "/applications";
  std::string params;
  // Empty values are skipped, and the first parameter written gets the question mark. With
  // return_q " data ", no stage, extra "done=7.3" and anchor 7 the result is
  // /applications?q=data&done=7.3#application-7.
  const auto add = [&](const std::string& name, const std::string& value) {
    if (value.empty()) return;
    params += (params.empty() ? "?" : "&") + name + "=" + percent_encode(value);
  };
  add("q", query_of(request.form("return_q")));
  add("stage", stage_filter_of(request.form("return_stage")));
  // The extra part arrives as a finished name=value pair and is not encoded here, so callers must
  // pass text that is already fit for an address.
  if (!extra.empty()) params += (params.empty() ? "?" : "&") + extra;
  address += params;
  if (anchor > 0) address += "#application-" + std::to_string(anchor);
  return address;
}

// Where the job database still holds an application's posting, its row id.
std::map<std::int64_t, std::int64_t> current_job_ids(const AppContext& context,
                                                     const std::vector<Application>& applications) {
  // An application whose posting has no row in the jobs table simply has no entry in the map, so a
  // lookup must allow for a missing id.
  std::map<std::int64_t, std::int64_t> ids;
  if (applications.empty() || !context.database.is_initialized()) return ids;
  try {
    context.database.read([&](UnitOfWork& uow) {
      for (const auto& a : applications) {
        SQLite::Statement& query = uow.statement("SELECT id FROM jobs WHERE source = ? AND source_job_id = ?");
        query.bind(1, a.source);
        query.bind(2, a.source_job_id);
        if (query.executeStep()) ids[a.id] = query.getColumn(0).getInt64();
        // SQLite refuses new bindings on a statement that was stepped and not reset, so each round
        // leaves it ready for the next application.
        query.tryReset();
      }
    });
  } catch (const std::exception& error) {
    // A failed lookup costs the page its job links and nothing else; ids found before the failure
    // are still returned.
    get_logger(LogChannel::APP).exception("Could not link the applications to their jobs", error);
  }
  return ids;
}

// Reads the value that a stage move puts in the redirect: "7.3" means application 7, change 3. A
// missing dot or a part that is not a number gives nullopt, and the page then shows no completed
// move.
std::optional<DoneMove> done_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto dot = value->find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto id = parse_int_strict(value->substr(0, dot));
  const auto change = parse_int_strict(value->substr(dot + 1));
  if (!id || !change) return std::nullopt;
  return DoneMove{static_cast<std::int64_t>(*id), static_cast<std::int64_t>(*change)};
}

// Serves both the plain page and the page shown again after a refused form, which differ in where
// the filters come from.
Response render_list(const Request& request, AppContext& context, std::optional<std::string> error = std::nullopt,
                     int status = 200) {
  ApplicationsPageInput input;
  input.list = context.applications.list();
  // On a POST the filters sit in the form's return_ fields, on a GET in the address. Reading the
  // wrong source would lose the user's search when a refusal redraws the list.
  const bool from_form = request.method() == "POST";
  input.query = query_of(from_form ? request.form("return_q") : request.query("q"));
  input.stage_filter = stage_filter_of(from_form ? request.form("return_stage") : request.query("stage"));
  input.today = local_date(now_utc());
  input.job_ids = current_job_ids(context, input.list.applications);
  for (const auto& file : ApplicationStore::set_aside_files())
    input.set_aside_names.push_back(file.filename().string());
  // A refused post has no completed move to report, so done is read on a GET alone.
  if (!from_form) input.done = done_of(request.query("done"));
  input.error = std::move(error);
  return Response::html(context.templates.render_page("applications.html", applications_page_view(input)), status);
}

// A browser's plain post returns to the list, or sees it again with the refusal.
FormAnswer list_answer(const Request& request, AppContext& context,
                       std::function<Response(const ordered_json&)> success) {
  // Both callbacks reach the request and the context by reference, so the answer must be used
  // within the handler that made it.
  return FormAnswer(request, {.success = std::move(success),
                              .refusal = [&request, &context](const std::string& sentence, int status) {
                                return render_list(request, context, sentence, status);
                              }});
}

// The file name goes between the quotes unescaped, so pass a fixed name without quotes, as the two
// exports do.
Response csv_download(std::string body, const std::string& filename) {
  Response response = Response::text(std::move(body));
  response.content_type = "text/csv; charset=utf-8";
  response.with_header("Content-Disposition", "attachment; filename=\"" + filename + "\"");
  return response;
}

}  // namespace

Response handle_applications_page(const Request& request, AppContext& context) { return render_list(request, context); }

Response handle_application_stage(const Request& request, AppContext& context) {
  // The success callback captures id by reference. It starts at 0 for an unreadable id and is set
  // again by required_id inside run, before the redirect that uses it is built.
  std::int64_t id = application_id_of(request).value_or(0);
  const FormAnswer reply = list_answer(request, context, [&](const ordered_json& body) {
    return Response::redirect(list_address(
        request, "done=" + std::to_string(id) + "." + std::to_string(body["change_id"].get<int64_t>()), id));
  });
  return reply.run([&] {
    id = required_id(request);
    // Absent fields reach the store as empty strings. The date is trimmed while the note is passed
    // as typed, and today's local date goes along as the last argument.
    const StageChange change =
        context.applications.move(id, request.form("stage").value_or(""), trim(request.form("date").value_or("")),
                                  request.form("note").value_or(""), local_date(now_utc()));
    return ordered_json{{"ok", true},
                        {"change_id", change.id},
                        {"stage", change.stage},
                        {"stage_label", application_stage_label(change.stage)},
                        {"date", change.date}};
  });
}

Response handle_application_undo(const Request& request, AppContext& context) {
  // Here the id serves the redirect's anchor, where 0 means no anchor; the id that is acted on
  // comes from required_id below.
  const std::int64_t id = application_id_of(request).value_or(0);
  const FormAnswer reply = list_answer(
      request, context, [&](const ordered_json&) { return Response::redirect(list_address(request, {}, id)); });
  return reply.run([&] {
    // A change id that is not a number is refused before the application id is looked at and
    // before the store is called.
    const auto change = parse_int_strict(request.form("change_id").value_or(""));
    if (!change) throw UserError("Only the latest stage change can be undone.");
    context.applications.undo(required_id(request), static_cast<std::int64_t>(*change));
    return ordered_json{{"ok", true}};
  });
}

Response handle_application_details(const Request& request, AppContext& context) {
  const std::int64_t id = application_id_of(request).value_or(0);
  const FormAnswer reply = list_answer(
      request, context, [&](const ordered_json&) { return Response::redirect(list_address(request, {}, id)); });
  return reply.run([&] {
    // Notes are passed on exactly as typed, line breaks and outer spaces included, while the next
    // step loses its outer spaces.
    context.applications.update_details(required_id(request), request.form("notes").value_or(""),
                                        trim(request.form("next_step").value_or("")));
    return ordered_json{{"ok", true}};
  });
}

Response handle_application_remove(const Request& request, AppContext& context) {
  // The redirect carries no anchor, because the row it would point to has just been removed.
  const FormAnswer reply =
      list_answer(request, context, [&](const ordered_json&) { return Response::redirect(list_address(request, {})); });
  return reply.run([&] {
    // The id is checked before the tick box, so a bad id answers "not found" even when the
    // confirmation is missing too.
    const std::int64_t id = required_id(request);
    if (request.form("confirm").value_or("") != "1") {
      throw UserError("Tick the box to confirm that the application and its history should be removed.");
    }
    context.applications.remove(id);
    return ordered_json{{"ok", true}};
  });
}

Response handle_applications_export(const Request&, AppContext& context) {
  const ApplicationList list = context.applications.list();
  // An empty CSV would look like a user without applications, so an unreadable file gets a 503
  // instead of a download.
  if (list.unreadable) {
    return Response::text("The applications file could not be read; nothing was exported.", 503);
  }
  return csv_download(applications_csv(list.applications), "applications.csv");
}

Response handle_jobs_export(const Request&, AppContext& context) {
  std::vector<DecidedJob> jobs;
  // Before the database is set up the list stays empty, and the download is still a CSV built from
  // no jobs.
  if (context.database.is_initialized()) jobs = context.database.read(load_decided_jobs);
  return csv_download(decided_jobs_csv(jobs), "jobs.csv");
}

void remove_application_after_clear(AppContext& context, std::int64_t job_id, const DecisionOutcome& outcome) {
  // Nothing is removed while the outcome still holds a stored decision, or when there was no
  // earlier decision to clear.
  if (outcome.stored || !outcome.previous) return;
  // Applications are found by source and source job id, not by the database's row id, so the job
  // is loaded first to get that pair.
  const auto job = context.database.read([&](UnitOfWork& uow) { return load_job(uow, job_id); });
  if (!job) return;
  if (const auto application = context.applications.find_for_job(job->source, job->source_job_id)) {
    context.applications.remove(application->id);
  }
}

}  // namespace bw::web
