// One posting per provider, shaped like the boards' real payloads, with the
// Job each must become.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "normalize/normalizer.h"

namespace bw {
namespace {

using nlohmann::json;

// One row of the table both tests walk: a raw payload, the mapping to run on it and the Job that
// must come out. The provider name labels failures and lets a test leave a case out.
struct FixtureCase {
  const char* provider;
  // The mappings take different arguments, some a company and one also an id. Wrapping each in a
  // function of the payload alone lets one loop call them all.
  std::function<Job(const json&)> map;
  // Kept as text and parsed inside each test, so a malformed fixture shows up as a parse error
  // there.
  const char* payload;
  // Compared as a whole, so a field left at its default here also states that the mapping must not
  // set it.
  Job expected;
};

// The location comes from the metadata list, without its null entry, and not from location or
// offices. Pay is given in cents: 15000000 / 100 = 150000. The ampersand in the content is escaped
// twice, so one decoding leaves &amp;, which is correct HTML.
const char* GREENHOUSE = R"json({
  "absolute_url": "https://www.acme.com/careers/job?gh_jid=4974513007",
  "id": 4974513007, "internal_job_id": 4412870007, "title": "Senior Backend Engineer",
  "company_name": "Acme", "requisition_id": "REQ-001", "language": "en",
  "location": {"name": "New York, NY"},
  "content": "&lt;p&gt;Acme builds &amp;amp; ships.&lt;/p&gt;",
  "departments": [{"id": 4011234007, "name": "Engineering", "parent_id": null, "child_ids": []}],
  "offices": [{"id": 4005678007, "name": "New York", "location": "New York, NY, United States"},
              {"id": 4005678008, "name": "Remote", "location": null}],
  "metadata": [
    {"id": 4105571002, "name": "Employment Type", "value": "Full-time", "value_type": "single_select"},
    {"id": 15769324002, "name": "Job Posting Location", "value": ["New York, NY", "Remote - US", null]},
    {"id": 29446322, "name": "Pay Transparency Range", "value_type": "currency_range",
     "value": {"unit": "USD", "min_value": "150000.0", "max_value": "200000.0"}},
    {"id": 29446323, "name": "Work Model", "value": null, "value_type": "single_select"}
  ],
  "pay_input_ranges": [{"min_cents": 15000000, "max_cents": 20000000, "currency_type": "USD",
                        "title": "NYC Base Salary", "blurb": "&lt;p&gt;Base salary only.&lt;/p&gt;"}]
})json";

// Each secondary entry has a location text that wins over its address: "Remote - US" is kept
// although the address says United States. The repeated San Francisco is dropped. The equity
// component must be passed over by its type, or 0.05 would be read as pay.
const char* ASHBY = R"json({
  "id": "7458d4e9-da2e-47bd-98cb-adfda43d42b2", "title": "Senior Software Engineer, Platform",
  "department": "Engineering", "employmentType": "FullTime", "location": "San Francisco, CA",
  "secondaryLocations": [
    {"location": "New York, NY", "address": {"postalAddress": {"addressLocality": "New York"}}},
    {"location": "Remote - US", "address": {"addressLocality": null, "addressCountry": "United States"}},
    {"location": "San Francisco, CA"}
  ],
  "isListed": true, "isRemote": false, "workplaceType": "Hybrid",
  "jobUrl": "https://jobs.ashbyhq.com/acme/7458d4e9-da2e-47bd-98cb-adfda43d42b2",
  "descriptionHtml": "<p><strong>About Acme</strong></p><p>Travel up to 10% of the time.</p>",
  "descriptionPlain": "About Acme",
  "compensation": {"summaryComponents": [
    {"compensationType": "EquityPercentage", "interval": "NONE", "minValue": 0.05, "maxValue": 0.1},
    {"compensationType": "Salary", "interval": "1 YEAR", "currencyCode": "USD", "minValue": 180000, "maxValue": 220000.5}
  ]}
})json";

