// Mappings for Lever, Polymer, BambooHR, Workable and Rippling.
#include <cmath>

#include "foundation/errors.h"
#include "foundation/text.h"
#include "normalize/html_entities.h"
#include "normalize/mapping_support.h"
#include "normalize/normalizer.h"
#include "normalize/regex.h"

namespace bw {

using namespace normalize_detail;

namespace {

// The type test comes first because get<bool>() throws on other JSON types. Null or text is
// therefore not false, which lets bamboohr_to_job tell an explicit no from no answer.
bool is_false(const json& value) { return value.is_boolean() && !value.get<bool>(); }

// Changes only a to z, so the bytes of multi-byte UTF-8 characters pass through untouched. The
// mappings compare pay periods through it: "year" and "Year" both equal "YEAR", but surrounding
// spaces are kept and would prevent a match.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Lever's interval says what period a range covers; only a yearly (or
// unstated) one is a salary in the record's sense.
bool is_yearly_lever_range(const json& range) {
  // A range with no interval passes, and so does "per-year-salary" in any letter case. Another
  // value, such as "per-hour-wage", makes lever_to_job leave both bounds unset.
  const json& interval = member(range, "interval");
  if (!is_truthy(interval)) return true;
  return casefold_trim(interval) == "per-year-salary";
}

}  // namespace

// Splits the text at blank lines, wraps each non-empty piece in a paragraph and turns the single
// newlines inside it into breaks. "A\nB\n\nC" gives one paragraph with A, a break and B, then a
// second with C; text that is blank throughout gives no paragraph.
std::string _lever_plain_text_to_html(std::string_view text) {
  static const Regex paragraph_break{R"(\n\s*\n+)"};
  // Regex matches without checking UTF-8, so the text has to be repaired before the search. The
  // pieces passed to add are views into this string, which must stay alive and unchanged during
  // the loop.
  const std::string trimmed = trim_unicode(sanitize_utf8(text));
  std::vector<std::string> paragraphs;
  RegexMatch match;
  std::size_t begin = 0;
  auto add = [&](std::string_view piece) {
    // With CRLF input the pattern starts matching at the newline, so a carriage return can stay at
    // the end of the piece until this trim.
    const std::string paragraph = trim_unicode(piece);
    if (paragraph.empty()) return;
    std::string html = "<p>";
    // Escaping has to come before the newlines are replaced, or the inserted break tags would be
    // escaped as well. Going byte by byte is fine, since no multi-byte UTF-8 character contains a
    // newline byte.
    for (char c : escape_html(paragraph)) {
      if (c == '\n') {
        html += "<br>";
      } else {
        html += c;
      }
    }
    html += "</p>";
    paragraphs.push_back(std::move(html));
  };
  // A match holds at least two newlines, so begin moves forward on each turn and the loop ends.
  // The text after the last match is added separately below.
  while (paragraph_break.find(trimmed, begin, match)) {
    add(std::string_view(trimmed).substr(begin, match.start() - begin));
    begin = match.end();
  }
  add(std::string_view(trimmed).substr(begin));
  return join(paragraphs, "\n");
}

// Builds the description in a fixed order: body, titled lists, closing text. For body and closing
// the HTML member is preferred, and the plain one is converted only when the HTML trims to
// nothing, so the same text is not included twice. Blank sections are dropped by add and leave no
// empty line in the result.
std::string _lever_description(const json& data) {
  std::vector<std::string> sections;
  auto add = [&](std::string section) {
    section = trim_unicode(section);
    if (!section.empty()) sections.push_back(std::move(section));
  };

  std::string body = trim_unicode(as_text(first_truthy(data, {"descriptionBody", "description"})));
  if (body.empty()) {
    body = _lever_plain_text_to_html(as_text(first_truthy(data, {"descriptionBodyPlain", "descriptionPlain"})));
  }
  add(body);

  const json& lists = member(data, "lists");
  if (lists.is_array()) {
    for (const json& item : lists) {
      if (!item.is_object()) continue;
      const std::string heading = trim_unicode(as_text(member(item, "text")));
      // The heading is escaped because it is placed inside markup built here, while the list
      // content below is appended as delivered. A blank heading does not suppress its content.
      if (!heading.empty()) add("<h3>" + escape_html(heading) + "</h3>");
      add(as_text(member(item, "content")));
    }
  }

  std::string closing = trim_unicode(as_text(member(data, "additional")));
  if (closing.empty()) closing = _lever_plain_text_to_html(as_text(member(data, "additionalPlain")));
  add(closing);
  return join(sections, "\n");
}

// The description must be set before the salary step, which may read it. The main location is
// added before allLocations, so it leads the joined text, and add_unique is used because
// allLocations can name it again.
Job lever_to_job(const json& data, std::string_view company) {
  Job job = new_job("lever", company);
  job.source_job_id = as_text(first_truthy(data, {"id"}));
  job.title = as_text(first_truthy(data, {"text"}));
  job.url = as_text(first_truthy(data, {"hostedUrl", "applyUrl"}));
  job.description = _lever_description(data);

  const json& categories = member(data, "categories");
  std::vector<std::string> locations;
  add_unique(locations, part_text(member(categories, "location")));
  const json& all = member(categories, "allLocations");
  if (all.is_array()) {
    for (const json& entry : all) add_unique(locations, part_text(entry));
  }
  // State and country are only a last resort, used when neither location nor allLocations gave an
  // entry.
  if (locations.empty()) add_unique(locations, join_parts(categories, {"state", "country"}));
  job.location = join_locations(locations);
  job.workplace_type = normalize_workplace_type(member(data, "workplaceType"));
  job.job_type = normalize_job_type(member(categories, "commitment"));

  std::optional<std::int64_t> salary_min, salary_max;
  const json& range = member(data, "salaryRange");
  // The interval is tested before the bounds are read. salary_number can throw on a value that is
  // not a number, so a malformed hourly range is skipped instead of failing the whole posting.
  if (range.is_object() && !range.empty() && is_yearly_lever_range(range)) {
    salary_min = salary_number(member(range, "min"));
    salary_max = salary_number(member(range, "max"));
  }
  const json& salary_plain = member(data, "salaryDescriptionPlain");
  // A dedicated salary text replaces the description as the text to search; the two are not
  // combined. The dereference relies on the assignment to job.description above.
  const std::string salary_text = is_truthy(salary_plain) ? as_text(salary_plain) : *job.description;
  finish_salary_and_travel(job, salary_min, salary_max, salary_text);
  return job;
}

// Location and workplace come from separate members here, so a posting restricted to certain
// countries is not marked remote unless remoteness_pretty says so.
Job polymer_to_job(const json& data, std::string_view company) {
  Job job = new_job("polymer", company);
  job.source_job_id = as_text(first_truthy(data, {"id"}));
  job.title = as_text(first_truthy(data, {"title"}));
  job.url = as_text(first_truthy(data, {"job_post_url", "job_application_description_url"}));
  job.description = as_text(first_truthy(data, {"description"}));

  std::string location = join_parts(data, {"city", "state_region", "country"});
  // The restriction members are consulted in turn, each only when the step before left the
  // location empty: the city first, then the list of countries.
  if (location.empty()) location = part_text(member(data, "remote_restriction_city"));
  if (location.empty()) {
    std::vector<std::string> countries;
    const json& list = member(data, "remote_restriction_country_list");
    if (list.is_array()) {
      for (const json& entry : list) add_unique(countries, part_text(entry));
    }
    location = join_locations(countries);
  }
  job.location = location;

  const std::string remoteness = casefold_trim(member(data, "remoteness_pretty"));
  // The order of these tests matters. "no remote" contains "remote", so it must be matched first,
  // and a text naming both hybrid and remote counts as hybrid.
  if (remoteness == "no remote") {
    job.workplace_type = WORKPLACE_ONSITE;
  } else if (contains(remoteness, "hybrid")) {
    job.workplace_type = WORKPLACE_HYBRID;
  } else if (contains(remoteness, "remote")) {
    job.workplace_type = WORKPLACE_REMOTE;
  } else {
    job.workplace_type = WORKPLACE_UNKNOWN;
  }
  job.job_type = normalize_job_type(member(data, "kind"));

  std::optional<std::int64_t> salary_min, salary_max;
  // Bounds in another unit, or with no unit, are not read at all. finish_salary_and_travel then
  // gets empty bounds and the description.
  if (upper_ascii(as_text(member(data, "salary_unit"))) == "YEAR") {
    salary_min = salary_number(member(data, "salary_min"));
    salary_max = salary_number(member(data, "salary_max"));
  }
  finish_salary_and_travel(job, salary_min, salary_max, *job.description);
  return job;
}

namespace {

// 1 and "1" alike, and 1.0 too: a number counts by its value.
std::string location_type_text(const json& value) {
  // Only whole values from 0 to 9 are rewritten, so 1.0 becomes "1" while 1.5 goes on to
  // part_text. The range test also keeps the cast to int within bounds and turns away NaN, which
  // fails both comparisons.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number >= 0 && number <= 9 && std::trunc(number) == number) return std::to_string(static_cast<int>(number));
  }
  return part_text(value);
}

// Joins the parts from the narrowest place to the country. An empty result tells bamboohr_to_job
// to try the next location object.
std::string bamboohr_location(const json& location) {
  std::vector<std::string> parts;
  for (const char* key : {"city", "state", "province"}) add_unique(parts, part_text(member(location, key)));
  // Real location objects name the country addressCountry.
  std::string country = part_text(member(location, "country"));
  if (country.empty()) country = part_text(member(location, "addressCountry"));
  add_unique(parts, country);
  return join(parts, ", ");
}

}  // namespace

