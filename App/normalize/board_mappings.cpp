/*
 * Turns the JSON of Workday, SmartRecruiters and Personio postings into Job records. Each mapper
 * starts from new_job, fills in the fields one after another and ends with
 * finish_salary_and_travel, which is handed the description and so has to come after it is set.
 * Workplace and job type are derived from several hints tried in a fixed order, and a hint that
 * settles nothing leaves the value unknown, unset or to the next one. SmartRecruiters and Personio
 * descriptions are put together from titled sections by _compose_sections.
 */
#include "normalize/board_mappings.h"

#include <cctype>

#include "filters/locations.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "normalize/html_entities.h"
#include "normalize/mapping_support.h"
#include "normalize/normalizer.h"

namespace bw {

using namespace normalize_detail;

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The blanks added at both ends make the search match whole words only: "us" is found in "austin
// us" but not in "austin". Empty words count as present, so the caller appends nothing for them.
bool has_whole_words(const std::string& text, const std::string& words) {
  if (words.empty()) return true;
  return (" " + text + " ").find(" " + words + " ") != std::string::npos;
}

// Workday's primary location, with the requisition's country named when the
// location lacks it.
std::string workday_primary_location(const json& info, const json& listing) {
  std::string location = part_text(member(info, "location"));
  if (!location.empty()) {
    const json& code = member(member(member(info, "jobRequisitionLocation"), "country"), "alpha2Code");
    if (code.is_string()) {
      if (auto name = _country_name(code.get<std::string>())) {
        // Both names go through _normalize_geo_value first, so a country the location already
        // names in another spelling of case or the like is compared in the same form and not
        // appended again.
        if (!has_whole_words(_normalize_geo_value(location), _normalize_geo_value(*name))) {
          location += ", " + *name;
        }
      }
    }
    return location;
  }
  std::string listed = part_text(member(listing, "locationsText"));
  // A count such as "2 Locations" is dropped here, or it would be stored as if it were a place.
  if (_is_count_text(listed)) return {};
  return listed;
}

// The key list fixes the order of the sections in the description, whatever their order in the
// JSON. Sections that are missing or not objects are skipped, and _compose_sections drops those
// with blank text.
std::string sections_of_smartrecruiters(const json& detail) {
  const json& sections = member(member(detail, "jobAd"), "sections");
  std::vector<std::pair<std::string, std::string>> parts;
  for (const char* key : {"companyDescription", "jobDescription", "qualifications", "additionalInformation"}) {
    const json& section = member(sections, key);
    if (!section.is_object()) continue;
    parts.emplace_back(as_text(member(section, "title")), as_text(member(section, "text")));
  }
  return _compose_sections(parts);
}

// Returns nothing when neither id nor label is given, but "other" when one is given and does not
// read as full or part time. The id is tried before the label, so a clear id wins. The id
// "permanent" is settled as full time before normalize_job_type is asked.
std::optional<std::string> smartrecruiters_job_type(const json& type) {
  if (!type.is_object()) return std::nullopt;
  const json& id = member(type, "id");
  const json& label = member(type, "label");
  if (id.is_null() && label.is_null()) return std::nullopt;
  if (casefold_trim(id) == "permanent") return JOB_TYPE_FULL_TIME;
  for (const json* value : {&id, &label}) {
    if (value->is_null()) continue;
    const auto found = normalize_job_type(*value);
    if (found && (*found == JOB_TYPE_FULL_TIME || *found == JOB_TYPE_PART_TIME)) return found;
  }
  return JOB_TYPE_OTHER;
}

bool is_whole_number(const json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// Every character other than a letter, digit, blank or hyphen made a blank.
std::string office_words(const std::string& office) {
  std::string out;
  for (unsigned char c : office) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are kept, so a name like
    // "München" survives. "Berlin (Remote)" becomes "Berlin Remote" once the double and trailing
    // blanks are gone.
    const bool keep = c >= 0x80 || std::isalnum(c) || c == ' ' || c == '-';
    out += keep ? static_cast<char>(c) : ' ';
  }
  std::string collapsed;
  for (char c : out) {
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed += c;
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

}  // namespace

std::string _workday_workplace(std::string_view text) {
  const std::string folded = casefold(trim_unicode(text));
  // The order decides mixed wording. "Hybrid, 2 days remote" is hybrid because that group comes
  // first, and "remote or office" is remote because the on-site words, with the broad "office"
  // among them, come last.
  if (contains(folded, "hybrid") || contains(folded, "flexible")) return WORKPLACE_HYBRID;
  for (std::string_view word : {"remote", "home-based", "home based"}) {
    if (contains(folded, word)) return WORKPLACE_REMOTE;
  }
  for (std::string_view word : {"on-site", "onsite", "on site", "in-office", "office"}) {
    if (contains(folded, word)) return WORKPLACE_ONSITE;
  }
  return WORKPLACE_UNKNOWN;
}

std::string _compose_sections(const std::vector<std::pair<std::string, std::string>>& sections) {
  std::vector<std::string> blocks;
  for (const auto& [title, text] : sections) {
    // A section with blank text is dropped together with its title, so no heading is left without
    // content.
    if (is_blank(text)) continue;
    std::string block;
    if (!is_blank(title)) block = "<h3>" + escape_html(trim_unicode(title)) + "</h3>";
    blocks.push_back(block + text);
  }
  return join(blocks, "\n");
}

// Accepts digits, one word and nothing else, apart from blanks around them. "12 Main Street" fails
// because a second word follows, and "Berlin" fails because it has no leading digits.
bool _is_count_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  const std::size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits) return false;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  const std::size_t word = i;
  while (i < text.size() && !is_ascii_space(text[i]) && !std::isdigit(static_cast<unsigned char>(text[i])) &&
         text[i] != ',' && text[i] != ';') {
    ++i;
  }
  if (i == word) return false;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  return i == text.size();
}