// The structured pay is monthly and must not be used, so the amounts come from the content text.
// jobLocation is an array here, whereas the mapping also accepts a single object.
const char* TEAMTAILOR = R"json({
  "id": "5012345", "url": "https://acme.teamtailor.com/jobs/5012345-backend-developer",
  "title": "Backend Developer",
  "content_html": "<p>Vi söker en <strong>backend-utvecklare</strong>.</p><p>Salary: €60,000 - €70,000</p>",
  "_jobposting": {
    "@type": "JobPosting", "title": "Backend Developer", "employmentType": "FULL_TIME",
    "jobLocation": [{"@type": "Place", "address": {"addressLocality": "Stockholm", "addressRegion": "Stockholm",
      "postalCode": "111 22", "addressCountry": "SE"}}],
    "baseSalary": {"@type": "MonetaryAmount", "currency": "SEK",
      "value": {"@type": "QuantitativeValue", "minValue": 45000, "maxValue": 55000, "unitText": "MONTH"}}
  }
})json";

// allLocations repeats the main location and ends with an empty text, neither of which may show in
// the result. In lists, the bare text is skipped, and the entry with an empty heading still
// contributes its content. An empty additional gives way to additionalPlain.
const char* LEVER = R"json({
  "id": "5ac21346-8e0c-4494-8e7a-3eb92ff77902", "text": "Senior Data Engineer",
  "categories": {"commitment": "Full-time", "department": "Engineering", "location": "Toronto, ON",
                 "allLocations": ["Toronto, ON", "Remote - Canada", ""]},
  "country": "CA", "workplaceType": "hybrid",
  "descriptionBody": "<div><b>About the role</b></div><div>Own our pipelines.</div>",
  "descriptionBodyPlain": "About the role\nOwn our pipelines.",
  "lists": [{"text": "What you'll do & <why>", "content": "<li>Build pipelines</li><li>Own SLAs &amp; alerts</li>"},
            "not an object",
            {"text": "", "content": "<li>5+ years with Python</li>"}],
  "additional": "", "additionalPlain": "Acme is an equal opportunity employer.",
  "hostedUrl": "https://jobs.lever.co/acme/5ac21346-8e0c-4494-8e7a-3eb92ff77902",
  "applyUrl": "https://jobs.lever.co/acme/5ac21346-8e0c-4494-8e7a-3eb92ff77902/apply",
  "salaryRange": {"currency": "CAD", "interval": "per-year-salary", "min": 140000, "max": 170000},
  "salaryDescriptionPlain": "Base salary range for Toronto."
})json";

// The two salary bounds differ in kind, a number and a text, and both must be read. A null
// job_post_url makes the mapping turn to the second address.
const char* POLYMER = R"json({
  "id": 41828, "title": "Backend Engineer", "organization_name": "Acme",
  "description": "<p>Build <strong>implant</strong> firmware.</p>", "kind": "full_time",
  "city": "Cambridge", "state_region": "MA", "country": "US", "remoteness_pretty": "No remote",
  "remote_restriction_city": null, "remote_restriction_country_list": [],
  "salary_min": 150000, "salary_max": "180000", "salary_unit": "year", "salary_currency": "USD",
  "job_post_url": null, "job_application_description_url": "https://jobs.polymer.co/acme/41828"
})json";

// Hesse is a state in one location object and a province in the other, whose state is null.
// employmentType is null too, so the job type has to come from the status label.
const char* BAMBOOHR = R"json({
  "jobOpeningShareUrl": "https://acme.bamboohr.com/careers/389",
  "jobOpeningName": "Sales Engineer", "employmentStatusLabel": "Full-Time", "employmentType": null,
  "location": {"city": "Frankfurt am Main", "state": "Hesse", "postalCode": "60311", "addressCountry": "Germany"},
  "atsLocation": {"country": "Germany", "state": null, "province": "Hesse", "city": "Frankfurt am Main"},
  "isRemote": null, "locationType": "2",
  "description": "<p>You will support our <strong>pre-sales</strong> team.</p><p>Travel 25% of the time.</p>",
  "compensation": "$90,000 - $110,000 a year"
})json";

// The two locations differ only by a country code that never reaches the text, so they must count
// as one place. Pay appears nowhere but in the description, in the short form with k.
const char* WORKABLE = R"json({
  "title": "Senior Data Engineer", "shortcode": "97904BAC90", "employment_type": "Full-time",
  "telecommuting": false, "workplace_type": "hybrid",
  "url": "https://apply.workable.com/j/97904BAC90", "shortlink": "https://apply.workable.com/j/97904BAC90",
  "country": "United States", "city": "San Francisco", "state": "California",
  "locations": [{"country": "United States", "countryCode": "US", "city": "San Francisco", "region": "California"},
                {"country": "United States", "city": "San Francisco", "region": "California"}],
  "description": "<p>We need a <strong>data engineer</strong>. Salary: $150k - $170k.</p>"
})json";