// The identifier is a separate argument because it comes from the board's list, not from this
// detail object. Anything but an object is refused before a member is read.
Job bamboohr_to_job(const json& data, std::string_view company, const json& source_job_id) {
  if (!data.is_object()) throw UserError("BambooHR job detail must be a JSON object.");
  Job job = new_job("bamboohr", company);
  job.source_job_id = as_text(source_job_id);
  job.title = as_text(first_truthy(data, {"jobOpeningName"}));
  job.url = as_text(first_truthy(data, {"jobOpeningShareUrl"}));
  job.description = as_text(member(data, "description"));

  std::string location = bamboohr_location(member(data, "atsLocation"));
  if (location.empty()) location = bamboohr_location(member(data, "location"));
  job.location = location;

  const std::string location_type = location_type_text(member(data, "locationType"));
  const json& is_remote = member(data, "isRemote");
  // locationType decides whenever it is 0, 1 or 2, even if isRemote disagrees: "2" with isRemote
  // true is hybrid. isRemote is consulted only for other or absent codes, and without a usable
  // boolean the workplace stays unknown.
  if (location_type == "1") {
    job.workplace_type = WORKPLACE_REMOTE;
  } else if (location_type == "2") {
    job.workplace_type = WORKPLACE_HYBRID;
  } else if (location_type == "0") {
    job.workplace_type = WORKPLACE_ONSITE;
  } else if (is_true(is_remote)) {
    job.workplace_type = WORKPLACE_REMOTE;
  } else if (is_false(is_remote)) {
    job.workplace_type = WORKPLACE_ONSITE;
  } else {
    job.workplace_type = WORKPLACE_UNKNOWN;
  }
  job.job_type = normalize_job_type(first_truthy(data, {"employmentStatusLabel", "employmentType"}));
  // This mapping reads no structured pay, so both bounds are empty and the description is the only
  // source offered.
  finish_salary_and_travel(job, std::nullopt, std::nullopt, *job.description);
  return job;
}

