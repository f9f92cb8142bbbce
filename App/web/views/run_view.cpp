/*
 * Builds the run page from the source choices, the current run status and the set-up state.
 * shown_run derives the wording and flags for the run, while the output lines and the running flag
 * come straight from the status. Notices and errors are added only when they apply.
 */
#include "web/views/run_view.h"

#include "web/views/page_view.h"

namespace bw::web {

namespace {

// Ties the part of the settings an error concerns to the link that leads there.
struct ErrorTarget {
  const char* target;
  const char* link;
  const char* text;
};

// The target texts have to match the run_error_target values exactly; one that is not listed
// leaves the error without a link.
constexpr ErrorTarget ERROR_TARGETS[] = {
    {"location", "/settings#location", "Open location settings"},
    {"target-roles", "/settings#job-titles", "Open job title settings"},
};

mustache::data sources_list(const std::vector<SourceChoice>& sources) {
  mustache::data list{mustache::data::type::list};
  for (const auto& source : sources) {
    mustache::data item{mustache::data::type::object};
    item.set("key", source.key);
    item.set("name", source.name);
    item.set("checked", source.checked);
    list.push_back(item);
  }
  return list;
}

mustache::data output_list(const std::vector<OutputLine>& output) {
  mustache::data list{mustache::data::type::list};
  for (const auto& line : output) {
    mustache::data item{mustache::data::type::object};
    item.set("kind", std::string(kind_name(line.kind)));
    const std::string glyph(glyph_of(line.kind));
    // The flag is always set, but the glyph itself only when there is one, so a line kind without
    // a glyph still shows its text.
    item.set("has_glyph", !glyph.empty());
    if (!glyph.empty()) item.set("glyph", glyph);
    item.set("text", line.text);
    list.push_back(item);
  }
  return list;
}

}  // namespace

mustache::data run_view(const RunPageInput& input) {
  mustache::data view = page_view("Run search", "run", {"run.js"}, {"run.css"});
  view.set("sources", sources_list(input.sources));

  const RunStatus& status = input.status;
  // Worked out once, so the state, step, percentage and summary below all describe the same
  // moment.
  const ShownRun shown = shown_run(status);
  view.set("running", status.running);
  view.set("status", shown.state);
  view.set("idle", shown.state == "idle");
  view.set("state_label", shown.state_label);
  // The same status as JSON text, next to the values already laid out for the template.
  view.set("status_json", status_json(status).dump());
  view.set("step_text", shown.step_text);
  // A separate flag, because a percentage of 0 is a real value and differs from having none.
  view.set("has_percent", shown.percent.has_value());
  if (shown.percent) view.set("percent", std::to_string(*shown.percent));
  if (shown.failure) view.set("run_failed", *shown.failure);
  view.set("output", output_list(status.output));
  view.set("has_output", !status.output.empty());
  view.set("stop_requested", shown.stopping);
  view.set("finished", shown.finished);
  view.set("done_text", shown.done_text);
  if (!shown.summary_text.empty()) view.set("summary_text", shown.summary_text);
  view.set("job_count", shown.job_count_text);
  view.set("evaluated_count", shown.evaluated_count_text);

  view.set("resume_configured", input.setup.resume_configured);
  view.set("job_preferences_configured", input.setup.job_preferences_configured);
  view.set("required_setup_complete", input.setup.required_setup_complete);
  view.set("terms_accepted", input.terms_accepted);
  view.set("terms_url", input.terms_url);
  view.set("ai_configured", input.ai_configured);

  if (input.terms_required) view.set("terms_required", true);
  if (input.resume_required) view.set("resume_required", true);
  // The target matters only alongside a message; with no error text, neither the message nor a
  // link is set.
  if (!input.run_error.empty()) {
    view.set("run_error", input.run_error);
    for (const auto& target : ERROR_TARGETS) {
      // Skips rows for other targets: "location" passes only the first row and links to
      // "/settings#location".
      if (input.run_error_target != target.target) continue;
      view.set("run_error_link", std::string(target.link));
      view.set("run_error_link_text", std::string(target.text));
    }
  }
  return view;
}

}  // namespace bw::web
