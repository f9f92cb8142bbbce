/*
 * Turns stored jobs and evaluations into display values for the list and the job page.
 * job_row_view builds the fields both share, and job_page_view extends that row with the posting,
 * the assessment and the decision buttons. The label functions translate stored values into words,
 * and callers use an empty label to mean that there is nothing to show. Most optional values are
 * left out of the tree when absent, so templates can test for the key.
 */
#include "web/views/job_view.h"

#include "ai/evaluator.h"
#include "foundation/text.h"
#include "normalize/external_url.h"
#include "normalize/normalizer.h"
#include "normalize/sanitizer.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

// Missing text, unreadable JSON and anything but an array all give an empty list. Elements that
// are not strings or are blank are dropped, so ["Remote", " ", 3] yields one entry; kept strings
// are not trimmed.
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

// Sets the list and a companion flag, for example "concerns" and "has_concerns". An empty list
// sets neither, so the flag is never true over nothing.
void set_list(mustache::data& view, const char* name, const std::optional<std::string>& text) {
  mustache::data list = json_list_view(text);
  if (list.list_value().empty()) return;
  view.set(name, list);
  view.set(std::string("has_") + name, true);
}

}  // namespace

// A stored value outside the known three gives "" just as a missing one does, so job_row_view then
// sets neither label nor class.
std::string recommendation_label(const std::optional<std::string>& recommendation) {
  if (!recommendation) return "";
  if (*recommendation == AI_RECOMMENDATION_STRONG_FIT) return "Good match";
  if (*recommendation == AI_RECOMMENDATION_REVIEW) return "Possible match";
  if (*recommendation == AI_RECOMMENDATION_FAIL) return "Poor match";
  return "";
}

// Looks the value up in groups, so different stored values can share one label. The job page
// relies on this to choose the current button.
std::string decision_label(const std::optional<std::string>& decision) {
  if (!decision) return "";
  if (UI_APPLY_DECISIONS.contains(*decision)) return "Apply";
  if (UI_SAVE_DECISIONS.contains(*decision)) return "Save";
  if (UI_PASS_DECISIONS.contains(*decision)) return "Pass";
  return "";
}

// Unlike the other labels this is never empty, which is why job_page_view sets it without a test.
std::string workplace_label(const std::string& workplace_type) {
  if (workplace_type == WORKPLACE_REMOTE) return "Remote";
  if (workplace_type == WORKPLACE_HYBRID) return "Hybrid";
  if (workplace_type == WORKPLACE_ONSITE) return "On-site";
  return "Not given";
}

std::string job_type_label(const std::optional<std::string>& job_type) {
  if (!job_type) return "";
  if (*job_type == JOB_TYPE_FULL_TIME) return "Full-time";
  if (*job_type == JOB_TYPE_PART_TIME) return "Part-time";
  if (*job_type == JOB_TYPE_OTHER) return "Other";
  return "";
}

mustache::data job_row_view(const Job& job, const std::optional<Evaluation>& evaluation,
                            const std::optional<NewJobsWindow>& window) {
  mustache::data row{mustache::data::type::object};
  // A job without an id is given "0".
  row.set("id", std::to_string(job.id.value_or(0)));
  row.set("title", job.title);
  row.set("company", job.company);
  if (job.location && !is_blank(*job.location)) row.set("location", *job.location);
  if (job.salary && !is_blank(*job.salary)) row.set("salary", *job.salary);
  if (job.discovered_at) {
    const std::string found = filter_localtime(format_utc_iso(*job.discovered_at)).value_or("");
    row.set("found", found);
    // Cuts at the first space. If there is none, find returns npos and substr keeps the whole
    // text, so an empty time stays empty.
    row.set("found_date", found.substr(0, found.find(' ')));  // the list has room for the day alone
    row.set("found_iso", format_utc_iso(*job.discovered_at));
  }
  if (in_new_jobs_window(window, job.discovered_at)) row.set("is_new_since_search", true);
  if (evaluation) {
    if (evaluation->score) row.set("score_text", std::to_string(*evaluation->score));
    const std::string label = recommendation_label(evaluation->ai_recommendation);
    if (!label.empty()) {
      row.set("recommendation_label", label);
      // A non-empty label means ai_recommendation holds a value, so it can be dereferenced here.
      // Unknown values were already turned away by the label, which leaves "poor" for the fail
      // case alone.
      const std::string& r = *evaluation->ai_recommendation;
      row.set("recommendation_class", r == AI_RECOMMENDATION_STRONG_FIT ? "good"
                                      : r == AI_RECOMMENDATION_REVIEW   ? "possible"
                                                                        : "poor");
    }
    const std::string decision = decision_label(evaluation->user_decision);
    if (!decision.empty()) {
      row.set("decision_label", decision);
      // The label, not the stored value, feeds the class and the flag name: "Apply" gives the
      // class "apply" and the key "decided_apply". decision_value keeps the stored spelling.
      row.set("decision_class", to_lower_ascii(decision));
      row.set("decided_" + to_lower_ascii(decision), true);
      row.set("decision_value", *evaluation->user_decision);
    }
    if (evaluation->state == EvaluationState::QUARANTINE) row.set("held", true);
  }
  return row;
}

