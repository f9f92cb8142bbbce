// The values of the settings template, built from a plain input so they can
// be tested without HTTP.
#pragma once

#include <string>
#include <vector>

#include "foundation/json_text.h"
#include "web/countries.h"
#include "web/settings_forms.h"
#include "web/templates.h"

namespace bw::web {

// A message shown in one section of the settings page after a plain form post.
struct SectionNotice {
  std::string section;  // "location", "resume", ...
  std::string text;
  bool is_error = false;
};

struct SettingsPageInput {
  ordered_json profile;
  ordered_json ai_config;     // {"provider", "configured"}
  ordered_json ai_providers;  // [{"provider", "configured"}] for every supported provider
  bool resume_configured = false;
  std::string resume_filename;
  ordered_json job_search_status;
  bool required_setup_complete = false;
  bool job_preferences_configured = false;
  std::vector<SectionNotice> notices;
};

mustache::data settings_view(const SettingsPageInput& input, const CountryCatalog& catalog,
                             const std::vector<UsState>& states);

}  // namespace bw::web
