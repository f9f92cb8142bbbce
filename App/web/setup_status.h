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

// The set-up rules, one copy for every page; blank text (after trimming)
// counts as missing.
// A home city, state and country, and at least one work country.
bool location_complete(const ordered_json& profile);
// At least one target job title that is not blank.
bool has_target_role(const ordered_json& profile);
// The stored resume text is not blank.
bool resume_configured();

struct SetupStatus {
  bool job_preferences_configured = false;  // location_complete and has_target_role
  bool resume_configured = false;
  bool required_setup_complete = false;  // both
};

SetupStatus setup_status(const ordered_json& profile);

// The four steps of getting started (terms, job preferences, resume, AI key)
// and whether a search may run (the first three; the AI key is optional).
struct SetupProgress {
  int steps_done = 0;
  static constexpr int STEPS = 4;
  bool ready_to_search = false;
};

SetupProgress setup_progress(const ordered_json& profile, bool ai_configured);

// {"job_preferences_configured", "resume_configured", "required_setup_complete"}
ordered_json get_setup_status(const ordered_json& profile);

}  // namespace bw::web
