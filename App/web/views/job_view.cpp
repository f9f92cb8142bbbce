#include "web/views/job_view.h"

#include "foundation/text.h"

namespace bw::web {

std::string recommendation_label(const std::optional<std::string>& recommendation) {
  if (!recommendation) return "";
  if (*recommendation == "STRONG FIT") return "Good Match";
  if (*recommendation == "REVIEW") return "Possible Match";
  if (*recommendation == "FAIL") return "Poor Match";
  return "";
}

std::string decision_label(const std::optional<std::string>& decision) {
  if (!decision) return "";
  if (UI_APPLY_DECISIONS.contains(*decision)) return "Apply";
  if (UI_SAVE_DECISIONS.contains(*decision)) return "Save";
  if (UI_PASS_DECISIONS.contains(*decision)) return "Pass";
  return "";
}

mustache::data job_row_view(const Job& job, const std::optional<Evaluation>& evaluation,
                            const std::optional<NewJobsWindow>& window) {
  mustache::data row{mustache::data::type::object};
  row.set("id", std::to_string(job.id.value_or(0)));
  row.set("title", job.title);
  row.set("company", job.company);
  if (job.location && !is_blank(*job.location)) row.set("location", *job.location);
  if (job.salary && !is_blank(*job.salary)) row.set("salary", *job.salary);
  if (job.discovered_at) {
    row.set("found", filter_localtime(format_utc_iso(*job.discovered_at)).value_or(""));
    row.set("found_iso", format_utc_iso(*job.discovered_at));
  }
  if (in_new_jobs_window(window, job.discovered_at)) row.set("is_new_since_search", true);
  if (evaluation) {
    if (evaluation->score) row.set("score_text", std::to_string(*evaluation->score));
    const std::string label = recommendation_label(evaluation->ai_recommendation);
    if (!label.empty()) {
      row.set("recommendation_label", label);
      const std::string& r = *evaluation->ai_recommendation;
      row.set("recommendation_class", r == "STRONG FIT" ? "good" : r == "REVIEW" ? "possible" : "poor");
    }
    const std::string decision = decision_label(evaluation->user_decision);
    if (!decision.empty()) {
      row.set("decision_label", decision);
      row.set("decision_class", to_lower_ascii(decision));
    }
    if (evaluation->state == EvaluationState::QUARANTINE) row.set("held", true);
  }
  return row;
}

}  // namespace bw::web
