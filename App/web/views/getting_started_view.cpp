/*
 * Turns the set-up status, AI configuration and terms fields into the getting-started template's
 * values. It also derives the count of finished steps and whether a first search can start.
 */
#include "web/views/getting_started_view.h"

#include "web/setup_status.h"
#include "web/views/page_view.h"

namespace bw::web {

mustache::data getting_started_view(const GettingStartedInput& input) {
  mustache::data view = page_view("Getting started", "getting_started", {}, {"settings.css"});
  const auto flag = [&](const char* key) {
    // The object test comes first because value() throws on JSON that is not an object. A missing
    // key reads as false.
    return input.setup_status.is_object() && input.setup_status.value(key, false) == true;
  };
  view.set("resume_configured", flag("resume_configured"));
  view.set("job_preferences_configured", flag("job_preferences_configured"));
  view.set("required_setup_complete", flag("required_setup_complete"));
  view.set("ai_config", to_template_data(input.ai_config));
  view.set("ai_configured", input.ai_config.is_object() && input.ai_config.value("configured", false) == true);
  view.set("terms_accepted", input.terms_accepted);
  view.set("terms_accepted_date", input.terms_accepted_date);
  view.set("terms_url", input.terms_url);
  view.set("terms_unticked", input.terms_unticked);
  // Adds one each for the resume, the preferences, the terms and the AI configuration: resume and
  // terms alone give "2". required_setup_complete is not a step of its own and is left out of the
  // sum.
  const int done = static_cast<int>(flag("resume_configured")) + static_cast<int>(flag("job_preferences_configured")) +
                   static_cast<int>(input.terms_accepted) +
                   static_cast<int>(input.ai_config.is_object() && input.ai_config.value("configured", false) == true);
  view.set("steps_done", std::to_string(done));
  view.set("steps_total", std::to_string(SetupProgress::STEPS));
  // The last step is the first search, once nothing it needs is missing.
  view.set("ready_to_search", input.terms_accepted && flag("required_setup_complete"));
  return view;
}

}  // namespace bw::web
