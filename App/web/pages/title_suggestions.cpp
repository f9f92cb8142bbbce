// Job-title suggestions for the settings page: the AI first when a provider
// is configured, the resume's own structure otherwise or when the AI gives
// nothing. Only shown; the user adds the wanted ones through the settings save.
#include "web/pages/title_suggestions.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_provider.h"
#include "ai/resume.h"
#include "ai/title_suggestions.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "web/routes.h"

namespace bw::web {

namespace {

std::vector<std::string> current_titles(const ordered_json& profile) {
  std::vector<std::string> titles;
  const auto roles = profile.find("target_roles");
  if (roles == profile.end() || !roles->is_array()) return titles;
  for (const auto& role : *roles) {
    if (!role.is_string()) continue;
    std::string title = trim_unicode(role.get<std::string>());
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

int suggestion_limit(const ordered_json& profile) {
  const auto limits = profile.find("limits");
  if (limits == profile.end() || !limits->is_object()) return DEFAULT_TITLE_SUGGESTION_LIMIT;
  const auto limit = limits->find("job_title_suggestion_limit");
  if (limit == limits->end() || !limit->is_number_integer()) return DEFAULT_TITLE_SUGGESTION_LIMIT;
  return limit->get<int>();
}

// The active provider when it has a key; nothing otherwise, and nothing when
// the configuration cannot be read (the resume still gives suggestions).
std::optional<std::string> configured_provider() {
  try {
    std::string provider = get_active_provider();
    if (is_provider_configured(provider)) return provider;
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).exception("Could not read the AI configuration for job-title suggestions", error);
  }
  return std::nullopt;
}

}  // namespace

Response handle_suggest_job_titles(const Request&, AppContext& context) {
  const std::string resume_text = load_resume_text();
  if (resume_text.empty()) return Response::json_error("Please upload your resume before asking for suggestions.");
  const ordered_json profile = context.profiles.load();
  const std::vector<std::string> current = current_titles(profile);
  const int limit = suggestion_limit(profile);

  std::vector<std::string> suggestions;
  std::string source = "resume";
  bool ai_failed = false;
  if (const auto provider = configured_provider()) {
    try {
      if (!check_provider_connectivity(*provider))
        return Response::json_error(
            "No internet connection is available. Please reconnect to the internet and try again.", 503);
      auto answer = suggest_job_titles_with_ai(resume_text, current, limit);
      if (answer && !answer->empty()) {
        suggestions = std::move(*answer);
        source = "ai";
      }
    } catch (const std::exception& error) {
      get_logger(LogChannel::APP)
          .warning(std::string("AI job-title suggestions failed; using resume fallback: ") + error.what());
      suggestions.clear();
      ai_failed = true;
    }
  }
  if (suggestions.empty()) {
    suggestions = suggest_job_titles(resume_text, limit);
    source = "resume";
  }

  std::vector<std::string> current_folded;
  for (const auto& title : current) current_folded.push_back(casefold(title));
  ordered_json answered = ordered_json::array();
  for (const auto& title : suggestions) {
    if (static_cast<int>(answered.size()) >= limit) break;
    const std::string folded = casefold(title);
    if (std::find(current_folded.begin(), current_folded.end(), folded) != current_folded.end()) continue;
    answered.push_back(title);
  }
  ordered_json body{{"ok", true}, {"source", source}, {"suggestions", answered}};
  // The page says why these are not the AI's; the detail went to the log.
  if (ai_failed) body["warning"] = "AI suggestions are not available right now, so these come from your resume.";
  return Response::json(body);
}

}  // namespace bw::web