// Some boards deliver entity-escaped markup, stored as escaped text: unescape
// it, then sanitise once more, so only allow-listed markup reaches the page.
std::string job_description_html(const std::optional<std::string>& description) {
  if (!description) return "";
  return sanitize_job_description(filter_unescape(*description));
}

// Starts from the same row as the list, so both pages show a job's shared fields alike, then adds
// what only the full page has.
mustache::data job_page_view(const JobPageInput& input) {
  const Job& job = input.job;
  // The navigation key is the dashboard's, so that entry stays current while a job is open.
  mustache::data view = page_view(job.title, "dashboard", {"keyboard.js", "job.js"}, {"dashboard.css"});
  mustache::data job_view = job_row_view(job, input.evaluation, input.window);
  // The link is set only when safe_external_url returns one; otherwise the page has no url key to
  // render.
  if (const auto url = safe_external_url(job.url)) job_view.set("url", *url);
  job_view.set("workplace_type", workplace_label(job.workplace_type));
  if (const std::string type = job_type_label(job.job_type); !type.empty()) job_view.set("job_type", type);
  if (job.travel_percent) job_view.set("travel_percent", std::to_string(*job.travel_percent));
  if (!is_blank(input.description.html)) job_view.set("description_html", input.description.html);
  // Set only when the description has remote images and they were not asked for.
  if (input.description.has_remote && !input.show_images) job_view.set("remote_images_held", true);
  view.set("job", job_view);

  if (input.evaluation) {
    const Evaluation& e = *input.evaluation;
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
    // Release is offered only for a held job on which no decision is stored.
    if (held && !e.user_decision) ev.set("can_release", true);
    view.set("evaluation", ev);
  } else {
    // An explicit false makes the template's evaluation section render nothing.
    view.set("evaluation", false);
  }
  const std::optional<std::string> decision = input.evaluation ? input.evaluation->user_decision : std::nullopt;
  mustache::data buttons{mustache::data::type::list};
  for (const auto& [value, label, key] :
       {std::tuple{DECISION_APPLY, "Apply", "a"}, std::tuple{DECISION_SAVE, "Save", "s"},
        std::tuple{DECISION_PASS, "Pass", "p"}}) {
    mustache::data b{mustache::data::type::object};
    b.set("value", value);
    b.set("label", label);
    b.set("key", key);
    b.set("class", to_lower_ascii(label));
    // Compared by label rather than by stored value, so any value in UI_APPLY_DECISIONS marks the
    // Apply button, even if it differs from the value that button carries.
    if (decision_label(decision) == label) b.set("current", true);
    buttons.push_back(b);
  }
  view.set("decision_buttons", buttons);
  // Follows the stored decision itself, so a decision that has no label can still be cleared.
  if (decision) view.set("can_clear", true);
  // This test also takes the evaluation into account, whereas the row's is_new_since_search looks
  // at the window and discovery time alone.
  view.set("is_new", is_new_job(input.window, job, input.evaluation));
  view.set("ai_configured", input.ai_configured);
  return view;
}

}  // namespace bw::web
