// Routines several pages share: terms acceptance and whether the required
// set-up (job preferences, resume) is done.
#pragma once

#include <string>

#include "foundation/json_text.h"

namespace bw::web {

inline constexpr const char* CURRENT_TERMS_VERSION = "2026-08-31";
#ifndef BRINDLEWICK_TERMS_URL
#define BRINDLEWICK_TERMS_URL "https://brindlewick.app/terms"
#endif
inline constexpr const char* TERMS_URL = BRINDLEWICK_TERMS_URL;

bool terms_are_accepted(const ordered_json& profile);
// "MM/DD/YYYY" in local time, or "" when missing or unparseable.
std::string terms_accepted_date(const ordered_json& profile);

// {"job_preferences_configured", "resume_configured", "required_setup_complete"}
ordered_json get_setup_status(const ordered_json& profile);

}  // namespace bw::web
