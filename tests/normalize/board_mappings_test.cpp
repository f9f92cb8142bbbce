// The Workday, SmartRecruiters and Personio mappings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/errors.h"
#include "normalize/board_mappings.h"
#include "normalize/normalizer.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using nlohmann::json;

// Each test starts from freshly reset sandbox roots, so none depends on what an earlier one left
// there.
class BoardMappingTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_sandbox_roots(); }
};

// The expected URL shows where the parts go: "globex" and "wd3" form the host, and
// "Globex_Careers" is the first path segment with its case kept.
const ats::WorkdayBoard GLOBEX{'A', "wd3", "globex", "Globex_Careers"};

// The detail wins over the listing, but a blank value does not count: the title " " falls back to
// "Payroll Specialist". Of the additional locations, " Manchester " is a duplicate once trimmed
// and "" is dropped. The lowercase code "gb" still gives a country name, which is added to the
// main location and not to Manchester.
TEST_F(BoardMappingTest, WorkdayLocationsCountryAndWorkplaceFromBullets) {
  const json listing = json::parse(R"j({"title": "Payroll Specialist",
    "externalPath": "job/London/Payroll-Specialist_R-0045512-1", "locationsText": "2 Locations",
    "bulletFields": ["Remote First", "R-1"]})j");
  const json detail =
      json::parse(R"j({"jobPostingInfo": {"title": " ", "jobDescription": "<p>Pay: $42,000 - $50,000</p>",
    "location": "London", "additionalLocations": ["Manchester", " Manchester ", ""], "timeType": "Full time",
    "jobRequisitionLocation": {"country": {"alpha2Code": "gb"}}}})j");
  const Job job = workday_to_job(detail, listing, GLOBEX, "Globex");
  EXPECT_EQ(job.source, "workday");
  // The board name is lowercased in the id but not in the URL, while the job's path keeps its case
  // in both.
  EXPECT_EQ(job.source_job_id, "globex/globex_careers/job/London/Payroll-Specialist_R-0045512-1");
  EXPECT_EQ(job.title, "Payroll Specialist");
  EXPECT_EQ(job.company, "Globex");
  EXPECT_EQ(job.url, "https://globex.wd3.myworkdayjobs.com/Globex_Careers/job/London/Payroll-Specialist_R-0045512-1");
  EXPECT_EQ(job.location, "London, United Kingdom; Manchester");
  // No remoteType is given here, so the workplace comes from the bullet "Remote First".
  EXPECT_EQ(job.workplace_type, "remote");
  EXPECT_EQ(job.job_type, "full-time");
  // The posting has no salary field; both figures are read from the description's "$42,000 -
  // $50,000".
  EXPECT_EQ(job.salary_min, 42000);
  EXPECT_EQ(job.salary_max, 50000);
}

