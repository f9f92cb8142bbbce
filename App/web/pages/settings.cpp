// The settings page and its endpoints. The field rules live in
// settings_forms.cpp.
//
// The JSON endpoints answer JSON to every client; a plain form post from a
// browser without scripts (it asks for text/html and carries no in-page
// marker) is sent back to the page with the message instead, so every
// section also works as an ordinary form.
#include "web/pages/settings.h"

#include <algorithm>
#include <cstdio>

#include "ai/ai_provider.h"
#include "ai/resume.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "web/countries.h"
#include "web/form_answer.h"
#include "web/routes.h"
#include "web/settings_forms.h"
#include "web/setup_status.h"
#include "web/views/settings_view.h"

namespace bw::web {

namespace {

// Shows the settings and stores changes to the profile, the resume and the AI keys. The handlers
// that change something put their work in a lambda run through answer or resume_answer, which turn
// its outcome into JSON or into a redirect with the outcome in the query. handle_settings_page
// turns that query back into notices beside the right section. Profile changes go through
// update_checked, while the resume and the keys have their own storage calls. The names listed
// here are the only fields the general save picks up from a form.
const char* const SAVE_FIELDS[] = {"city",
                                   "country",
                                   "state",
                                   "state_other",
                                   "workplace_type",
                                   "job_type",
                                   "minimum_base_salary",
                                   "maximum_travel_percent",
                                   "learning_min_decisions",
                                   "company_suggestion_threshold",
                                   "max_parallel_requests",
                                   "max_parallel_boards",
                                   "target_role",
                                   "allowed_country"};

// The section names accepted from a form or a query. One missing here falls back to the handler's
// own section when posted, and its notice is not shown on the page.
const char* const SECTIONS[] = {"location",       "work",   "salary", "travel",      "learning", "job-titles",
                                "work-countries", "resume", "ai",     "ai-requests", "search"};

// The result goes into a redirect address without encoding, so posted text is returned only when
// it equals a known name.
std::string section_of(const Request& request, const char* fallback) {
  const std::string section = trim(request.form("section").value_or(""));
  for (const char* known : SECTIONS) {
    if (section == known) return section;
  }
  return fallback;
}

// The fragment has to come last, since everything after "#" belongs to it. A saved salary section
// gives /settings?section=salary&saved=1#salary, which carries the outcome and scrolls to the
// section.
Response back_to_settings(const std::string& section, const std::string& query) {
  return Response::redirect("/settings?" + query + "#" + section);
}

// Answers a JSON endpoint: JSON for scripts; for a plain browser post, the
// settings page again with the outcome shown in the section.
Response answer(const Request& request, const char* section, const std::function<ordered_json()>& action) {
  // The two lambdas below hold this string by reference. That works because reply is run before
  // the function returns; a reply handed to the caller would need its own copy.
  const std::string target = section_of(request, section);
  const FormAnswer reply(
      request,
      {.success = [&](const ordered_json&) { return back_to_settings(target, "section=" + target + "&saved=1"); },
       .refusal =
           [&](const std::string& sentence, int) {
             return back_to_settings(target, "section=" + target + "&error=" + percent_encode(sentence));
           }});
  return reply.run(action);
}

// The resume section reports by its own query parameters.
FormAnswer resume_answer(const Request& request, const char* saved_flag) {
  // This object outlives the function, so the lambda copies the saved_flag pointer instead of
  // referring to the parameter. The text behind it must last as well; the callers pass string
  // literals.
  return FormAnswer(
      request,
      {.success =
           [saved_flag](const ordered_json&) { return back_to_settings("resume", std::string(saved_flag) + "=1"); },
       .refusal = [](const std::string& sentence,
                     int) { return back_to_settings("resume", "resume_error=" + percent_encode(sentence)); }});
}

FormFields save_fields(const Request& request) {
  FormFields fields;
  for (const char* name : SAVE_FIELDS) {
    // One entry for each posted value: three job titles give three target_role pairs, and a field
    // that was not posted gives none.
    for (auto& value : request.form_all(name)) fields.emplace_back(name, std::move(value));
  }
  return fields;
}

ordered_json ok_with_setup(const ordered_json& profile) {
  ordered_json body;
  body["ok"] = true;
  // Worked out from the profile passed in, so a caller that has just saved must pass the saved one
  // to report the new state.
  body["required_setup_complete"] = get_setup_status(profile)["required_setup_complete"];
  return body;
}

// Tells the page only whether each provider has a key; the key itself is not part of the list.
ordered_json provider_statuses() {
  ordered_json list = ordered_json::array();
  for (const auto& provider : SUPPORTED_PROVIDERS) {
    ordered_json entry;
    entry["provider"] = provider;
    entry["configured"] = is_provider_configured(provider);
    list.push_back(entry);
  }
  return list;
}

}  // namespace

Response handle_settings_page(const Request& request, AppContext& context) {
  SettingsPageInput input;
  input.profile = context.profiles.load();
  input.ai_config = get_ai_config();
  input.ai_providers = provider_statuses();
  const ordered_json status = get_setup_status(input.profile);
  input.resume_configured = status["resume_configured"].get<bool>();
  input.job_preferences_configured = status["job_preferences_configured"].get<bool>();
  input.required_setup_complete = status["required_setup_complete"].get<bool>();
  input.resume_filename = load_resume_filename();
  input.job_search_status = context.runner.get_status();
  // The last value of a notice marks an error: true for a refusal, false for a success.
  if (const auto error = request.query("resume_error")) input.notices.push_back({"resume", *error, true});
  if (request.query("resume_saved")) input.notices.push_back({"resume", "Your resume was saved.", false});
  if (request.query("resume_deleted")) input.notices.push_back({"resume", "Your resume was removed.", false});
  if (const auto section = request.query("section")) {
    for (const char* known : SECTIONS) {
      // An unknown section matches nothing and shows no notice. The resume is skipped because its
      // own parameters were handled above.
      if (*section != known || *section == "resume") continue;
      // An error wins if the query carries both error and saved.
      if (const auto error = request.query("error")) {
        input.notices.push_back({*section, *error, true});
      } else if (request.query("saved")) {
        input.notices.push_back({*section, "Saved.", false});
      }
    }
  }
  return Response::html(
      context.templates.render_page("settings.html", settings_view(input, context.countries, us_states())));
}

Response handle_settings_save(const Request& request, AppContext& context) {
  const FormFields fields = save_fields(request);
  return answer(request, "location", [&] {
    // The form's rules are applied inside the action, so a refusal thrown there is answered in the
    // form the client expects. The returned profile is what the answer is built from.
    const ordered_json saved = update_checked(
        context.profiles, [&](ordered_json& profile) { apply_settings_form(profile, fields, context.countries); });
    ordered_json body = ok_with_setup(saved);
    // A new home country may have become the first work country: the page
    // redraws its list from what was stored.
    const bool home_posted =
        std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first == "country"; });
    if (home_posted) {
      const auto constraints = saved.find("hard_constraints");
      // Starts as an empty array, so the page gets a list to draw even when the profile has no
      // constraints object or no country list in it.
      ordered_json countries = ordered_json::array();
      if (constraints != saved.end() && constraints->is_object()) {
        const auto list = constraints->find("allowed_countries");
        if (list != constraints->end() && list->is_array()) countries = *list;
      }
      body["allowed_countries"] = countries;
    }
    return body;
  });
}

