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
#include "web/posting_images.h"
#include "web/routes.h"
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

mustache::data json_list_view(const std::optional<std::string>& text) {
  mustache::data list{mustache::data::type::list};
  if (!text) return list;
  const auto value = filter_fromjson(*text);
  if (!value || !value->is_array()) return list;
  for (const auto& item : *value) {
    if (item.is_string() && !is_blank(item.get<std::string>())) list.push_back(item.get<std::string>());
  }
  return list;
}

void set_list(mustache::data& view, const char* name, const std::optional<std::string>& text) {
  mustache::data list = json_list_view(text);
  if (list.list_value().empty()) return;
  view.set(name, list);
  view.set(std::string("has_") + name, true);
}

}  // namespace

// Some boards deliver entity-escaped markup, stored as escaped text: unescape
// it, then sanitise once more, so only allow-listed markup reaches the page.
std::string job_description_html(const std::optional<std::string>& description) {
  if (!description) return "";
  return sanitize_job_description(filter_unescape(*description));
}

namespace {

Response refusal(const UserError& error) {
  return Response::text(error.what(), error.kind() == ErrorKind::not_found ? 404 : 400);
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
  const Loaded loaded = with_unit_of_work([&](UnitOfWork& uow) {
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

  mustache::data view = page_view(job.title, "dashboard", {"keyboard.js", "job.js"}, {"dashboard.css"});
  mustache::data job_view = job_row_view(job, loaded.evaluation, loaded.window);
  if (const auto url = safe_external_url(job.url)) job_view.set("url", *url);
  job_view.set("workplace_type", job.workplace_type);
  if (job.job_type) job_view.set("job_type", *job.job_type);
  if (job.travel_percent) job_view.set("travel_percent", std::to_string(*job.travel_percent));
  // Images from other sites load only when the user asked for this posting's.
  const bool show_images = request.query("images").value_or("") == "show";
  const PostingImages description = hold_back_remote_images(job_description_html(job.description), show_images);
  if (!is_blank(description.html)) job_view.set("description_html", description.html);
  if (description.has_remote && !show_images) job_view.set("remote_images_held", true);
  view.set("job", job_view);

  if (loaded.evaluation) {
    const Evaluation& e = *loaded.evaluation;
    mustache::data ev{mustache::data::type::object};
    ev.set("state", std::string(evaluation_state_value(e.state)));
    if (e.score) ev.set("score", std::to_string(*e.score));
    set_list(ev, "fit_reasons", e.ai_fit_reasons);
    set_list(ev, "concerns", e.ai_concerns);
    set_list(ev, "unknowns", e.ai_unknowns);
    set_list(ev, "hard_constraint_violations", e.ai_hard_constraint_violations);
    set_list(ev, "hard_filter_reasons", e.hard_filter_reason);
    if (e.user_decision) ev.set("user_decision", *e.user_decision);
    if (e.decided_at) ev.set("decided_at", filter_localtime(format_utc_iso(*e.decided_at)).value_or(""));
    const bool held = e.state == EvaluationState::QUARANTINE;
    if (held) ev.set("held", true);
    if (held && !e.user_decision) ev.set("can_release", true);
    view.set("evaluation", ev);
  } else {
    view.set("evaluation", false);
  }
  const std::optional<std::string> decision = loaded.evaluation ? loaded.evaluation->user_decision : std::nullopt;
  mustache::data buttons{mustache::data::type::list};
  for (const auto& [value, label, key] :
       {std::tuple{"APPLY", "Apply", "a"}, std::tuple{"SAVE", "Save", "s"}, std::tuple{"PASS", "Pass", "p"}}) {
    mustache::data b{mustache::data::type::object};
    b.set("value", value);
    b.set("label", label);
    b.set("key", key);
    b.set("class", to_lower_ascii(label));
    if (decision_label(decision) == label) b.set("current", true);
    buttons.push_back(b);
  }
  view.set("decision_buttons", buttons);
  if (decision) view.set("can_clear", true);
  view.set("is_new", is_new_job(loaded.window, job, loaded.evaluation));
  view.set("ai_configured", ai_is_configured());
  Response page = Response::html(context.templates.render_page("job.html", view));
  if (show_images && description.has_remote) page.with_header("Content-Security-Policy", content_security_policy(true));
  return page;
}

Response handle_job_activate(const Request& request, AppContext&) {
  const auto job_id = job_id_of(request);
  if (!job_id) return Response::text("Job not found", 404);
  try {
    activate_job(*job_id);
  } catch (const UserError& error) {
    if (error.kind() == ErrorKind::internal) throw;
    return refusal(error);
  }
  return Response::redirect("/job/" + std::to_string(*job_id));
}

Response handle_job_decision(const Request& request, AppContext&) {
  const std::string requested = request.form("decision").value_or("");
  const auto job_id = job_id_of(request);
  try {
    if (!job_id) {
      // Checked in the same order as for any other job: the value first.
      record_job_decision(-1, requested, now_utc());
    }
    record_job_decision(*job_id, requested, now_utc());
  } catch (const UserError& error) {
    if (error.kind() == ErrorKind::internal) throw;
    return refusal(error);
  }
  return Response::redirect("/job/" + std::to_string(*job_id));
}

}  // namespace bw::web