// The description is split into parts, the third location repeats the first apart from blanks, and
// three pay ranges compete: one hourly and two yearly, of which only the last is marked remote.
const char* RIPPLING = R"json({
  "uuid": "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", "name": "Systems Administrator",
  "companyName": "Acme Robotics", "url": "https://ats.rippling.com/acme-robotics/jobs/0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0",
  "description": {"company": "<p>Acme Robotics builds warehouse robots.</p>",
                  "role": "<p>Run <b>Intune</b> and Entra ID.</p>"},
  "workLocations": ["Harborview, WA", "Remote (US)", " Harborview, WA "],
  "employmentType": {"id": "Salaried, full-time", "label": "SALARIED_FT"},
  "payRangeDetails": [
    {"location": "Harborview", "currency": "USD", "frequency": "HOUR", "rangeStart": 40.0, "rangeEnd": 50.0},
    {"location": "Harborview", "currency": "USD", "frequency": "YEAR", "rangeStart": 80000.0,
     "rangeEnd": 95000.0, "isRemote": false},
    {"location": "Remote (US)", "currency": "USD", "frequency": "YEAR", "rangeStart": 76000.0,
     "rangeEnd": 90000.0, "isRemote": true}
  ]
})json";

// Starts from a default Job and lets fill set what matters, so each case names only the fields it
// expects to change. fill is a plain function pointer, which means the lambdas passed in cannot
// capture anything.
Job job(void (*fill)(Job&)) {
  Job j;
  fill(j);
  return j;
}