TEST_F(BoardMappingTest, WorkdayFieldRules) {
  // The info object is wrapped as jobPostingInfo before the call. In these braces a list of pairs
  // that each begin with a string becomes a JSON object, while a list of plain strings, as under
  // bulletFields, becomes an array.
  struct Case {
    json info;
    json listing;
    std::string location, workplace;
    std::optional<std::string> job_type;
  };
  // "Office - Flexible" means hybrid, but "Office First" means onsite. "3 Standorte" is a count
  // and leaves the location empty, whereas "Austin, TX" from the same field is used. With an empty
  // remoteType the location text decides, so "Remote - Spain" is remote. The unknown code ZZ adds
  // no country, and a bullet about a closing date says nothing about the workplace.
  const std::vector<Case> cases{
      // The country is named once, never as a code; a schedule in another
      // language holds nobody back.
      {{{"location", "Berlin, Germany"},
        {"timeType", "Vollzeit"},
        {"jobRequisitionLocation", {{"country", {{"alpha2Code", "DE"}}}}}},
       json::object(),
       "Berlin, Germany",
       "unknown",
       std::nullopt},
      {{{"location", "Toronto"},
        {"timeType", "Part time"},
        {"remoteType", "Office - Flexible"},
        {"jobRequisitionLocation", {{"country", {{"alpha2Code", "CA"}}}}}},
       json::object(),
       "Toronto, Canada",
       "hybrid",
       "part-time"},
      {{{"remoteType", "Office First"}}, {{"locationsText", "Austin, TX"}}, "Austin, TX", "onsite", std::nullopt},
      {{{"remoteType", "Remote Home-Based"}}, {{"locationsText", "3 Standorte"}}, "", "remote", std::nullopt},
      {{{"remoteType", ""}}, {{"locationsText", "Remote - Spain"}}, "Remote - Spain", "remote", std::nullopt},
      {{{"location", "Paris"}, {"jobRequisitionLocation", {{"country", {{"alpha2Code", "ZZ"}}}}}},
       {{"bulletFields", {"Closing Date: 30/11/2025"}}},
       "Paris",
       "unknown",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Job job = workday_to_job({{"jobPostingInfo", c.info}}, c.listing, GLOBEX, "Globex");
    EXPECT_EQ(job.location, c.location) << c.info.dump();
    EXPECT_EQ(job.workplace_type, c.workplace) << c.info.dump();
    EXPECT_EQ(job.job_type, c.job_type) << c.info.dump();
  }
  // In these samples a number and a single word, in whatever language and with blanks around it,
  // is a count. A number alone, or one followed by more words such as a street or a postcode with
  // its town, is not, so a real address is not thrown away.
  for (const char* count : {"2 Locations", " 3 Standorte ", "2 个地点"}) EXPECT_TRUE(_is_count_text(count)) << count;
  for (const char* place : {"London", "2 Main St, Austin", "10115 Berlin Mitte", "12"}) {
    EXPECT_FALSE(_is_count_text(place)) << place;
  }
}

TEST_F(BoardMappingTest, SmartRecruitersDetail) {
  // Untidy input on purpose: an empty piece in fullLocation, sections out of order, a blank
  // section, a padded lowercase period and a maximum written as a decimal.
  const json detail = json::parse(R"j({"id": "744000161158698", "name": "Senior Data Engineer",
    "company": {"identifier": "AcmeGroup"},
    "location": {"city": "London", "country": "gb", "remote": false, "hybrid": true, "fullLocation": "London, , United Kingdom"},
    "typeOfEmployment": {"id": "permanent", "label": "Temps plein"},
    "jobAd": {"sections": {"qualifications": {"title": "Qualifications & more", "text": "<ul><li>SQL</li></ul>"},
      "companyDescription": {"title": "", "text": "<p>Acme.</p>"},
      "additionalInformation": {"title": "Additional", "text": "  "}}},
    "compensation": {"min": 75000, "max": 115000.0, "period": " yearly "}})j");
  const Job job = smartrecruiters_to_job(detail, "Acme Group");
  EXPECT_EQ(job.source, "smartrecruiters");
  EXPECT_EQ(job.source_job_id, "744000161158698");
  // The link uses the company identifier from the detail, "AcmeGroup", not the display name "Acme
  // Group" passed by the caller, which contains a space.
  EXPECT_EQ(job.url, "https://jobs.smartrecruiters.com/AcmeGroup/744000161158698");
  EXPECT_EQ(job.location, "London, United Kingdom");
  EXPECT_EQ(job.workplace_type, "hybrid");
  EXPECT_EQ(job.job_type, "full-time");
  // The company text comes first although the input lists it second. An empty title gives no
  // heading, and a section with blank text is dropped together with its title. Titles are plain
  // text and get escaped, so "&" becomes "&amp;", while the section text is already HTML and is
  // kept as markup.
  EXPECT_EQ(job.description, "<p>Acme.</p>\n<h3>Qualifications &amp; more</h3><ul><li>SQL</li></ul>");
  EXPECT_EQ(job.salary_min, 75000);
  EXPECT_EQ(job.salary_max, 115000);
}