// Workplace detection reads the finished location text, so the location has to be assigned before
// it.
Job workable_to_job(const json& data, std::string_view company) {
  Job job = new_job("workable", company);
  job.source_job_id = as_text(first_truthy(data, {"shortcode"}));
  job.title = as_text(first_truthy(data, {"title"}));
  job.url = as_text(first_truthy(data, {"url", "shortlink", "application_url"}));
  job.description = as_text(first_truthy(data, {"description"}));

  std::vector<std::string> locations;
  const json& list = member(data, "locations");
  if (list.is_array()) {
    for (const json& entry : list) {
      if (entry.is_object()) add_unique(locations, join_parts(entry, {"city", "region", "country"}));
    }
  }
  // The top-level address is used only when the list yields nothing. It names the middle part
  // "state", where list entries call it "region".
  if (locations.empty()) add_unique(locations, join_parts(data, {"city", "state", "country"}));
  job.location = join_locations(locations);

  const std::string structured = casefold_trim(member(data, "workplace_type"));
  const std::string location_text = casefold(*job.location);
  // Evidence is weighed from strongest to weakest: the structured value, then the telecommuting
  // flag, then words in the location. With no structured value and no flag, "Berlin (Hybrid)"
  // gives hybrid. Hybrid is searched before the on-site spellings, so a location naming both is
  // hybrid.
  if (structured == "remote") {
    job.workplace_type = WORKPLACE_REMOTE;
  } else if (structured == "onsite" || structured == "on_site" || structured == "on-site") {
    job.workplace_type = WORKPLACE_ONSITE;
  } else if (structured == "hybrid") {
    job.workplace_type = WORKPLACE_HYBRID;
  } else if (is_true(member(data, "telecommuting"))) {
    job.workplace_type = WORKPLACE_REMOTE;
  } else if (contains(location_text, "hybrid")) {
    job.workplace_type = WORKPLACE_HYBRID;
  } else if (contains(location_text, "on-site") || contains(location_text, "onsite") ||
             contains(location_text, "in-office") || contains(location_text, "in office")) {
    job.workplace_type = WORKPLACE_ONSITE;
  } else {
    job.workplace_type = WORKPLACE_UNKNOWN;
  }
  job.job_type = normalize_job_type(member(data, "employment_type"));

  std::optional<std::int64_t> salary_min, salary_max;
  const json& salary = member(data, "salary");
  // A salary that is not an object is ignored rather than rejected; bounds inside an object still
  // go through salary_number, which can throw.
  if (salary.is_object()) {
    salary_min = salary_number(member(salary, "salary_from"));
    salary_max = salary_number(member(salary, "salary_to"));
  }
  finish_salary_and_travel(job, salary_min, salary_max, *job.description);
  return job;
}

