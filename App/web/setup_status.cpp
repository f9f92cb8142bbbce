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

const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool non_empty_list(const ordered_json* value) { return value && value->is_array() && !value->empty(); }

bool stored_resume_text_present() {
  std::ifstream in(paths().RESUME_TEXT_FILE, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return !trim_unicode(text.str()).empty();
}

}  // namespace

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
  if (has_offset) {
    local = to_local_tm(*accepted);
  } else {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(*accepted));
    gmtime_r(&seconds, &local);
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return buffer;
}

ordered_json get_setup_status(const ordered_json& profile) {
  bool preferences = false;
  if (const auto* location = member(profile, "candidate_location"); location && location->is_object()) {
    preferences = !is_blank(text_member(*location, "city")) && !is_blank(text_member(*location, "state")) &&
                  !is_blank(text_member(*location, "country"));
  }
  const auto* constraints = member(profile, "hard_constraints");
  preferences = preferences && constraints && non_empty_list(member(*constraints, "allowed_countries")) &&
                non_empty_list(member(profile, "target_roles"));
  const bool resume = stored_resume_text_present();
  ordered_json status;
  status["job_preferences_configured"] = preferences;
  status["resume_configured"] = resume;
  status["required_setup_complete"] = preferences && resume;
  return status;
}

}  // namespace bw::web