// Builds the whole table anew on each call, so the tests share no state. The lambdas supply what a
// mapping cannot find in its posting: a company name for most, and for bamboohr_to_job the
// posting's id as well.
std::vector<FixtureCase> fixture_cases() {
  return {
      {"greenhouse", [](const json& d) { return greenhouse_to_job(d); }, GREENHOUSE, job([](Job& j) {
         j.source = "greenhouse";
         j.source_job_id = "4974513007";
         j.title = "Senior Backend Engineer";
         j.company = "Acme";
         j.url = "https://www.acme.com/careers/job?gh_jid=4974513007";
         // The comma joins the entries of a metadata list, so this reads differently from the
         // semicolons between places in the other cases.
         j.location = "New York, NY, Remote - US";
         j.salary = "$150,000 - $200,000";
         j.salary_min = 150000;
         j.salary_max = 200000;
         // No workplace is stated outright; the remote entry in the location agrees with this
         // value.
         j.workplace_type = "remote";
         j.job_type = "full-time";
         j.description = "<p>Acme builds &amp; ships.</p>";
       })},
      {"ashby", [](const json& d) { return ashby_to_job(d, "Acme"); }, ASHBY, job([](Job& j) {
         j.source = "ashby";
         // The posting's address serves as the id, even though the payload has an id of its own.
         j.source_job_id = "https://jobs.ashbyhq.com/acme/7458d4e9-da2e-47bd-98cb-adfda43d42b2";
         j.title = "Senior Software Engineer, Platform";
         j.company = "Acme";
         j.url = "https://jobs.ashbyhq.com/acme/7458d4e9-da2e-47bd-98cb-adfda43d42b2";
         // The main location comes first, then the others in payload order.
         j.location = "San Francisco, CA; New York, NY; Remote - US";
         j.salary = "$180,000 - $220,000";
         j.salary_min = 180000;
         // 220000.5 is cut to whole dollars.
         j.salary_max = 220000;
         j.travel_percent = 10;
         j.workplace_type = "hybrid";
         j.job_type = "full-time";
         j.description = "<p><strong>About Acme</strong></p><p>Travel up to 10% of the time.</p>";
       })},
      {"teamtailor", [](const json& d) { return teamtailor_to_job(d, "Acme AB"); }, TEAMTAILOR, job([](Job& j) {
         j.source = "teamtailor";
         j.source_job_id = "5012345";
         j.title = "Backend Developer";
         j.company = "Acme AB";
         j.url = "https://acme.teamtailor.com/jobs/5012345-backend-developer";
         // City and region have the same name and both stay, whereas bamboohr_to_job drops a state
         // that repeats the city.
         j.location = "Stockholm, Stockholm, SE";
         // The text names euros, but the display text is written with a dollar sign and the
         // amounts are not converted.
         j.salary = "$60,000 - $70,000";
         j.salary_min = 60000;
         j.salary_max = 70000;
         // Nothing in the posting speaks of a workplace, which gives this word and not an absent
         // field.
         j.workplace_type = "unknown";
         j.job_type = "full-time";
         j.description = "<p>Vi söker en <strong>backend-utvecklare</strong>.</p><p>Salary: €60,000 - €70,000</p>";
       })},
      {"lever", [](const json& d) { return lever_to_job(d, "Acme"); }, LEVER, job([](Job& j) {
         j.source = "lever";
         j.source_job_id = "5ac21346-8e0c-4494-8e7a-3eb92ff77902";
         j.title = "Senior Data Engineer";
         j.company = "Acme";
         // The hosted page is used and not the apply address.
         j.url = "https://jobs.lever.co/acme/5ac21346-8e0c-4494-8e7a-3eb92ff77902";
         // The country member is not appended, because the places already have their own text.
         j.location = "Toronto, ON; Remote - Canada";
         j.salary = "$140,000 - $170,000";
         j.salary_min = 140000;
         j.salary_max = 170000;
         j.workplace_type = "hybrid";
         j.job_type = "full-time";
         // The parts follow a fixed order, body, lists and closing text, joined by newlines. Only
         // the heading and the plain closing text are escaped; the body and list contents are HTML
         // and pass unchanged.
         j.description =
             "<div><b>About the role</b></div><div>Own our pipelines.</div>\n"
             "<h3>What you&#x27;ll do &amp; &lt;why&gt;</h3>\n"
             "<li>Build pipelines</li><li>Own SLAs &amp; alerts</li>\n"
             "<li>5+ years with Python</li>\n"
             "<p>Acme is an equal opportunity employer.</p>";
       })},
      {"polymer", [](const json& d) { return polymer_to_job(d, "Acme"); }, POLYMER, job([](Job& j) {
         j.source = "polymer";
         j.source_job_id = "41828";
         j.title = "Backend Engineer";
         j.company = "Acme";
         j.url = "https://jobs.polymer.co/acme/41828";
         j.location = "Cambridge, MA, US";
         // Shows that the maximum sent as text ends up formatted just like the numeric minimum.
         j.salary = "$150,000 - $180,000";
         j.salary_min = 150000;
         j.salary_max = 180000;
         // Must not become remote merely because the payload says "No remote".
         j.workplace_type = "onsite";
         j.job_type = "full-time";
         j.description = "<p>Build <strong>implant</strong> firmware.</p>";
       })},
      {"bamboohr", [](const json& d) { return bamboohr_to_job(d, "Acme", "389"); }, BAMBOOHR, job([](Job& j) {
         j.source = "bamboohr";
         // Comes from the argument in the lambda above, as the payload has no id member.
         j.source_job_id = "389";
         j.title = "Sales Engineer";
         j.company = "Acme";
         j.url = "https://acme.bamboohr.com/careers/389";
         j.location = "Frankfurt am Main, Hesse, Germany";
         // No salary is set in this case: the amounts in the compensation text are not taken over,
         // and the description names none.
         j.travel_percent = 25;
         // isRemote is null, so this rests on the locationType code 2 alone.
         j.workplace_type = "hybrid";
         j.job_type = "full-time";
         j.description = "<p>You will support our <strong>pre-sales</strong> team.</p><p>Travel 25% of the time.</p>";
       })},
      {"workable", [](const json& d) { return workable_to_job(d, "Acme"); }, WORKABLE, job([](Job& j) {
         j.source = "workable";
         j.source_job_id = "97904BAC90";
         j.title = "Senior Data Engineer";
         j.company = "Acme";
         j.url = "https://apply.workable.com/j/97904BAC90";
         j.location = "San Francisco, California, United States";
         // $150k is expanded to 150 * 1000 = 150000 before it is formatted.
         j.salary = "$150,000 - $170,000";
         j.salary_min = 150000;
         j.salary_max = 170000;
         j.workplace_type = "hybrid";
         j.job_type = "full-time";
         j.description = "<p>We need a <strong>data engineer</strong>. Salary: $150k - $170k.</p>";
       })},
      {"rippling", [](const json& d) { return rippling_to_job(d); }, RIPPLING, job([](Job& j) {
         j.source = "rippling";
         j.source_job_id = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
         j.title = "Systems Administrator";
         j.company = "Acme Robotics";
         j.url = "https://ats.rippling.com/acme-robotics/jobs/0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
         // Blanks are trimmed before places are compared, or Harborview would be listed twice.
         j.location = "Harborview, WA; Remote (US)";
         // The first yearly range wins. The hourly one before it is passed over, and the lower
         // remote range after it is not merged in.
         j.salary = "$80,000 - $95,000";
         j.salary_min = 80000;
         j.salary_max = 95000;
         // Taken from any range marked remote, not just from the one that supplied the salary.
         j.workplace_type = "remote";
         j.job_type = "full-time";
         // Only the role part is kept; the text about the company is left out.
         j.description = "<p>Run <b>Intune</b> and Entra ID.</p>";
       })},
  };
}