// The company comes from the posting itself, so new_job starts with an empty one and it is filled
// in below.
Job rippling_to_job(const json& data) {
  Job job = new_job("rippling", {});
  job.source_job_id = as_text(first_truthy(data, {"uuid"}));
  job.title = as_text(first_truthy(data, {"name"}));
  job.company = as_text(first_truthy(data, {"companyName"}));
  job.url = as_text(first_truthy(data, {"url"}));
  const json& description = member(data, "description");
  // The description may be plain text or an object; from an object only the "role" part is taken.
  job.description = description.is_object() ? as_text(member(description, "role")) : as_text(description);

  std::vector<std::string> locations;
  const json& work_locations = member(data, "workLocations");
  if (work_locations.is_array()) {
    for (const json& entry : work_locations) {
      add_unique(locations, part_text(entry.is_object() ? first_truthy(entry, {"label", "name", "location"}) : entry));
    }
  }
  job.location = join_locations(locations);

  // Points at the first yearly range inside data, not at a copy, so it is valid as long as data
  // is. It stays null when no range is yearly.
  const json* yearly = nullptr;
  const json& ranges = member(data, "payRangeDetails");
  if (ranges.is_array()) {
    for (const json& range : ranges) {
      if (range.is_object() && upper_ascii(as_text(member(range, "frequency"))) == "YEAR") {
        yearly = &range;
        break;
      }
    }
  }
  job.workplace_type = WORKPLACE_UNKNOWN;
  if (yearly && is_true(member(*yearly, "isRemote"))) {
    job.workplace_type = WORKPLACE_REMOTE;
  } else {
    for (const std::string& location : locations) {
      // Without a remote flag, the first location whose text states a workplace decides. For
      // "Berlin" followed by "Remote", the first gives unknown and the loop goes on to the second.
      const std::string found = normalize_workplace_type(location);
      if (found != WORKPLACE_UNKNOWN) {
        job.workplace_type = found;
        break;
      }
    }
  }

  const json& employment = member(data, "employmentType");
  const json& type_value = employment.is_object() ? first_truthy(employment, {"id", "label"}) : employment;
  const std::string type_text = casefold_trim(type_value);
  // Searching for the words inside the value catches compound identifiers, such as one ending in
  // "-full-time". Other values go to the general rules of normalize_job_type.
  if (contains(type_text, "full-time")) {
    job.job_type = JOB_TYPE_FULL_TIME;
  } else if (contains(type_text, "part-time")) {
    job.job_type = JOB_TYPE_PART_TIME;
  } else {
    job.job_type = normalize_job_type(type_value);
  }

  std::optional<std::int64_t> salary_min, salary_max;
  if (ranges.is_array()) {
    for (const json& range : ranges) {
      if (!range.is_object() || upper_ascii(as_text(member(range, "frequency"))) != "YEAR") continue;
      const json& start = member(range, "rangeStart");
      const json& end = member(range, "rangeEnd");
      // A yearly range without bounds is passed over, so the salary can come from a later range
      // than the one checked for isRemote. One bound is enough to stop the search.
      if (start.is_null() && end.is_null()) continue;
      salary_min = salary_number(start);
      salary_max = salary_number(end);
      break;
    }
  }
  finish_salary_and_travel(job, salary_min, salary_max, *job.description);
  return job;
}

}  // namespace bw
