// The job page: the posting, the AI's assessment, the decision buttons and
// the release of a held job. Decisions and releases are plain form posts
// that come back to the page.
#include "web/pages/job.h"

#include "ai/ai_provider.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "normalize/external_url.h"
#include "normalize/sanitizer.h"
#include "storage/persistence.h"
#include "web/form_answer.h"
#include "web/pages/applications.h"
#include "web/posting_images.h"
#include "web/routes.h"
#include "web/views/applications_view.h"
#include "web/views/job_view.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

// Route ids are decimal digits; a number too large for a row id names no job.
std::optional<std::int64_t> job_id_of(const Request& request) {
  const auto value = parse_int_strict(request.path_param("job_id"));
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

namespace {

// In-page requests get the JSON answer, so a script never follows a redirect
// into a page it would throw away; programs and a browser's plain post keep
// the redirect back to the job and the plain-text refusal.
Response decision_answer(const Request& request, std::int64_t job_id, const std::function<ordered_json()>& change) {
  if (request.is_ajax()) return FormAnswer(request, {}).run(change);
  try {
    change();
  } catch (const UserError& error) {
    if (error.kind() == ErrorKind::internal) throw;
    return Response::text(error.what(), refusal_status(error.kind()));
  }
  return Response::redirect("/job/" + std::to_string(job_id));
}

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// What a list needs to update its row and offer an undo: the stored
// decision before and after, and the after one as the buttons name it.
ordered_json decision_body(const DecisionOutcome& outcome) {
  return ordered_json{{"ok", true},
                      {"previous", optional_text(outcome.previous)},
                      {"decision", optional_text(outcome.stored)},
                      {"label", decision_label(outcome.stored)}};
}

// "" names no decision; an absent field is refused like a bad value.
std::optional<std::string> posted_decision(const Request& request, const char* name) {
  const auto value = request.form(name);
  if (!value) throw UserError("Invalid decision");
  if (value->empty()) return std::nullopt;
  return *value;
}

}  // namespace

Response handle_job(const Request& request, AppContext& context) {
  const auto job_id = job_id_of(request);
  if (!job_id) return Response::text("Job not found", 404);
  struct Loaded {
    std::optional<Job> job;
    std::optional<Evaluation> evaluation;
    std::optional<NewJobsWindow> window;
  };
  const Loaded loaded = context.database.read([&](UnitOfWork& uow) {
    Loaded l;
    l.job = load_job(uow, *job_id);
    if (l.job) {
      l.evaluation = load_evaluation(uow, *job_id);
      l.window = load_new_jobs_window(uow);
    }
    return l;
  });
  if (!loaded.job) return Response::text("Job not found", 404);
  const Job& job = *loaded.job;
  // Images from other sites load only when the user asked for this posting's.
  const bool show_images = request.query("images").value_or("") == "show";
  const PostingImages description = hold_back_remote_images(job_description_html(job.description), show_images);
  const JobPageInput input{job, loaded.evaluation, loaded.window, description, show_images, context.ai_configured()};
  mustache::data view = job_page_view(input);
  if (const auto application = context.applications.find_for_job(job.source, job.source_job_id)) {
    view.set("application", application_summary_view(*application, local_date(now_utc())));
  }
  Response page = Response::html(context.templates.render_page("job.html", view));
  if (show_images && description.has_remote) page.with_header("Content-Security-Policy", content_security_policy(true));
  return page;
}

Response handle_job_activate(const Request& request, AppContext&) {
  const auto job_id = job_id_of(request);
  return decision_answer(request, job_id.value_or(-1), [&] {
    if (!job_id) throw UserError("Job not found", ErrorKind::not_found);
    activate_job(*job_id);
    return ordered_json{{"ok", true}};
  });
}

Response handle_job_decision(const Request& request, AppContext& context) {
  const std::string requested = request.form("decision").value_or("");
  const auto job_id = job_id_of(request);
  const bool remove_application = request.form("remove_application").value_or("") == "1";
  // A job id no row can have is checked like any other: the value first.
  return decision_answer(request, job_id.value_or(-1), [&] {
    const DecisionOutcome outcome = record_job_decision(job_id.value_or(-1), requested, now_utc());
    if (remove_application) remove_application_after_clear(context, job_id.value_or(-1), outcome);
    return decision_body(outcome);
  });
}

Response handle_job_decision_undo(const Request& request, AppContext&) {
  const auto job_id = job_id_of(request);
  return decision_answer(request, job_id.value_or(-1), [&] {
    const auto restored = posted_decision(request, "restore");
    const auto taking_back = posted_decision(request, "taking_back");
    return decision_body(restore_job_decision(job_id.value_or(-1), restored, taking_back, now_utc()));
  });
}

}  // namespace bw::web
