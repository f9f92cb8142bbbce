// The getting-started page: what set-up is still missing, and the terms of
// use to accept before a first search.
#include "web/pages/getting_started.h"

#include "ai/ai_provider.h"
#include "foundation/profile.h"
#include "web/settings_forms.h"
#include "web/setup_status.h"
#include "web/views/getting_started_view.h"

namespace bw::web {

Response handle_getting_started(const Request& request, AppContext& context) {
  const ordered_json profile = context.profiles.load();
  GettingStartedInput input;
  input.setup_status = get_setup_status(profile);
  input.ai_config = get_ai_config();
  input.terms_accepted = terms_are_accepted(profile);
  input.terms_accepted_date = terms_accepted_date(profile);
  input.terms_url = TERMS_URL;
  input.terms_unticked = request.query("terms_unticked").has_value() && !input.terms_accepted;
  return Response::html(context.templates.render_page("getting_started.html", getting_started_view(input)));
}

Response handle_accept_terms(const Request& request, AppContext& context) {
  // Without the tick nothing changes; the page says so beside the button.
  if (request.form("accept_terms").value_or("") != "on") {
    return Response::redirect("/getting-started?terms_unticked=1#step-terms");
  }
  update_checked(context.profiles, [](ordered_json& profile) {
    profile["terms"] = accepted_terms(now_utc());
    // The welcome has done its work: no browser is sent here again.
    profile["first_launch_seen"] = true;
  });
  return Response::redirect("/getting-started");
}

}  // namespace bw::web