Response handle_work_countries_save(const Request& request, AppContext& context) {
  std::vector<std::string> values = request.form_all("allowed_country");
  return answer(request, "work-countries", [&] {
    // Parsed before the update begins, so a refused value ends the request before the profile is
    // touched.
    const auto countries = parse_work_countries(values, context.countries);
    update_checked(context.profiles, [&](ordered_json& profile) {
      ordered_json& constraints = profile["hard_constraints"];
      // Indexing a missing key creates a null, and a stored value may have another type. Both
      // become an object here, because setting a named member on a string or number would throw.
      if (!constraints.is_object()) constraints = ordered_json::object();
      constraints["allowed_countries"] = countries;
    });
    ordered_json body;
    body["ok"] = true;
    body["allowed_countries"] = countries;
    return body;
  });
}

Response handle_target_role_delete(const Request& request, AppContext& context) {
  const std::string index_text = request.form("index").value_or("");
  return answer(request, "job-titles", [&] {
    std::string removed;
    update_checked(context.profiles, [&](ordered_json& profile) {
      ordered_json& roles = profile["target_roles"];
      if (!roles.is_array()) roles = ordered_json::array();
      // The index is checked against the list as it is inside this update, not as it was when the
      // page was drawn, so one past the present end is not used.
      const std::size_t index = parse_target_role_index(index_text, roles.size());
      // Taken before the erase, while the entry still exists. An entry that is not a string is
      // reported as its JSON text, so a number 7 becomes "7".
      removed = roles[index].is_string() ? roles[index].get<std::string>() : roles[index].dump();
      roles.erase(roles.begin() + static_cast<std::ptrdiff_t>(index));
    });
    ordered_json body;
    body["ok"] = true;
    body["removed_role"] = removed;
    return body;
  });
}