TEST_F(BoardMappingTest, SmartRecruitersFieldRules) {
  struct Case {
    json detail;
    std::string location, workplace;
    std::optional<std::string> job_type;
    std::optional<std::int64_t> salary_min;
  };
  // Without fullLocation the place is built from city, region and country; the unknown code "xx"
  // is left out. Monthly pay is not converted, so 5000 to 6000 gives no salary. The last row has
  // no compensation, and its minimum of 90000 comes from the description text. A label without an
  // id is enough for the job type.
  const std::vector<Case> cases{
      {{{"location", {{"city", "Montreal"}, {"region", "QUEBEC"}, {"country", "ca"}, {"remote", true}}},
        {"typeOfEmployment", json::object()}},
       "Montreal, QUEBEC, Canada",
       "remote",
       std::nullopt,
       std::nullopt},
      {{{"location", {{"city", "Austin"}, {"country", "xx"}}},
        {"typeOfEmployment", {{"id", "intern"}, {"label", "Internship"}}},
        {"compensation", {{"min", 5000}, {"max", 6000}, {"period", "MONTHLY"}}}},
       "Austin",
       "unknown",
       "other",
       std::nullopt},
      {{{"typeOfEmployment", {{"label", "Part-time"}}},
        {"jobAd", {{"sections", {{"jobDescription", {{"text", "<p>$90,000 - $100,000</p>"}}}}}}}},
       "",
       "unknown",
       "part-time",
       90000},
  };
  for (const auto& c : cases) {
    const Job job = smartrecruiters_to_job(c.detail, "Acme");
    EXPECT_EQ(job.location, c.location) << c.detail.dump();
    EXPECT_EQ(job.workplace_type, c.workplace) << c.detail.dump();
    EXPECT_EQ(job.job_type, c.job_type) << c.detail.dump();
    EXPECT_EQ(job.salary_min, c.salary_min) << c.detail.dump();
  }
  // A yearly minimum that is not a number is an error the caller sees, not a missing salary.
  EXPECT_THROW(smartrecruiters_to_job({{"compensation", {{"min", "lots"}, {"period", "YEARLY"}}}}, "Acme"), UserError);
}

TEST_F(BoardMappingTest, PersonioPosition) {
  const ats::PersonioBoard acme{"acme", "jobs.personio.com"};
  // The main office is repeated among the additional ones and must appear once.
  // "full-or-part-time" names both schedules, so the job type stays unset instead of picking one.
  const json position = json::parse(R"j({"id": "1000", "name": "Backend Engineer", "office": "Berlin (Remote)",
    "additionalOffices": ["Hamburg", "Berlin (Remote)"],
    "jobDescriptions": [{"name": "Tasks", "value": "<p>Go</p>"}, {"name": "Empty", "value": ""},
                        {"name": "", "value": "<p>Contact: jo@acme.example</p>"}],
    "employmentType": "permanent", "schedule": "full-or-part-time"})j");
  const Job job = personio_to_job(position, acme, "Acme");
  EXPECT_EQ(job.source, "personio");
  EXPECT_EQ(job.source_job_id, "acme/1000");
  EXPECT_EQ(job.url, "https://acme.jobs.personio.com/job/1000");
  EXPECT_EQ(job.location, "Berlin (Remote); Hamburg");
  EXPECT_EQ(job.workplace_type, "remote");
  EXPECT_EQ(job.job_type, std::nullopt);
  // The section without text disappears along with its heading "Empty", and the one without a name
  // keeps its text but gets no heading.
  EXPECT_EQ(job.description, "<h3>Tasks</h3><p>Go</p>\n<p>Contact: jo@acme.example</p>");
  // The account name is part of the id, so position 1000 at two companies gives two different ids.
  // The domain, here a different one, is not part of it.
  EXPECT_EQ(personio_to_job(position, {"b", "jobs.personio.de"}, "B").source_job_id, "b/1000");

  struct Case {
    json position;
    std::string workplace;
    std::optional<std::string> job_type;
  };
  // A working student is "other" even on a full-time schedule, so that employment type outranks
  // the schedule; "fixed_term" does not, and the schedule decides. An unfamiliar schedule such as
  // "weekends" also becomes "other".
  const std::vector<Case> cases{
      {{{"office", "Hamburg / Hybrid"}, {"schedule", "full-time"}}, "hybrid", "full-time"},
      {{{"office", "Munich"}, {"employmentType", "working_student"}, {"schedule", "full-time"}}, "unknown", "other"},
      {{{"office", "Munich"}, {"employmentType", "fixed_term"}, {"schedule", "part-time"}}, "unknown", "part-time"},
      {{{"office", "Munich"}, {"schedule", "weekends"}}, "unknown", "other"},
  };
  for (const auto& c : cases) {
    const Job mapped = personio_to_job(c.position, acme, "Acme");
    EXPECT_EQ(mapped.workplace_type, c.workplace) << c.position.dump();
    EXPECT_EQ(mapped.job_type, c.job_type) << c.position.dump();
  }
  // A blank id gives no link at all, rather than one that ends in "/job/" and leads to no
  // position.
  EXPECT_EQ(personio_to_job({{"id", " "}}, acme, "Acme").url, "");
}

}  // namespace
}  // namespace bw
