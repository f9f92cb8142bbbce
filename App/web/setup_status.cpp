/*
 * Works out from the profile and the stored resume file which getting-started steps are done.
 * setup_status combines the location, job-title and resume checks; setup_progress adds terms
 * acceptance and the caller's AI flag, and get_setup_status gives the setup_status result as JSON.
 * Nothing is cached, so each of these calls reads the resume file again. A missing profile part
 * counts as not done and raises no error.
 */
#include "web/setup_status.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/time_util.h"

namespace bw::web {

namespace {

// The pointer aims into object, so it holds only while the profile lives unchanged. Null covers
// both a non-object and an absent key, which lets callers chain lookups.
const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool non_empty_list(const ordered_json* value) { return value && value->is_array() && !value->empty(); }

// A file that cannot be opened counts as no resume, the same as one whose text trims to nothing.
bool stored_resume_text_present() {
  std::ifstream in(paths().RESUME_TEXT_FILE, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return !trim_unicode(text.str()).empty();
}

}  // namespace

// The recorded version must equal the current one exactly, so changing CURRENT_TERMS_VERSION makes
// earlier acceptances lapse.
bool terms_are_accepted(const ordered_json& profile) {
  const auto* terms = member(profile, "terms");
  return terms && text_member(*terms, "accepted_version") == CURRENT_TERMS_VERSION;
}

std::string terms_accepted_date(const ordered_json& profile) {
  const auto* terms = member(profile, "terms");
  if (!terms) return "";
  const std::string text = trim(text_member(*terms, "accepted_at"));
  const auto accepted = parse_iso_datetime(text);
  if (!accepted) return "";
  // Only a value with an offset is moved to local time; a bare one is shown as written.
  const bool has_offset = text.size() > 10 && text.find_first_of("Zz+-", 10) != std::string::npos;
  std::tm local{};
  // The offset search began at index 10, past the date's own hyphens. "2026-01-05T23:30:00" thus
  // has no offset and gives 01/05/2026 in every zone, while the same text ending in Z may fall on
  // the next local day.
  if (has_offset) {
    local = to_local_tm(*accepted);
  } else {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(*accepted));
    gmtime_r(&seconds, &local);
  }
  char buffer[48];
  // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return buffer;
}

bool location_complete(const ordered_json& profile) {
  const auto* location = member(profile, "candidate_location");
  if (!location || !location->is_object()) return false;
  for (const char* key : {"city", "state", "country"}) {
    if (is_blank(text_member(*location, key))) return false;
  }
  const auto* constraints = member(profile, "hard_constraints");
  // Only the list's presence and size count here; its entries are not inspected.
  return constraints && non_empty_list(member(*constraints, "allowed_countries"));
}

bool has_target_role(const ordered_json& profile) {
  const auto* roles = member(profile, "target_roles");
  if (!roles || !roles->is_array()) return false;
  for (const auto& role : *roles) {
    // Entries that are not strings are passed over, so one usable title is enough whatever else
    // the list holds.
    if (role.is_string() && !is_blank(role.get<std::string>())) return true;
  }
  return false;
}

bool resume_configured() { return stored_resume_text_present(); }

SetupStatus setup_status(const ordered_json& profile) {
  SetupStatus status;
  status.job_preferences_configured = location_complete(profile) && has_target_role(profile);
  status.resume_configured = resume_configured();
  status.required_setup_complete = status.job_preferences_configured && status.resume_configured;
  return status;
}

SetupProgress setup_progress(const ordered_json& profile, bool ai_configured) {
  const SetupStatus status = setup_status(profile);
  const bool terms = terms_are_accepted(profile);
  SetupProgress progress;
  // The steps count independently of order: accepted terms and an AI key without preferences or a
  // resume give steps_done 2, yet ready_to_search stays false.
  for (const bool done : {terms, status.job_preferences_configured, status.resume_configured, ai_configured}) {
    progress.steps_done += done ? 1 : 0;
  }
  progress.ready_to_search = terms && status.required_setup_complete;
  return progress;
}

ordered_json get_setup_status(const ordered_json& profile) {
  const SetupStatus status = setup_status(profile);
  ordered_json json;
  json["job_preferences_configured"] = status.job_preferences_configured;
  json["resume_configured"] = status.resume_configured;
  json["required_setup_complete"] = status.required_setup_complete;
  return json;
}

}  // namespace bw::web