Job workday_to_job(const json& detail, const json& listing, const ats::WorkdayBoard& board, std::string_view company) {
  Job job = new_job("workday", company);
  const json& info = member(detail, "jobPostingInfo");
  const json& listed_path = member(listing, "externalPath");
  const std::string path = listed_path.is_string() ? ats::workday_external_path(listed_path.get<std::string>()) : "";
  // The id is built from the listing's external path. Without a path it stays empty, and so does
  // the URL unless the detail has an externalUrl.
  job.source_job_id = path.empty() ? std::string() : ats::workday_listing_id(board, path);
  const json& info_title = member(info, "title");
  // The listing's title steps in when the detail has none, a blank one or one that is not a
  // string.
  job.title = as_text(info_title.is_string() && !is_blank(info_title.get<std::string>()) ? info_title
                                                                                         : member(listing, "title"));
  const std::string external = part_text(member(info, "externalUrl"));
  job.url = !external.empty() ? external : (path.empty() ? std::string() : ats::workday_board_url(board) + path);
  job.description = as_text(member(info, "jobDescription"));

  std::vector<std::string> locations;
  add_unique(locations, workday_primary_location(info, listing));
  const json& more = member(info, "additionalLocations");
  if (more.is_array()) {
    for (const json& place : more) {
      if (place.is_string()) add_unique(locations, trim_unicode(place.get<std::string>()));
    }
  }
  job.location = join_locations(locations);

  // Three hints are asked in turn: the remoteType field, the listing's bullet fields up to the
  // first that tells something, and finally the location text. A later hint is used only while the
  // result is still unknown.
  std::string workplace = WORKPLACE_UNKNOWN;
  const json& remote_type = member(info, "remoteType");
  if (remote_type.is_string()) workplace = _workday_workplace(remote_type.get<std::string>());
  const json& bullets = member(listing, "bulletFields");
  if (workplace == WORKPLACE_UNKNOWN && bullets.is_array()) {
    for (const json& bullet : bullets) {
      if (!bullet.is_string()) continue;
      workplace = _workday_workplace(bullet.get<std::string>());
      if (workplace != WORKPLACE_UNKNOWN) break;
    }
  }
  // Reads job.location, so this has to stay below the join_locations call.
  if (workplace == WORKPLACE_UNKNOWN) workplace = normalize_workplace_type(json(*job.location));
  job.workplace_type = workplace;

  // The field states only a schedule: a "Vollzeit" read as "other" would hold
  // a job back from a full-time seeker.
  const json& time_type = member(info, "timeType");
  const auto type = time_type.is_null() ? std::nullopt : normalize_job_type(time_type);
  if (type && (*type == JOB_TYPE_FULL_TIME || *type == JOB_TYPE_PART_TIME)) job.job_type = type;
  finish_salary_and_travel(job, std::nullopt, std::nullopt, *job.description);
  return job;
}

