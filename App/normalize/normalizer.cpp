/*
 * Turns the JSON of a Greenhouse, Ashby or Teamtailor posting into a Job. Each converter starts
 * from new_job, fills in the identity, description, location, workplace and job type, then hands
 * the salary bounds and the description text to finish_salary_and_travel. That call comes last
 * because two of the converters dereference the job's description for it. Free-form workplace and
 * employment values pass through shared normalizers that reduce them to fixed constants. Only the
 * Greenhouse converter itself rejects a posting with a blank id, title or URL, by throwing
 * UserError.
 */
#include "normalize/normalizer.h"

#include "foundation/errors.h"
#include "foundation/text.h"
#include "normalize/html_entities.h"
#include "normalize/mapping_support.h"

namespace bw {

using namespace normalize_detail;

namespace {

// False and 0 count as present, as does a string of blanks; null, "", [] and {} do not.
bool present_and_not_empty(const json& value) {
  if (value.is_null()) return false;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// Trimming serves only the blank test: a title of spaces throws, while a title with stray spaces
// around it comes back with them still there.
std::string required_text(const json& data, std::string_view key, std::string_view provider) {
  const std::string text = as_text(member(data, key));
  if (trim_unicode(text).empty()) {
    throw UserError(std::string("The ") + std::string(provider) + " posting has no " + std::string(key) + ".");
  }
  return text;
}

}  // namespace

// Tests whether a bound is present, not its value, so a minimum of 0 is still printed as a bound.
// With neither bound the result is nullopt rather than an empty string.
std::optional<std::string> format_salary(std::optional<std::int64_t> salary_min,
                                         std::optional<std::int64_t> salary_max) {
  if (salary_min && salary_max) return "$" + with_thousands(*salary_min) + " - $" + with_thousands(*salary_max);
  if (salary_min) return "$" + with_thousands(*salary_min) + "+";
  if (salary_max) return "Up to $" + with_thousands(*salary_max);
  return std::nullopt;
}

// Returns nullopt when the board gave no value and JOB_TYPE_OTHER when it gave one that isn't
// recognised, so callers can tell the two apart. For example {"value": "", "label": "Part-time"}
// skips the empty value, picks the label, reduces it to "parttime" and yields JOB_TYPE_PART_TIME.
std::optional<std::string> normalize_job_type(const json& value) {
  const json* chosen = &value;
  if (value.is_object()) {
    chosen = nullptr;
    // Key order is priority. The chosen pointer is used after the loop, so member must return a
    // reference to lasting storage, not a temporary.
    for (const char* key : {"value", "name", "label"}) {
      const json& candidate = member(value, key);
      if (present_and_not_empty(candidate)) {
        chosen = &candidate;
        break;
      }
    }
    if (!chosen) return std::nullopt;
  } else if (value.is_array()) {
    // Calling front() on an empty array is undefined, hence the check. Of several types only the
    // first counts.
    if (value.empty()) return std::nullopt;
    chosen = &value.front();
  }
  if (chosen->is_null()) return std::nullopt;
  const std::string text = casefold_trim(*chosen);
  if (text.empty()) return std::nullopt;
  // Keeping only a to z makes "full-time", "full time" and "full_time" all "fulltime". Text with
  // no such letters, as in a non-Latin script, leaves this empty and ends as JOB_TYPE_OTHER.
  std::string letters;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') letters += c;
  }
  if (letters == "fulltime" || letters == "fulltimeemployment") return JOB_TYPE_FULL_TIME;
  if (letters == "parttime" || letters == "parttimeemployment") return JOB_TYPE_PART_TIME;
  // Boards write "Full-time Permanent", "Regular Full-Time" or plain
  // "Permanent" for ordinary employment.
  if (letters.find("fulltime") != std::string::npos) return JOB_TYPE_FULL_TIME;
  // Reached only when "fulltime" was not found, so "Full-time or part-time" counts as full-time.
  if (letters.find("parttime") != std::string::npos) return JOB_TYPE_PART_TIME;
  // These must match whole: "Permanent contract" becomes "permanentcontract" and falls through to
  // JOB_TYPE_OTHER.
  if (letters == "permanent" || letters == "regular" || letters == "permanentemployment") return JOB_TYPE_FULL_TIME;
  return JOB_TYPE_OTHER;
}

// Accepts a dedicated workplace value or a whole location line, which is why remote and hybrid are
// searched for inside longer text. The tests run in order and the first match wins.
std::string normalize_workplace_type(const json& value) {
  if (value.is_null()) return WORKPLACE_UNKNOWN;
  const std::string text = casefold_trim(value);
  if (text.empty()) return WORKPLACE_UNKNOWN;
  // Must precede the remote test, whose search for " remote" would otherwise claim "hybrid
  // remote".
  if (text == "hybrid" || text == "hybrid remote") return WORKPLACE_HYBRID;
  // The added space lets one search find a word at the start or after a space: "remote, us"
  // becomes " remote, us" and contains " remote".
  const std::string spaced = " " + text;
  if (text == "fully remote" || text == "remote" || contains(spaced, " remote") || ends_with(text, "-remote")) {
    return WORKPLACE_REMOTE;
  }
  if (contains(spaced, " hybrid") || ends_with(text, "-hybrid")) return WORKPLACE_HYBRID;
  // On-site wording has to be the whole text or, below, a hyphenated ending such as
  // "london-onsite"; "onsite in london" stays unknown.
  for (std::string_view exact : {"on site", "onsite", "on_site", "on-site", "in office", "in-office"}) {
    if (text == exact) return WORKPLACE_ONSITE;
  }
  for (std::string_view suffix : {"-onsite", "-on-site", "-on site", "-in-office", "-in office"}) {
    if (ends_with(text, suffix)) return WORKPLACE_ONSITE;
  }
  return WORKPLACE_UNKNOWN;
}

Job greenhouse_to_job(const json& data) {
  Job job = new_job("greenhouse", {});
  job.source_job_id = required_text(data, "id", "Greenhouse");
  job.title = required_text(data, "title", "Greenhouse");
  job.url = required_text(data, "absolute_url", "Greenhouse");
  job.company = as_text(first_truthy(data, {"company_name"}));
  // Greenhouse sends the posting's HTML escaped once more; stored as it came,
  // every page would show the tags as text. The extractors read it as it
  // came: they decode twice themselves.
  const std::string content = as_text(first_truthy(data, {"content"}));
  job.description = decode_html_entities(content);

  // Offices are consulted only when the posting's own location is empty; a metadata entry can
  // still replace either result.
  std::string location = part_text(member(member(data, "location"), "name"));
  if (location.empty()) {
    std::vector<std::string> offices;
    const json& list = member(data, "offices");
    if (list.is_array()) {
      for (const json& office : list) add_unique(offices, part_text(member(office, "location")));
    }
    location = join_locations(offices);
  }

  std::optional<std::string> job_type;
  std::string workplace = WORKPLACE_UNKNOWN;
  const json& metadata = member(data, "metadata");
  if (metadata.is_array()) {
    for (const json& entry : metadata) {
      if (!entry.is_object()) continue;
      const std::string name = casefold_trim(member(entry, "name"));
      const json& value = member(entry, "value");
      if (name == "job posting location") {
        std::string text;
        if (value.is_array()) {
          std::vector<std::string> parts;
          for (const json& item : value) {
            std::string part = part_text(item);
            if (!part.empty()) parts.push_back(std::move(part));
          }
          text = join(parts, ", ");
        } else if (is_truthy(value)) {
          text = part_text(value);
        }
        // An empty metadata value must not wipe out the location found above.
        if (!text.empty()) location = text;
      } else if (name == "employment type") {
        job_type = normalize_job_type(value);
      } else if (name == "work model" || name == "workplace type" || name == "work arrangement" ||
                 name == "workplace") {
        const std::string structured = normalize_workplace_type(value);
        // An unrecognised value leaves an earlier recognised one in place.
        if (structured != WORKPLACE_UNKNOWN) workplace = structured;
      }
      if (!location.empty() && job_type && workplace != WORKPLACE_UNKNOWN) break;
    }
  }
  job.location = location;
  job.job_type = job_type;
  // Metadata wins; otherwise the location text is searched, so "Remote - US" gives
  // WORKPLACE_REMOTE.
  job.workplace_type = workplace != WORKPLACE_UNKNOWN ? workplace : normalize_workplace_type(location);

  std::optional<std::int64_t> salary_min, salary_max;
  const json& ranges = member(data, "pay_input_ranges");
  if (ranges.is_array()) {
    for (const json& range : ranges) {
      const json& min_cents = member(range, "min_cents");
      const json& max_cents = member(range, "max_cents");
      // The first range with at least one bound is used, and later ranges are ignored.
      if (min_cents.is_null() && max_cents.is_null()) continue;
      // Cents become whole dollars and the remainder is dropped: 12,000,050 cents gives 120,000.
      if (auto cents = salary_number(min_cents)) salary_min = *cents / 100;
      if (auto cents = salary_number(max_cents)) salary_max = *cents / 100;
      break;
    }
  }
  finish_salary_and_travel(job, salary_min, salary_max, content, content);
  return job;
}

namespace {

// Ashby and Teamtailor addresses share these field names, so both converters use this.
std::string postal_address_text(const json& address) {
  return join_parts(address, {"addressLocality", "addressRegion", "addressCountry"});
}

}  // namespace

Job ashby_to_job(const json& data, std::string_view company) {
  Job job = new_job("ashby", company);
  // The posting's URL doubles as its id, so a changed URL means a changed id.
  job.source_job_id = as_text(first_truthy(data, {"jobUrl"}));
  job.title = as_text(first_truthy(data, {"title"}));
  job.url = as_text(first_truthy(data, {"jobUrl"}));
  job.description = as_text(first_truthy(data, {"descriptionHtml", "descriptionPlain"}));

  std::vector<std::string> locations;
  std::string primary = part_text(member(data, "location"));
  if (primary.empty()) primary = postal_address_text(member(member(data, "address"), "postalAddress"));
  add_unique(locations, primary);
  const json& secondary = member(data, "secondaryLocations");
  if (secondary.is_array()) {
    for (const json& entry : secondary) {
      if (!entry.is_object()) {
        add_unique(locations, part_text(entry));
        continue;
      }
      std::string text = part_text(member(entry, "location"));
      if (text.empty()) {
        const json& address = member(entry, "address");
        const json& postal = member(address, "postalAddress");
        // The address fields sit either under postalAddress or directly on the address, so both
        // shapes are read.
        text = postal_address_text(postal.is_object() ? postal : address);
      }
      add_unique(locations, text);
    }
  }
  job.location = join_locations(locations);

  job.workplace_type = normalize_workplace_type(member(data, "workplaceType"));
  // The flag only fills a gap: a posting marked "Hybrid" stays hybrid even when isRemote is true.
  if (job.workplace_type == WORKPLACE_UNKNOWN && is_true(member(data, "isRemote")))
    job.workplace_type = WORKPLACE_REMOTE;
  job.job_type = normalize_job_type(member(data, "employmentType"));

  std::optional<std::int64_t> salary_min, salary_max;
  const json& components = member(member(data, "compensation"), "summaryComponents");
  if (components.is_array()) {
    for (const json& component : components) {
      const json& type = member(component, "compensationType");
      const json& interval = member(component, "interval");
      // Other compensation types and other pay intervals are skipped, so an hourly salary listed
      // first doesn't hide the yearly one after it. The comparison is exact, including case.
      if (!(type.is_string() && type == "Salary" && interval.is_string() && interval == "1 YEAR")) continue;
      salary_min = salary_number(member(component, "minValue"));
      salary_max = salary_number(member(component, "maxValue"));
      break;
    }
  }
  finish_salary_and_travel(job, salary_min, salary_max, *job.description);
  return job;
}

// Reads either a yes/no flag or a workplace word. A plain no means on-site, while empty or
// unfamiliar text stays unknown rather than being taken as no.
std::string teamtailor_rss_workplace(std::string_view text) {
  const std::string value = casefold(trim_unicode(text));
  for (std::string_view yes : {"true", "yes", "remote", "fully", "fully remote"}) {
    if (value == yes) return WORKPLACE_REMOTE;
  }
  if (contains(value, "hybrid")) return WORKPLACE_HYBRID;
  for (std::string_view no : {"false", "no", "none", "onsite", "on-site"}) {
    if (value == no) return WORKPLACE_ONSITE;
  }
  return WORKPLACE_UNKNOWN;
}

// Title and description come from the item itself and fall back to the nested _jobposting;
// locations, job type and salary are read only from _jobposting.
Job teamtailor_to_job(const json& data, std::string_view company) {
  Job job = new_job("teamtailor", company);
  const json& posting = member(data, "_jobposting");
  job.source_job_id = as_text(first_truthy(data, {"id"}));
  job.title = as_text(is_truthy(member(data, "title")) ? member(data, "title") : member(posting, "title"));
  job.url = as_text(first_truthy(data, {"url"}));
  job.description =
      as_text(is_truthy(member(data, "content_html")) ? member(data, "content_html") : member(posting, "description"));

  // Boards with one location send the object itself rather than a list.
  std::vector<std::string> locations;
  const json& places = member(posting, "jobLocation");
  // Captures the locations list by reference, so a single object and a list of places fill the
  // same list. A place without an address object adds nothing.
  auto add_place = [&](const json& place) {
    const json& address = member(place, "address");
    if (address.is_object()) add_unique(locations, postal_address_text(address));
  };
  if (places.is_array()) {
    for (const json& place : places) add_place(place);
  } else if (places.is_object()) {
    add_place(places);
  }
  job.location = join_locations(locations);
  job.workplace_type = WORKPLACE_UNKNOWN;
  job.job_type = normalize_job_type(member(posting, "employmentType"));

  std::optional<std::int64_t> salary_min, salary_max;
  const json& base = member(posting, "baseSalary");
  if (base.is_object()) {
    // May be an object holding minValue and maxValue or a bare figure; both shapes are handled
    // below.
    const json& value = member(base, "value");
    // schema.org puts the unit on the QuantitativeValue; some boards put it
    // beside the value. A monthly or hourly figure never becomes a yearly
    // one, so it is not even read.
    const json& unit = member(base, "unitText").is_null() ? member(value, "unitText") : member(base, "unitText");
    const std::string unit_text = casefold_trim(unit);
    // "YEAR" passes once casefolded; "MONTH" or a missing unit leaves both bounds empty.
    if (unit_text == "1 year" || unit_text == "year") {
      if (value.is_object()) {
        salary_min = salary_number(member(value, "minValue"));
        salary_max = salary_number(member(value, "maxValue"));
      } else if (!value.is_null()) {
        // A bare figure becomes the minimum with no maximum, the case format_salary writes with a
        // trailing "+".
        salary_min = salary_number(value);
      }
    }
  }
  finish_salary_and_travel(job, salary_min, salary_max, *job.description);
  return job;
}

}  // namespace bw
