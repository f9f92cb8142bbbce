// View data shared by the dashboard and job page templates: one job row with
// its display fields, built from a job, its evaluation and the new-jobs window.
#pragma once

#include <optional>

#include "storage/decisions.h"
#include "web/posting_images.h"
#include "web/templates.h"

namespace bw::web {

// "Good match", "Possible match", "Poor match", or "" for none.
std::string recommendation_label(const std::optional<std::string>& recommendation);
// "Apply", "Save", "Pass", or "" for none.
std::string decision_label(const std::optional<std::string>& decision);

// The stored vocabularies in the words people use: "Remote", "Hybrid",
// "On-site", "Not given"; "Full-time", "Part-time", "Other" ("" for none).
std::string workplace_label(const std::string& workplace_type);
std::string job_type_label(const std::optional<std::string>& job_type);

// The job's fields plus display values: score_text, recommendation_label,
// recommendation_class, decision_label, decision_class, decided_<apply|save|
// pass>, decision_value (stored), found (local time), found_date, found_iso,
// is_new_since_search, held.
// The stored description as markup for {{{ }}}: character references
// decoded, then sanitised again.
std::string job_description_html(const std::optional<std::string>& description);

mustache::data job_row_view(const Job& job, const std::optional<Evaluation>& evaluation,
                            const std::optional<NewJobsWindow>& window);

// What the job page shows: the posting (its description already sanitised,
// with remote images held back unless asked for), the assessment and the
// decision buttons.
struct JobPageInput {
  Job job;
  std::optional<Evaluation> evaluation;
  std::optional<NewJobsWindow> window;
  PostingImages description;
  bool show_images = false;
  bool ai_configured = false;
};

mustache::data job_page_view(const JobPageInput& input);

}  // namespace bw::web