Job smartrecruiters_to_job(const json& detail, std::string_view company) {
  Job job = new_job("smartrecruiters", company);
  const json& id = member(detail, "id");
  // An id may come as a string or a number. Anything else gives an empty id, which also keeps the
  // URL below from being built.
  const std::string id_text = (id.is_string() || id.is_number()) ? trim(as_text(id)) : std::string();
  job.source_job_id = id_text;
  job.title = as_text(member(detail, "name"));
  std::string url = part_text(member(detail, "postingUrl"));
  const std::string identifier = part_text(member(member(detail, "company"), "identifier"));
  // The public address is put together only when both the company identifier and the id are known,
  // so no half-built link is stored.
  if (url.empty() && !identifier.empty() && !id_text.empty()) {
    url = "https://jobs.smartrecruiters.com/" + identifier + "/" + id_text;
  }
  job.url = url;
  job.description = sections_of_smartrecruiters(detail);

  const json& location = member(detail, "location");
  std::vector<std::string> pieces;
  const json& full = member(location, "fullLocation");
  if (full.is_string()) {
    // Splitting and joining again evens out the spacing and drops empty parts: "Berlin, , Germany"
    // becomes "Berlin, Germany".
    for (const auto& piece : split(full.get<std::string>(), ',')) {
      std::string trimmed = trim_unicode(piece);
      if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
    }
  }
  // The separate fields are used only when fullLocation gave no piece, which avoids naming a place
  // twice. A country code without a known name is left out rather than shown as a code.
  if (pieces.empty()) {
    for (const char* key : {"city", "region"}) {
      std::string part = part_text(member(location, key));
      if (!part.empty()) pieces.push_back(std::move(part));
    }
    const json& country = member(location, "country");
    if (country.is_string()) {
      if (auto name = _country_name(country.get<std::string>())) pieces.push_back(*name);
    }
  }
  job.location = join(pieces, ", ");

  // Remote is tested first, so a posting with both flags set counts as remote. With neither flag
  // the type is unknown, not on-site, because a missing flag does not say where the work is done.
  if (is_true(member(location, "remote"))) {
    job.workplace_type = WORKPLACE_REMOTE;
  } else if (is_true(member(location, "hybrid"))) {
    job.workplace_type = WORKPLACE_HYBRID;
  } else {
    job.workplace_type = WORKPLACE_UNKNOWN;
  }
  job.job_type = smartrecruiters_job_type(member(detail, "typeOfEmployment"));

  std::optional<std::int64_t> salary_min, salary_max;
  const json& compensation = member(detail, "compensation");
  if (compensation.is_object()) {
    std::string period = trim(as_text(member(compensation, "period")));
    for (char& c : period) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only yearly pay is taken from this object, since nothing here converts other periods. For
    // those both bounds stay unset.
    if (period == "YEARLY") {
      for (auto [key, target] : {std::pair{"min", &salary_min}, std::pair{"max", &salary_max}}) {
        const json& value = member(compensation, key);
        if (value.is_null()) continue;
        // A missing bound is allowed, but one of the wrong kind, such as the string "50000", stops
        // the mapping of this posting with an error.
        if (!is_whole_number(value) && !value.is_number_float()) {
          throw UserError("SmartRecruiters compensation must be a number.");
        }
        *target = salary_number(value);
      }
    }
  }
  finish_salary_and_travel(job, salary_min, salary_max, *job.description);
  return job;
}

Job personio_to_job(const json& position, const ats::PersonioBoard& board, std::string_view company) {
  Job job = new_job("personio", company);
  const std::string id = trim(as_text(member(position, "id")));
  // The company goes in front so that equal position ids of two companies stay apart: position 123
  // of "acme" becomes "acme/123".
  job.source_job_id = id.empty() ? std::string() : board.company + "/" + id;
  job.title = as_text(member(position, "name"));
  job.url = id.empty() ? std::string() : ats::personio_posting_url(board, id);

  std::vector<std::pair<std::string, std::string>> blocks;
  const json& descriptions = member(position, "jobDescriptions");
  if (descriptions.is_array()) {
    for (const json& block : descriptions)
      blocks.emplace_back(as_text(member(block, "name")), as_text(member(block, "value")));
  }
  job.description = _compose_sections(blocks);

  std::vector<std::string> offices;
  add_unique(offices, part_text(member(position, "office")));
  const json& more = member(position, "additionalOffices");
  if (more.is_array()) {
    for (const json& office : more) add_unique(offices, part_text(office));
  }
  job.location = join_locations(offices);

  job.workplace_type = WORKPLACE_UNKNOWN;
  for (const std::string& office : offices) {
    // The office names are the only workplace hint used here. They are stripped of punctuation
    // first, so "Remote/Berlin" is read as "Remote Berlin", and the first office that gives a
    // result decides.
    const std::string found = normalize_workplace_type(json(office_words(office)));
    if (found != WORKPLACE_UNKNOWN) {
      job.workplace_type = found;
      break;
    }
  }

  const std::string employment = casefold_trim(member(position, "employmentType"));
  const std::string schedule = casefold_trim(member(position, "schedule"));
  // These employment types outrank the schedule: an intern working full time is stored as "other",
  // not as full time.
  if (employment == "intern" || employment == "trainee" || employment == "freelance" ||
      employment == "working_student") {
    job.job_type = JOB_TYPE_OTHER;
  } else if (schedule.empty() || schedule == "full-or-part-time") {
    // A schedule that is missing or allows both names no single type, so none is stored.
    job.job_type = std::nullopt;
  } else {
    job.job_type = normalize_job_type(json(schedule));
  }
  finish_salary_and_travel(job, std::nullopt, std::nullopt, *job.description);
  return job;
}

}  // namespace bw