// Checks field by field before comparing the whole Job, so that a failure names the field that
// differs. The checks do not stop at the first mismatch, and the trace adds the provider to each
// message. A field newly added to Job deserves its own line here, or only the last comparison can
// notice it.
void expect_same_job(const Job& actual, const Job& expected, const char* provider) {
  SCOPED_TRACE(provider);
  EXPECT_EQ(actual.source, expected.source);
  EXPECT_EQ(actual.source_job_id, expected.source_job_id);
  EXPECT_EQ(actual.title, expected.title);
  EXPECT_EQ(actual.company, expected.company);
  EXPECT_EQ(actual.url, expected.url);
  EXPECT_EQ(actual.location, expected.location);
  EXPECT_EQ(actual.salary, expected.salary);
  EXPECT_EQ(actual.salary_min, expected.salary_min);
  EXPECT_EQ(actual.salary_max, expected.salary_max);
  EXPECT_EQ(actual.travel_percent, expected.travel_percent);
  EXPECT_EQ(actual.workplace_type, expected.workplace_type);
  EXPECT_EQ(actual.job_type, expected.job_type);
  EXPECT_EQ(actual.description, expected.description);
  // Nothing beyond the mapped fields is set.
  EXPECT_EQ(actual, expected);
}

// A new provider is covered by adding a payload and a row to fixture_cases; this loop needs no
// change.
TEST(ProviderFixtures, EachPostingBecomesItsJob) {
  for (const FixtureCase& c : fixture_cases()) {
    expect_same_job(c.map(json::parse(c.payload)), c.expected, c.provider);
  }
}

// Only the absence of an exception is checked; the resulting Job is thrown away, so wrong but
// quiet results have to be caught by the other tests.
TEST(ProviderFixtures, WrongTypesEverywhereNeverThrow) {
  // Every member replaced by a value of another kind: the mappings give
  // empty or absent fields rather than failing (salaries aside, which must
  // be numbers; they are left out here).
  const json odd_values[] = {nullptr, true, 7, 2.5, "text", json::array({1, "x", nullptr}), json::object({{"k", 1}})};
  for (const FixtureCase& c : fixture_cases()) {
    // The view makes this compare characters; two plain character pointers would be compared by
    // address.
    if (std::string_view(c.provider) == "greenhouse") continue;  // has required members
    const json original = json::parse(c.payload);
    // Walks the top-level members only, so nested values are replaced together with their parent
    // and not one by one.
    for (const auto& [key, value] : original.items()) {
      for (const json& odd : odd_values) {
        // Copies the untouched original each time, so exactly one member is odd per run and a
        // failure points at that member.
        json changed = original;
        changed[key] = odd;
        // Matched by key alone, whatever the provider, so compensation is also left out where it
        // is mere text. _jobposting is on the list because it contains baseSalary. A fixture that
        // carries pay under a new top-level key needs that key added here.
        const bool salary_member = key == "salaryRange" || key == "compensation" || key == "_jobposting" ||
                                   key == "salary_min" || key == "salary_max" || key == "payRangeDetails";
        if (salary_member) continue;
        // The message names the provider, the member and the value, which is enough to repeat one
        // failing combination out of the nested loops.
        EXPECT_NO_THROW(c.map(changed)) << c.provider << " " << key << " = " << odd.dump();
      }
    }
  }
}

}  // namespace
}  // namespace bw