Response handle_resume_upload(const Request& request, AppContext& context) {
  const auto file = request.file("resume");
  return resume_answer(request, "resume_saved").run([&] {
    // A browser that posts the form with no file chosen still sends the part, with an empty
    // filename, so both cases mean that nothing was selected.
    if (!file || file->filename.empty()) throw UserError("Please select a resume file.");
    save_resume(ResumeUpload{file->filename, file->content});
    ordered_json body;
    body["ok"] = true;
    // The name is read back from storage instead of repeated from the upload, so the page shows
    // what a later visit will show.
    body["resume_filename"] = load_resume_filename();
    // Asked after the save, so that the new resume already counts towards the set-up.
    body["required_setup_complete"] = get_setup_status(context.profiles.load())["required_setup_complete"];
    return body;
  });
}

Response handle_resume_delete(const Request& request, AppContext&) {
  return resume_answer(request, "resume_deleted").run([] {
    delete_resume();
    return ordered_json{{"ok", true}};
  });
}

Response handle_ai_status(const Request& request, AppContext&) {
  const std::string provider = to_lower_ascii(trim(request.path_param("provider")));
  // The name was trimmed and lowercased above, so case and surrounding spaces do not matter here.
  // The error is thrown outside any FormAnswer and is left to the caller of the handler.
  if (std::find(SUPPORTED_PROVIDERS.begin(), SUPPORTED_PROVIDERS.end(), provider) == SUPPORTED_PROVIDERS.end()) {
    throw UserError("Unsupported AI provider: " + provider);
  }
  ordered_json body;
  body["ok"] = true;
  body["configured"] = is_provider_configured(provider);
  return Response::json(body);
}

Response handle_ai_save(const Request& request, AppContext&) {
  const std::string provider_text = request.form("ai_provider").value_or("");
  // Trimmed before the emptiness check below, so a field holding only blanks counts as no key.
  const std::string key = trim_unicode(request.form("ai_api_key").value_or(""));
  return answer(request, "ai", [&] {
    // The provider is settled first: when both fields are wrong, the message is about the
    // provider. The answer names the provider but does not repeat the key.
    const std::string provider = provider_from_form(provider_text);
    if (key.empty()) throw UserError("Please enter an API key.");
    save_api_key(provider, key);
    ordered_json body;
    body["ok"] = true;
    body["provider"] = provider;
    body["configured"] = true;
    return body;
  });
}

Response handle_ai_delete(const Request& request, AppContext&) {
  const std::string provider = request.path_param("provider");
  return answer(request, "ai", [&] {
    // Compared exactly as it stands in the path, without the trimming and lowercasing of
    // handle_ai_status. The check runs inside the action, so a plain browser post gets the refusal
    // on the settings page.
    if (std::find(SUPPORTED_PROVIDERS.begin(), SUPPORTED_PROVIDERS.end(), provider) == SUPPORTED_PROVIDERS.end()) {
      throw UserError("Unsupported AI provider.");
    }
    remove_api_key(provider);
    ordered_json body;
    body["ok"] = true;
    body["provider"] = provider;
    body["configured"] = false;
    return body;
  });
}

}  // namespace bw::web
