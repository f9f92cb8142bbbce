/*
 * Checks, mostly table by table, how raw job-board values become the fields of a Job. The first
 * tests feed single values to the shared helpers for links, HTML references, salary texts,
 * workplace types and job types. The later ones build a JSON posting in memory, run one provider's
 * mapping on it and compare the fields it filled. Several tests edit the same JSON object between
 * calls, so the order of statements inside a test matters, but no test depends on another. Absent
 * fields are compared with NONE, and unusable postings are expected to raise UserError.
 */
#include "normalize/normalizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/errors.h"
#include "foundation/json_text.h"
#include "normalize/html_entities.h"

namespace bw {
namespace {

using nlohmann::json;
// Lets the tables tell an absent value from an empty string, which are separate inputs in the
// first table below.
constexpr std::nullopt_t NONE = std::nullopt;

TEST(SafeExternalUrl, AcceptsOnlyAbsoluteWebAddresses) {
  const struct {
    std::optional<std::string_view> input;
    // Refused and absent input give the same absent result, so a caller cannot tell them apart.
    std::optional<std::string> expected;
  } cases[] = {
      {"  https://acme.com/jobs?a=1&amp;b=2  ", "https://acme.com/jobs?a=1&b=2"},
      {"HTTPS://ACME.COM/Jobs", "HTTPS://ACME.COM/Jobs"},
      {"http://acme.com", "http://acme.com"},
      {"https://acme.com/?a=1&copy=2", "https://acme.com/?a=1&copy=2"},
      {"https://acme.com/?a=1&copy;", "https://acme.com/?a=1\u00a9"},
      {"javascript:alert(1)", NONE},
      {"JavaScript:alert(1)", NONE},
      {"&#106;avascript:alert(1)", NONE},
      {"java\tscript:alert(1)", NONE},
      {"mailto:jobs@acme.com", NONE},
      {"data:text/html;base64,AAAA", NONE},
      {"//evil.example/x", NONE},
      {"/jobs/1", NONE},
      {"jobs/1", NONE},
      {"&nbsp;", NONE},
      {"   ", NONE},
      {"", NONE},
      {NONE, NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_external_url(c.input), c.expected) << c.input.value_or("<absent>");
  }
}

// The two expected columns differ in just three rows: &notit;, &copy=2 and &copyx. A legacy name
// without its semicolon is decoded in text, but in an attribute it stays as written when a letter
// or an equals sign follows, so that query strings survive. The longest name wins: &notin; is one
// symbol, whereas &notit; falls back to &not and leaves "it;" behind.
TEST(DecodeHtmlEntities, NamedNumericAndLegacyReferences) {
  const struct {
    // Numeric rows probe the limits: zero, a surrogate and anything above 0x10FFFF give U+FFFD.
    // 99999999999 does not fit in 32 bits, so the sum of its digits' values must not wrap round
    // into a valid character. 0x80 and 0x9F map to the euro sign and U+0178, but 0x81 has no such
    // mapping and stays itself.
    const char* input;
    const char* text;
    const char* attribute;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;&#39;", "&<>\"'", "&<>\"'"},
      {"&eacute;&Eacute;&nbsp;", "\u00e9\u00c9\u00a0", "\u00e9\u00c9\u00a0"},
      {"&amp", "&", "&"},
      {"&notit;", "\u00acit;", "&notit;"},
      {"&notin;", "\u2209", "\u2209"},
      {"&copy=2", "\u00a9=2", "&copy=2"},
      {"&copyx", "\u00a9x", "&copyx"},
      {"&copy;x", "\u00a9x", "\u00a9x"},
      {"&unknown;", "&unknown;", "&unknown;"},
      {"&#65;&#x41;&#X41", "AAA", "AAA"},
      {"&#0;", "\uFFFD", "\uFFFD"},
      {"&#x80;&#x9F;&#x81;", "\u20ac\u0178\u0081", "\u20ac\u0178\u0081"},
      {"&#xD800;", "\uFFFD", "\uFFFD"},
      {"&#x110000;&#99999999999;", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
      {"&#x1F600;", "\U0001F600", "\U0001F600"},
      {"&#;&#x;&;", "&#;&#x;&;", "&#;&#x;&;"},
      {"&&amp;amp;", "&&amp;", "&&amp;"},
      {"&CounterClockwiseContourIntegral;", "\u2233", "\u2233"},
      {"&NotEqualTilde;", "\u2242\u0338", "\u2242\u0338"},
  };
  // Decoding is a single pass. In &&amp;amp; the first ampersand stands alone, &amp; gives the
  // second, and the remaining "amp;" is plain text, so the result still reads &&amp; and is not
  // decoded again.
  for (const auto& c : cases) {
    // Leaving out the context means the text rules, so a caller that handles attribute values has
    // to ask for the other set.
    EXPECT_EQ(decode_html_entities(c.input), c.text) << c.input;
    EXPECT_EQ(decode_html_entities(c.input, HtmlReferenceContext::attribute), c.attribute) << c.input;
  }
  // Ampersands written by the escaping itself must not be escaped again, or &lt; would come out as
  // &amp;lt;. Both kinds of quote are covered, so the result also fits inside a quoted attribute.
  EXPECT_EQ(escape_html("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
}

// Either bound may be missing, and with neither there is no text at all rather than an empty one.
// The pair 999 and 1000 pins down where the thousands comma starts.
TEST(FormatSalary, DisplayTexts) {
  EXPECT_EQ(format_salary(120000, 150000), "$120,000 - $150,000");
  EXPECT_EQ(format_salary(120000, NONE), "$120,000+");
  EXPECT_EQ(format_salary(NONE, 90000), "Up to $90,000");
  EXPECT_EQ(format_salary(NONE, NONE), NONE);
  EXPECT_EQ(format_salary(999, 1000), "$999 - $1,000");
}

// Position counts, not just the presence of a word: "London - Hybrid" is hybrid but "London
// (Hybrid)" is unknown, and "Remoteville" matches while "Teleremote" does not. With both words
// present, "Hybrid / Remote" is remote but "Hybrid Remote" stays hybrid, so reordering the checks
// can easily flip a row.
TEST(NormalizeWorkplaceType, StructuredValuesAndLocationTexts) {
  const struct {
    // Held as json because the value may be null, a boolean or an array; those must give unknown,
    // not an error.
    json value;
    const char* expected;
  } cases[] = {
      {"Remote - US", "remote"},
      {"US-Remote", "remote"},
      {"Hybrid / Remote", "remote"},
      {"New York (hybrid, remote ok)", "remote"},
      {"Remote-first", "remote"},
      {"Fully Remote", "remote"},
      {"  REMOTE  ", "remote"},
      {"Hybrid Remote", "hybrid"},
      {"Hybrid", "hybrid"},
      {"London - Hybrid", "hybrid"},
      {"London-hybrid", "hybrid"},
      {"London (Hybrid)", "unknown"},
      {"On-site", "onsite"},
      {"OnSite", "onsite"},
      {"on_site", "onsite"},
      {"In Office", "onsite"},
      {"Berlin-onsite", "onsite"},
      {"Paris -in office", "onsite"},
      {"Berlin (onsite)", "unknown"},
      {"Flexible", "unknown"},
      {"", "unknown"},
      {nullptr, "unknown"},
      {true, "unknown"},
      {json::array(), "unknown"},
      {"Remoteville", "remote"},
      {"Teleremote", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_workplace_type(c.value), c.expected) << c.value.dump();
  }
}

// Filled text that names neither full nor part time becomes "other", and so does the number 7.
// Blank text, null and an empty array mean that nothing was stated and give no job type. Case,
// underscores, hyphens and joined words make no difference to the match.
TEST(NormalizeJobType, ValuesOfEveryShape) {
  const struct {
    // An object is read through its value, name or label member. An empty value moves on to name,
    // while id alone gives nothing, even when it holds FULL_TIME.
    json value;
    std::optional<std::string> expected;
  } cases[] = {
      {"FULL_TIME", "full-time"},
      {"Full-time", "full-time"},
      {"FullTime", "full-time"},
      {"Full Time Employment", "full-time"},
      {"part_time", "part-time"},
      {"PartTimeEmployment", "part-time"},
      {"Contract", "other"},
      {"Intern", "other"},
      {"Temporary", "other"},
      {"Salaried, full-time", "full-time"},
      {json::array({"PART_TIME", "FULL_TIME"}), "part-time"},
      {json::array(), NONE},
      {"", NONE},
      {"   ", NONE},
      {nullptr, NONE},
      {json::object({{"value", "FULL_TIME"}}), "full-time"},
      {json::object({{"value", ""}, {"name", "Part Time"}}), "part-time"},
      {json::object({{"label", "Contractor"}}), "other"},
      {json::object({{"id", "FULL_TIME"}}), NONE},
      {7, "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_job_type(c.value), c.expected) << c.value.dump();
  }
}

// Permanent and Regular imply full-time only if nothing stronger is named: "Permanent Part-Time"
// is part-time and "Permanent Contract" is other. "Irregular" contains "regular" but must not
// match it.
TEST(NormalizeJobType, WordsRealBoardsUseForOrdinaryEmployment) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"Permanent", "full-time"},
      {"permanent employment", "full-time"},
      {"Regular", "full-time"},
      {"Full-time Permanent", "full-time"},
      {"Permanent - Full Time", "full-time"},
      {"Regular Full-Time", "full-time"},
      {"Permanent Part-Time", "part-time"},
      {"Part time (20h)", "part-time"},
      {"Regular part-time", "part-time"},
      {"Contract", "other"},
      {"Intern", "other"},
      {"Temporary", "other"},
      {"Freelance", "other"},
      {"Scholarship", "other"},
      {"Permanent Contract", "other"},
      {"Irregular", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_job_type(json(c.value)), c.expected) << c.value;
  }
  // Runs the same wording through a whole mapping, where the job type comes from the commitment
  // nested in categories.
  const json lever = {{"id", "a1"}, {"text", "Engineer"}, {"categories", {{"commitment", "Permanent"}}}};
  EXPECT_EQ(lever_to_job(lever, "acme").job_type, "full-time");
}

// Smallest posting the mapping accepts: the loop at the end of the next test removes id, title and
// absolute_url in turn and expects an error each time. The content is HTML escaped once more and
// names a salary, so a test that sets no pay range gets 90000 to 100000 from it. Each call returns
// a new object, so edits do not carry over.
json greenhouse_base() {
  return json{{"id", 1},
              {"title", "Engineer"},
              {"absolute_url", "https://acme.com/jobs/1"},
              {"content", "&lt;p&gt;Salary: $90,000 - $100,000&lt;/p&gt;"}};
}

TEST(GreenhouseToJob, PayRangesMetadataAndRequiredMembers) {
  json data = greenhouse_base();
  // The range with two null bounds is passed over for the next one. Cents are cut to whole
  // dollars: 15000050 / 100 is 150000.5 and becomes 150000.
  data["pay_input_ranges"] = json::array(
      {json{{"min_cents", nullptr}, {"max_cents", nullptr}}, json{{"min_cents", 12000000}, {"max_cents", 15000050}}});
  Job job = greenhouse_to_job(data);
  EXPECT_EQ(job.salary_min, 120000);
  EXPECT_EQ(job.salary_max, 150000);

  // The structured range outranks the content, whose amounts were ignored until now, so it has to
  // go before the text can be tested.
  data.erase("pay_input_ranges");
  job = greenhouse_to_job(data);
  EXPECT_EQ(job.salary_min, 90000);  // searched in the description
  EXPECT_EQ(job.salary_max, 100000);
  EXPECT_EQ(job.salary, "$90,000 - $100,000");

  data["location"] = {{"name", "Boston"}};
  // Names match whatever their case and outer blanks, and the first match wins, so the second Job
  // Posting Location is ignored. The entry that is not an object is skipped. A list value is
  // joined with commas and takes the place of Boston.
  data["metadata"] = json::array(
      {"not an object", json{{"name", " JOB POSTING LOCATION "}, {"value", json::array({"Austin, TX", "Denver, CO"})}},
       json{{"name", "Workplace Type"}, {"value", "Hybrid"}}, json{{"name", "employment type"}, {"value", "Contract"}},
       json{{"name", "Job Posting Location"}, {"value", "Never read"}}});
  job = greenhouse_to_job(data);
  EXPECT_EQ(job.location, "Austin, TX, Denver, CO");
  EXPECT_EQ(job.workplace_type, "hybrid");
  EXPECT_EQ(job.job_type, "other");

  data["metadata"] = nullptr;
  data["location"] = nullptr;
  // With metadata and location null, the offices supply the location. Entries without usable text
  // are skipped, the repeated Boston is kept once, and the Remote office also settles the
  // workplace type.
  data["offices"] = json::array({json{{"location", "Boston, MA"}}, json{{"location", nullptr}}, 5,
                                 json{{"location", "Boston, MA"}}, json{{"location", "Remote"}}});
  job = greenhouse_to_job(data);
  EXPECT_EQ(job.location, "Boston, MA; Remote");
  EXPECT_EQ(job.workplace_type, "remote");
  EXPECT_EQ(job.job_type, NONE);

  // The extractors read the content as it came, escaped by the board: what
  // is still a reference after their two decodings stays text, as here the
  // percentage that a third decoding would turn into a tag and drop.
  json escaped = greenhouse_base();
  // Trace of the reference before "span": &amp;amp;lt; as sent, &amp;lt; in the description after
  // one decoding, &lt; after the second, where 10% is still ordinary text and is found as the
  // travel share.
  escaped["content"] = "&lt;p&gt;Travel &amp;amp;lt;span title=10%&amp;amp;gt;&lt;/p&gt;";
  job = greenhouse_to_job(escaped);
  EXPECT_EQ(job.description, "<p>Travel &amp;lt;span title=10%&amp;gt;</p>");
  EXPECT_EQ(job.travel_percent, 10);

  for (const char* key : {"id", "title", "absolute_url"}) {
    json missing = greenhouse_base();
    missing.erase(key);
    EXPECT_THROW(greenhouse_to_job(missing), UserError) << key;
    // Assigning through the brackets puts the erased key back as null, so one object serves both
    // checks: a null required member is as fatal as a missing one.
    missing[key] = nullptr;
    EXPECT_THROW(greenhouse_to_job(missing), UserError) << key;
  }
  json bad_pay = greenhouse_base();
  // A bound that is present but not a number is an error, unlike the null bounds above, which are
  // merely skipped.
  bad_pay["pay_input_ranges"] = json::array({json{{"min_cents", "lots"}}});
  EXPECT_THROW(greenhouse_to_job(bad_pay), UserError);
  EXPECT_THROW(greenhouse_to_job(json::array()), UserError);
}

TEST(AshbyToJob, OnlyTheYearlySalaryComponentCounts) {
  // The hourly 50 to 70 must not be taken for yearly pay, so the salary falls back to the plain
  // description. A null workplaceType leaves the decision to isRemote. The secondary locations
  // come in three shapes: bare text, an address with its parts directly inside, and one with a
  // nested postalAddress.
  json data = {
      {"title", "Engineer"},
      {"descriptionPlain", "Salary: $100,000"},
      {"workplaceType", nullptr},
      {"isRemote", true},
      {"address", {{"postalAddress", {{"addressLocality", "Austin"}, {"addressCountry", "US"}}}}},
      {"secondaryLocations", json::array({"Remote - EU", json{{"address", {{"addressLocality", "Lisbon"}}}},
                                          json{{"address", {{"postalAddress", {{"addressRegion", "Ontario"}}}}}}})},
      {"compensation",
       {{"summaryComponents",
         json::array(
             {json{{"compensationType", "Salary"}, {"interval", "1 HOUR"}, {"minValue", 50}, {"maxValue", 70}}})}}}};
  Job job = ashby_to_job(data, "Acme");
  EXPECT_EQ(job.salary_min, 100000);
  EXPECT_EQ(job.salary_max, NONE);
  EXPECT_EQ(job.location, "Austin, US; Remote - EU; Lisbon; Ontario");
  EXPECT_EQ(job.workplace_type, "remote");
  // The posting has no jobUrl to serve as its id, which gives empty text rather than an error.
  EXPECT_EQ(job.source_job_id, "");
  EXPECT_EQ(job.description, "Salary: $100,000");

  // Once the interval is yearly the amounts are really read, so the malformed minimum now raises
  // an error.
  data["compensation"]["summaryComponents"][0]["interval"] = "1 YEAR";
  data["compensation"]["summaryComponents"][0]["minValue"] = "not a number";
  EXPECT_THROW(ashby_to_job(data, "Acme"), UserError);
}

TEST(TeamtailorToJob, OnlyYearlyBaseSalaryIsRead) {
  // The missing title and the empty content_html both fall back to the nested _jobposting. The
  // monthly 4000 is not used, and the numeric id becomes text.
  json data = {{"id", 77},
               {"content_html", ""},
               {"_jobposting",
                {{"title", "Fallback title"},
                 {"description", "<p>Salary: $50,000+</p>"},
                 {"jobLocation", {{"address", {{"addressLocality", "Oslo"}, {"addressCountry", "NO"}}}}},
                 {"baseSalary", {{"value", 4000}, {"unitText", "MONTH"}}}}}};
  Job job = teamtailor_to_job(data, "Acme");
  EXPECT_EQ(job.source_job_id, "77");
  EXPECT_EQ(job.title, "Fallback title");
  EXPECT_EQ(job.location, "Oslo, NO");
  EXPECT_EQ(job.salary_min, 50000);  // from the description
  EXPECT_EQ(job.salary_max, NONE);

  // The unit is compared without regard to case or outer blanks, and a single figure is taken as
  // the minimum.
  data["_jobposting"]["baseSalary"] = {{"value", 65000}, {"unitText", " Year "}};
  EXPECT_EQ(teamtailor_to_job(data, "Acme").salary_min, 65000);
  // Here the unit sits inside value next to the bounds instead of beside it; both places must be
  // honoured.
  data["_jobposting"]["baseSalary"] = {{"value", {{"minValue", 60000}, {"maxValue", 70000}, {"unitText", "YEAR"}}}};
  job = teamtailor_to_job(data, "Acme");
  EXPECT_EQ(job.salary_min, 60000);
  EXPECT_EQ(job.salary_max, 70000);
  data["_jobposting"]["baseSalary"] = {{"value", {{"minValue", "n/a"}}}, {"unitText", "MONTH"}};
  EXPECT_NO_THROW(teamtailor_to_job(data, "Acme"));  // a monthly figure is not even read
}

TEST(LeverToJob, DescriptionSectionsAndSalarySource) {
  // One newline becomes a line break, while a blank line, even one holding a space, ends the
  // paragraph; several in a row still make a single gap. The text is escaped, since it was never
  // HTML.
  EXPECT_EQ(_lever_plain_text_to_html("  First line\nsecond line\n \n\nNext <para> & \"more\"  "),
            "<p>First line<br>second line</p>\n<p>Next &lt;para&gt; &amp; &quot;more&quot;</p>");
  EXPECT_EQ(_lever_plain_text_to_html(" \n\n "), "");

  // The section heading is plain text and gets escaped, but its content is already HTML and must
  // pass unchanged, or &amp; would turn into &amp;amp;.
  json data = {{"descriptionPlain", "One\ntwo\n\nThree"},
               {"lists", json::array({json{{"text", "A < B & C"}, {"content", "<li>x &amp; y</li>"}}})},
               {"additionalPlain", "Bye"},
               {"salaryDescriptionPlain", "Salary: $100,000 - $120,000"},
               {"categories", {{"state", "Ontario"}, {"country", "CA"}}}};
  // An empty body counts as none, so the description is still built from the plain text.
  data["descriptionBody"] = "";
  Job job = lever_to_job(data, "Acme");
  EXPECT_EQ(job.description,
            "<p>One<br>two</p>\n<p>Three</p>\n<h3>A &lt; B &amp; C</h3>\n<li>x &amp; y</li>\n<p>Bye</p>");
  EXPECT_EQ(job.location, "Ontario, CA");

  // Salary and travel are searched separately: the travel share still comes from the description
  // although the salary does not.
  data["descriptionPlain"] = "Pay: $50,000. Travel 20%.";
  job = lever_to_job(data, "Acme");
  EXPECT_EQ(job.salary_min, 100000);  // the salary text wins over the description
  EXPECT_EQ(job.salary_max, 120000);
  EXPECT_EQ(job.travel_percent, 20);

  // An hourly range is not a yearly salary.
  data["salaryRange"] = {{"interval", "per-hour-wage"}, {"min", 40}, {"max", 50}};
  EXPECT_EQ(lever_to_job(data, "Acme").salary_min, 100000);
  // 140000.9 is cut, not rounded. Once the yearly range supplies a minimum, its missing maximum
  // stays absent and is not filled with the 120000 from the salary text.
  data["salaryRange"] = {{"interval", "per-year-salary"}, {"min", 140000.9}, {"max", nullptr}};
  job = lever_to_job(data, "Acme");
  EXPECT_EQ(job.salary_min, 140000);
  EXPECT_EQ(job.salary_max, NONE);
  EXPECT_EQ(job.salary, "$140,000+");
}

TEST(PolymerToJob, RemotenessAndSalaryUnit) {
  // "No remote" contains the word remote but means onsite, so the negation has to be noticed
  // before the word itself.
  const struct {
    const char* remoteness;
    const char* expected;
  } cases[] = {{"No remote", "onsite"},
               {"Remote (US only)", "remote"},
               {"Hybrid remote", "hybrid"},
               {"Remote friendly", "remote"},
               {"", "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(polymer_to_job(json{{"remoteness_pretty", c.remoteness}}, "Acme").workplace_type, c.expected)
        << c.remoteness;
  }
  // Hourly pay is passed over for the amount in the description. The country list stands in for a
  // location, without its null and its duplicate.
  json data = {{"salary_unit", "HOUR"},
               {"salary_min", 40},
               {"salary_max", 50},
               {"description", "Salary: $95,000"},
               {"remote_restriction_country_list", json::array({"US", "CA", "US", nullptr})}};
  Job job = polymer_to_job(data, "Acme");
  EXPECT_EQ(job.salary_min, 95000);
  EXPECT_EQ(job.location, "US; CA");
  // A restriction city replaces the country list altogether instead of being added to it.
  data["remote_restriction_city"] = "Boston";
  EXPECT_EQ(polymer_to_job(data, "Acme").location, "Boston");
}

TEST(BamboohrToJob, WorkplaceLocationAndShape) {
  // A recognised code outranks the flag: 0 with a true flag is still onsite. Codes may be text,
  // integers or whole floats, so 1.0 equals 1, but 1.5 is no code and leaves the flag to decide.
  // Without a code, true means remote, false onsite and null unknown.
  const struct {
    json location_type;
    json is_remote;
    const char* expected;
  } cases[] = {{"1", false, "remote"},    {1, false, "remote"},       {"2", nullptr, "hybrid"},
               {0, true, "onsite"},       {nullptr, false, "onsite"}, {nullptr, true, "remote"},
               {"9", nullptr, "unknown"}, {1.0, false, "remote"},     {2.0, nullptr, "hybrid"},
               {0.0, true, "onsite"},     {1.5, true, "remote"},      {1.5, nullptr, "unknown"}};
  for (const auto& c : cases) {
    json data = {{"locationType", c.location_type}, {"isRemote", c.is_remote}};
    EXPECT_EQ(bamboohr_to_job(data, "Acme", 389).workplace_type, c.expected) << data.dump();
  }
  // With a null city and an empty state, atsLocation offers nothing, so location is used. A state
  // equal to the city is dropped, which avoids "Paducah, Paducah, US".
  json data = {{"atsLocation", {{"city", nullptr}, {"state", ""}}},
               {"location", {{"city", "Paducah"}, {"state", "Paducah"}, {"country", "US"}}},
               {"employmentType", "Part-Time"}};
  Job job = bamboohr_to_job(data, "Acme", 389);
  EXPECT_EQ(job.location, "Paducah, US");
  EXPECT_EQ(job.source_job_id, "389");
  EXPECT_EQ(job.job_type, "part-time");
  // addressCountry is used only when country is absent or empty: Bern keeps CH, while Basel falls
  // back to Switzerland. The postal code never shows up in the text.
  const struct {
    json ats_location;
    json location;
    const char* expected;
  } locations[] = {
      {json::object(),
       {{"city", "Lausanne"}, {"state", "Vaud"}, {"postalCode", "1003"}, {"addressCountry", "Switzerland"}},
       "Lausanne, Vaud, Switzerland"},
      {{{"city", "Zurich"}, {"addressCountry", "Switzerland"}}, json::object(), "Zurich, Switzerland"},
      {{{"city", "Bern"}, {"country", "CH"}, {"addressCountry", "Switzerland"}}, json::object(), "Bern, CH"},
      {{{"city", "Basel"}, {"country", ""}, {"addressCountry", "Switzerland"}}, json::object(), "Basel, Switzerland"},
      {nullptr, {{"city", "Geneva"}}, "Geneva"},
  };
  for (const auto& c : locations) {
    const json detail = {{"atsLocation", c.ats_location}, {"location", c.location}};
    EXPECT_EQ(bamboohr_to_job(detail, "Acme", 389).location, c.expected) << detail.dump();
  }
  // Written out by hand because the message is checked as well as the type.
  try {
    bamboohr_to_job(json::array(), "Acme", "1");
    FAIL() << "no error";
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "BambooHR job detail must be a JSON object.");
  }
}

TEST(WorkableToJob, WorkplaceFallsBackToTelecommutingThenLocation) {
  // Three sources in order of rank: the stated type, then a true telecommuting flag, then the
  // location text. "on_site" therefore beats a true flag, and "Hybrid - Berlin" matters only after
  // the first two gave nothing.
  const struct {
    json workplace;
    json telecommuting;
    const char* city;
    const char* expected;
  } cases[] = {{"", false, "Hybrid - Berlin", "hybrid"},
               {"on_site", true, "X", "onsite"},
               {nullptr, true, "Berlin", "remote"},
               {"", false, "Berlin In Office", "onsite"},
               {"", false, "Berlin", "unknown"}};
  for (const auto& c : cases) {
    json data = {{"workplace_type", c.workplace},
                 {"telecommuting", c.telecommuting},
                 {"city", c.city},
                 {"locations", json::array()}};
    EXPECT_EQ(workable_to_job(data, "Acme").workplace_type, c.expected) << data.dump();
  }
  // The bounds may be text or floats, even mixed in one range. With no url present,
  // application_url fills the link.
  json data = {{"salary", {{"salary_from", "90000"}, {"salary_to", 110000.0}}}, {"application_url", "https://a/x"}};
  Job job = workable_to_job(data, "Acme");
  EXPECT_EQ(job.salary, "$90,000 - $110,000");
  EXPECT_EQ(job.url, "https://a/x");
}

TEST(RipplingToJob, PayRangesLocationsAndEmploymentType) {
  // A single pay range marked isRemote makes the job remote, ahead of the "Hybrid - Seattle"
  // location. Junk entries are skipped, the hourly range is ignored, and a bare number among the
  // locations is kept as text.
  json data = {{"description", "<p>Salary: $70,000</p>"},
               {"workLocations", json::array({json{{"name", "Seattle Office"}}, 12, "Hybrid - Seattle"})},
               {"payRangeDetails", json::array({"junk", json{{"frequency", "hour"}, {"rangeStart", 40}},
                                                json{{"frequency", "year"}, {"isRemote", true}}})},
               {"employmentType", {{"label", "FULL_TIME"}}}};
  Job job = rippling_to_job(data);
  EXPECT_EQ(job.workplace_type, "remote");
  EXPECT_EQ(job.location, "Seattle Office; 12; Hybrid - Seattle");
  EXPECT_EQ(job.salary_min, 70000);  // no yearly range with amounts: extracted
  EXPECT_EQ(job.job_type, "full-time");

  // Without pay ranges the remote mark is gone, so the location text decides. The employment type
  // may also be plain text instead of an object.
  data["payRangeDetails"] = json::array();
  data["employmentType"] = "Part-time hourly";
  job = rippling_to_job(data);
  EXPECT_EQ(job.workplace_type, "hybrid");
  EXPECT_EQ(job.job_type, "part-time");
}

TEST(Mappings, InvalidUtf8IsReplacedSoTheRecordSerialises) {
  // Each string holds bytes that are not valid UTF-8, such as a lead byte with nothing after it.
  // The JSON library's dump throws on such text by default, so the mapping has to replace the
  // bytes beforehand, also in the company name passed as an argument.
  json data = {{"title", std::string("Engineer \xC3")},
               {"description", std::string("<p>\xff</p>")},
               {"city", std::string("K\xF6ln")}};
  const Job job = workable_to_job(data, std::string("Ac\xE9me"));
  // Dereferencing the two optionals relies on the mapping having filled both description and
  // location.
  const json record = {
      {"title", job.title}, {"company", job.company}, {"description", *job.description}, {"location", *job.location}};
  EXPECT_NO_THROW(record.dump());
  EXPECT_EQ(job.title, "Engineer \uFFFD");
}

}  // namespace
}  // namespace bw
