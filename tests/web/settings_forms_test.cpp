// The settings form rules as tables: posted fields and a stored profile in,
// the stored values or the one sentence out.
#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/profile.h"
#include "support/sandbox.h"
#include "web/settings_forms.h"

namespace bw::web {
namespace {

// Starts each table row from the same stored profile: the sandbox is reset, the profile loaded,
// and three parts overwritten with fixed values. Other tests lean on those values. Canada is the
// home country that gets put in front of the allowed countries, and Ontario is the state that must
// survive a post of the city alone.
ordered_json base_profile() {
  test::reset_sandbox_roots();
  ordered_json profile = load_profile();
  profile["candidate_location"] = {{"city", "Toronto"}, {"state", "Ontario"}, {"country", "Canada"}};
  // A lone string in braces becomes a JSON array with one element, not a bare string, so this has
  // the list shape that the title rules store.
  profile["target_roles"] = {"Data Engineer"};
  profile["hard_constraints"]["allowed_countries"] = {"Canada"};
  return profile;
}

// The error sentence of applying fields, or "" when they were accepted.
std::string refusal(ordered_json& profile, const FormFields& fields) {
  // The profile comes in by reference so that the caller can inspect it afterwards, both for a
  // stored value and for proof that a refusal left it alone. Only UserError is caught; another
  // exception escapes and fails the running test.
  try {
    apply_settings_form(profile, fields, country_catalog());
  } catch (const UserError& error) {
    // This has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(error.kind(), ErrorKind::invalid_input);
    return error.what();
  }
  return "";
}

TEST(SettingsForm, EveryRefusalHasItsSentenceAndChangesNothing) {
  struct Case {
    // A list of name and value pairs rather than a map, so one name can occur several times.
    // Repeated target_role and allowed_country fields carry a whole list that way.
    FormFields fields;
    const char* message;
  };
  // Numeric fields fail in two stages with different sentences. Text that is not a whole number,
  // such as "120000.50" or "10%", is not valid, while a whole number outside the limits gets the
  // range sentence. A number too long for 64 bits counts as out of range, not as unreadable.
  // Titles are compared after trimming and Unicode case folding, where "ß" equals "ss", and the
  // sentence quotes the later title in its trimmed form.
  const std::vector<Case> cases = {
      {{{"country", "Atlantis"}}, "Please enter a valid country."},
      {{{"country", "   "}}, "Please enter a valid country."},
      {{{"city", "Paris"}, {"country", ""}}, "Please enter a valid country."},
      {{{"workplace_type", "office"}}, "Please choose where you want to work."},
      {{{"workplace_type", ""}}, "Please choose where you want to work."},
      {{{"job_type", "contract"}}, "Please choose the type of work you want."},
      {{{"minimum_base_salary", "120000.50"}}, "Please enter a valid minimum base salary."},
      {{{"minimum_base_salary", "lots"}}, "Please enter a valid minimum base salary."},
      {{{"minimum_base_salary", "-1"}}, "Minimum base salary cannot be negative."},
      {{{"minimum_base_salary", "1,000,001"}}, "Minimum base salary cannot exceed $1,000,000."},
      {{{"minimum_base_salary", "99999999999999999999999"}}, "Minimum base salary cannot exceed $1,000,000."},
      {{{"maximum_travel_percent", "ten"}}, "Please enter a valid maximum travel percentage."},
      {{{"maximum_travel_percent", "10%"}}, "Please enter a valid maximum travel percentage."},
      {{{"maximum_travel_percent", "101"}}, "Maximum travel must be between 0% and 100%."},
      {{{"maximum_travel_percent", "-5"}}, "Maximum travel must be between 0% and 100%."},
      {{{"learning_min_decisions", "1.5"}}, "Please enter a valid number of decisions for preference learning."},
      {{{"learning_min_decisions", "0"}}, "Preference learning needs at least 1 decision."},
      {{{"company_suggestion_threshold", "x"}},
       "Please enter a valid number of PASS decisions for company evaluation."},
      {{{"company_suggestion_threshold", "1"}}, "Company evaluation needs at least 2 PASS decisions."},
      {{{"max_parallel_requests", "two"}}, "Please enter a valid number of parallel AI requests."},
      {{{"max_parallel_requests", "2.5"}}, "Please enter a valid number of parallel AI requests."},
      {{{"max_parallel_requests", "0"}}, "Parallel AI requests must be a whole number from 1 to 8."},
      {{{"max_parallel_requests", "9"}}, "Parallel AI requests must be a whole number from 1 to 8."},
      {{{"max_parallel_requests", "-1"}}, "Parallel AI requests must be a whole number from 1 to 8."},
      {{{"max_parallel_requests", "99999999999999999999"}}, "Parallel AI requests must be a whole number from 1 to 8."},
      {{{"max_parallel_boards", "four"}}, "Please enter a valid number of job boards searched at once."},
      {{{"max_parallel_boards", "0"}}, "Job boards searched at once must be a whole number from 1 to 8."},
      {{{"max_parallel_boards", "9"}}, "Job boards searched at once must be a whole number from 1 to 8."},
      {{{"target_role", "Data Engineer"}, {"target_role", "data engineer"}},
       "The job title \"data engineer\" is already in your list."},
      {{{"target_role", "Straße Planner"}, {"target_role", "  STRASSE PLANNER "}},
       "The job title \"STRASSE PLANNER\" is already in your list."},
      {{{"allowed_country", "Canada"}, {"allowed_country", "Narnia"}}, "Please choose a valid country."},
      // The first failing field in the order of the rules wins.
      {{{"allowed_country", "Narnia"}, {"minimum_base_salary", "-3"}}, "Minimum base salary cannot be negative."},
      {{{"job_type", "x"}, {"workplace_type", "x"}}, "Please choose where you want to work."},
  };
  for (const auto& c : cases) {
    ordered_json profile = base_profile();
    // Copying a JSON value copies the whole tree, so changes made to profile cannot reach this
    // snapshot.
    const ordered_json before = profile;
    EXPECT_EQ(refusal(profile, c.fields), c.message) << c.fields.front().first << "=" << c.fields.front().second;
    // A form is applied as a whole or not at all. With city "Paris" and a blank country, the city
    // alone would be acceptable, yet Toronto must still be stored after the country is refused.
    EXPECT_EQ(profile, before) << c.message;
  }
}

// Runs each form against a fresh profile and looks up one stored value by its path. Besides valid
// input this pins the normal forms: choices are trimmed and put in lower case, state codes in
// upper case, and country codes and aliases become the catalog's name.
TEST(SettingsForm, AcceptedValuesAreStoredAsTheRulesSay) {
  struct Case {
    FormFields fields;
    const char* pointer;  // JSON pointer into the profile
    ordered_json expected;
  };
  // A blank number is accepted and stored as the field's default: 0 for salary and travel, 5 for
  // both decision counts, 8 for parallel requests and 4 for boards. Commas in a salary are
  // dropped, so "120,000" is stored as 120000. A filled state wins over state_other, which counts
  // when state is blank or not posted. Blank titles are left out, so a single blank title empties
  // the list.
  const std::vector<Case> cases = {
      {{{"workplace_type", " Remote "}}, "/hard_constraints/workplace_type", "remote"},
      {{{"workplace_type", "ONSITE"}}, "/hard_constraints/workplace_type", "onsite"},
      {{{"job_type", "Part-Time"}}, "/hard_constraints/job_type", "part-time"},
      {{{"job_type", "any"}}, "/hard_constraints/job_type", "any"},
      {{{"minimum_base_salary", "120,000"}}, "/hard_constraints/minimum_base_salary", 120000},
      {{{"minimum_base_salary", "1,000,000"}}, "/hard_constraints/minimum_base_salary", 1000000},
      {{{"minimum_base_salary", ""}}, "/hard_constraints/minimum_base_salary", 0},
      {{{"maximum_travel_percent", ""}}, "/hard_constraints/maximum_travel_percent", 0},
      {{{"maximum_travel_percent", "100"}}, "/hard_constraints/maximum_travel_percent", 100},
      {{{"learning_min_decisions", ""}}, "/preferences/learning_min_decisions", 5},
      {{{"learning_min_decisions", "1"}}, "/preferences/learning_min_decisions", 1},
      {{{"company_suggestion_threshold", ""}}, "/preferences/company_suggestion_threshold", 5},
      {{{"company_suggestion_threshold", "2"}}, "/preferences/company_suggestion_threshold", 2},
      {{{"max_parallel_requests", ""}}, "/ai/max_parallel_requests", 8},
      {{{"max_parallel_requests", " 1 "}}, "/ai/max_parallel_requests", 1},
      {{{"max_parallel_requests", "8"}}, "/ai/max_parallel_requests", 8},
      {{{"max_parallel_boards", ""}}, "/scan/max_parallel_boards", 4},
      {{{"max_parallel_boards", " 1 "}}, "/scan/max_parallel_boards", 1},
      {{{"max_parallel_boards", "8"}}, "/scan/max_parallel_boards", 8},
      {{{"state", "ca"}}, "/candidate_location/state", "CA"},
      {{{"state", ""}, {"state_other", " Ontario "}}, "/candidate_location/state", "Ontario"},
      {{{"state", "ny"}, {"state_other", "Ontario"}}, "/candidate_location/state", "NY"},
      {{{"state_other", "Bavaria"}}, "/candidate_location/state", "Bavaria"},
      {{{"city", "  Lyon "}}, "/candidate_location/city", "Lyon"},
      {{{"country", "uk"}}, "/candidate_location/country", "United Kingdom"},
      {{{"country", "GBR"}}, "/candidate_location/country", "United Kingdom"},
      {{{"country", "gb"}}, "/candidate_location/country", "United Kingdom"},
      {{{"country", "usa"}}, "/candidate_location/country", "United States"},
      {{{"target_role", " Analyst "}, {"target_role", ""}, {"target_role", "Engineer"}},
       "/target_roles",
       ordered_json::array({"Analyst", "Engineer"})},
      {{{"target_role", ""}}, "/target_roles", ordered_json::array()},
  };
  for (const auto& c : cases) {
    ordered_json profile = base_profile();
    EXPECT_EQ(refusal(profile, c.fields), "") << c.pointer;
    // Looking up a path that does not exist throws, so a value stored in the wrong place fails the
    // test as well. JSON numbers compare by value, so the row does not fix which integer type is
    // stored.
    EXPECT_EQ(profile.at(ordered_json::json_pointer(c.pointer)), c.expected) << c.pointer;
  }
}

// Compares whole documents instead of single values, so a default or a cleaned-up value written
// into a field that was not posted would show up here.
TEST(SettingsForm, OnlyThePostedFieldsChange) {
  ordered_json profile = base_profile();
  const ordered_json before = profile;
  // ASSERT ends the test on a refusal, since comparing the profile afterwards would only repeat
  // the same failure in a less readable form.
  ASSERT_EQ(refusal(profile, {{"workplace_type", "Remote"}}), "");
  ordered_json expected = before;
  // Objects in ordered_json compare their keys in order too. Assigning to a key that already
  // exists keeps its position, so expected stays comparable with the profile.
  expected["hard_constraints"]["workplace_type"] = "remote";
  EXPECT_EQ(profile, expected);

  // The location group: the city alone leaves state and country.
  profile = before;
  ASSERT_EQ(refusal(profile, {{"city", "Ottawa"}}), "");
  // Key order counts here as well: the object must still read city, state, country after the
  // update.
  EXPECT_EQ(profile["candidate_location"],
            (ordered_json{{"city", "Ottawa"}, {"state", "Ontario"}, {"country", "Canada"}}));
}

TEST(SettingsForm, TheTitleLimitCountsNonBlankTitles) {
  ordered_json profile = base_profile();
  FormFields ten;
  for (int i = 1; i <= 10; ++i) ten.emplace_back("target_role", "Title " + std::to_string(i));
  // This makes eleven posted fields but ten titles. The form must pass, which shows that blanks
  // are dropped before the limit is checked.
  ten.emplace_back("target_role", " ");
  EXPECT_EQ(refusal(profile, ten), "");
  EXPECT_EQ(profile["target_roles"].size(), 10u);

  // The copy brings the blank title along, so this form has twelve fields and eleven real titles,
  // one over the limit.
  FormFields eleven = ten;
  eleven.emplace_back("target_role", "Title 11");
  profile = base_profile();
  EXPECT_EQ(refusal(profile, eleven), "Please enter no more than 10 job titles.");

  // The profile's own limit counts.
  profile = base_profile();
  // With a stored limit of 2, three titles are refused and the sentence names 2, so the number in
  // the message has to come from the profile too.
  profile["limits"]["max_target_roles"] = 2;
  EXPECT_EQ(refusal(profile, {{"target_role", "A"}, {"target_role", "B"}, {"target_role", "C"}}),
            "Please enter no more than 2 job titles.");
  // A profile without limits, or with a limit that is not a number, falls back to 10 instead of
  // failing.
  EXPECT_EQ(max_target_roles(ordered_json::object()), 10);
  EXPECT_EQ(max_target_roles(ordered_json{{"limits", {{"max_target_roles", "many"}}}}), 10);
}

// The posted list replaces the stored one, and the home country is put in front only if the list
// lacks it. If it is already there, the posted order stands: "us", "USA", "ca" gives United
// States, then Canada, with the repeat removed.
TEST(SettingsForm, TheHomeCountryComesFirstWhenMissing) {
  struct Case {
    FormFields fields;
    std::vector<std::string> expected;
  };
  // A single blank entry is accepted and leaves just the home country. When the form also posts
  // country "de", Germany is put in front and Canada disappears, so the location has to be applied
  // before the allowed countries are worked out.
  const std::vector<Case> cases = {
      {{{"allowed_country", "United States"}}, {"Canada", "United States"}},
      {{{"allowed_country", "us"}, {"allowed_country", "USA"}, {"allowed_country", "ca"}}, {"United States", "Canada"}},
      {{{"allowed_country", ""}}, {"Canada"}},
      // The home country of the same request counts.
      {{{"country", "de"}, {"allowed_country", "France"}}, {"Germany", "France"}},
      {{{"country", "Germany"}, {"allowed_country", "france"}, {"allowed_country", "DEU"}}, {"France", "Germany"}},
  };
  for (const auto& c : cases) {
    ordered_json profile = base_profile();
    EXPECT_EQ(refusal(profile, c.fields), "");
    EXPECT_EQ(profile["hard_constraints"]["allowed_countries"], c.expected);
  }
  // With a blank home country there is nothing to put in front, and the list must not gain an
  // empty entry.
  ordered_json homeless = base_profile();
  homeless["candidate_location"]["country"] = "";
  EXPECT_EQ(refusal(homeless, {{"allowed_country", "Japan"}}), "");
  EXPECT_EQ(homeless["hard_constraints"]["allowed_countries"], (std::vector<std::string>{"Japan"}));
}

// Here the list is parsed without a profile, so no home country is added and an empty list is
// refused. Repeats are found by the resolved name: "gb", "uk" and "GBR" become one United Kingdom
// at the place of the first.
TEST(SettingsForm, WorkCountriesAloneKeepTheirOrderAndNeedOne) {
  const auto& catalog = country_catalog();
  EXPECT_EQ(parse_work_countries({"United States"}, catalog), (std::vector<std::string>{"United States"}));
  EXPECT_EQ(parse_work_countries({"gb", "uk", "Canada", "GBR"}, catalog),
            (std::vector<std::string>{"United Kingdom", "Canada"}));
  struct Case {
    std::vector<std::string> values;
    const char* message;
  };
  // A blank entry beside a valid one is refused here, whereas the settings form accepts a lone
  // blank allowed_country.
  const Case cases[] = {
      {{}, "Please keep at least one country selected."},
      {{"Canada", ""}, "Please choose a valid country."},
      {{"Atlantis"}, "Please choose a valid country."},
  };
  for (const auto& c : cases) {
    try {
      parse_work_countries(c.values, catalog);
      // Without this line a call that returns normally would let the row pass, because the message
      // is checked only in the catch block.
      ADD_FAILURE() << c.message;
    } catch (const UserError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Separates two kinds of bad index. Text that is not a whole number is invalid, while a whole
// number outside 0 to count - 1 refers to a title that is gone. Negative and overflowing numbers
// belong to the second kind, and with a count of 0 even index 0 does.
TEST(SettingsForm, TitleIndexes) {
  struct Case {
    const char* text;
    std::size_t count;
    const char* message;  // nullptr: accepted
    // Matters only for accepted rows; refused rows fill it with 0.
    std::size_t index;
  };
  const Case cases[] = {
      {"0", 3, nullptr, 0},
      {" 2 ", 3, nullptr, 2},
      {"3", 3, "Job title no longer exists.", 0},
      {"-1", 3, "Job title no longer exists.", 0},
      {"0", 0, "Job title no longer exists.", 0},
      {"99999999999999999999999", 3, "Job title no longer exists.", 0},
      {"", 3, "Invalid job title.", 0},
      {"one", 3, "Invalid job title.", 0},
      {"1.0", 3, "Invalid job title.", 0},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(parse_target_role_index(c.text, c.count), c.index) << c.text;
      // Catches a row that should have been refused but returned. The index check above could pass
      // by chance, as refused rows also hold 0.
      EXPECT_EQ(c.message, nullptr) << c.text;
    } catch (const UserError& error) {
      // Reports a refusal where the row expected acceptance, and stops before a null message is
      // compared with the sentence.
      ASSERT_NE(c.message, nullptr) << c.text;
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
}

// Outer blanks and letter case are forgiven, but a blank inside the name is not: " OpenAI " is
// accepted and "open ai" is refused.
TEST(SettingsForm, ProvidersFromTheKeyForm) {
  EXPECT_EQ(provider_from_form(" OpenAI "), "openai");
  EXPECT_EQ(provider_from_form("anthropic"), "anthropic");
  for (const char* bad : {"", "gemini", "open ai"}) {
    EXPECT_THROW(provider_from_form(bad), UserError) << bad;
  }
}

TEST(SettingsForm, AcceptedTermsRecordTheVersionAndTheUtcTime) {
  // The time is passed in instead of being read from a clock, so the stored text can be compared
  // exactly, down to the microseconds.
  const auto when = parse_iso_datetime("2026-03-14T09:26:53.589793+00:00");
  // The parsed value is dereferenced next, so the test must stop here if parsing failed.
  ASSERT_TRUE(when);
  // The version is written out, so recording a different one fails this test until the literal is
  // changed as well. The two keys are also expected in this order.
  EXPECT_EQ(accepted_terms(*when),
            (ordered_json{{"accepted_version", "2026-08-31"}, {"accepted_at", "2026-03-14T09:26:53.589793+00:00"}}));
}

TEST(SettingsForm, UsStatesAreTheStatesSortedByName) {
  test::reset_sandbox_roots();
  const auto& states = us_states();
  // Fifty means the states alone; the district and the territories that share the US prefix are
  // filtered out, as the loop below spot-checks for DC and PR.
  EXPECT_EQ(states.size(), 50u);
  EXPECT_EQ(states.front().code, "AL");
  EXPECT_EQ(states.front().name, "Alabama");
  EXPECT_EQ(states.back().code, "WY");
  for (const auto& state : states) {
    EXPECT_NE(state.code, "DC");
    EXPECT_NE(state.code, "PR");
  }
  // The states are listed in reverse, so the expected AA, ZZ order can come only from sorting. The
  // district is dropped although its code starts with US, the Canadian province is dropped too,
  // and the prefix is cut from the codes that remain.
  const json document = {{"3166-2",
                          {{{"code", "US-ZZ"}, {"name", "zeta"}, {"type", "State"}},
                           {{"code", "US-AA"}, {"name", "Alpha"}, {"type", "State"}},
                           {{"code", "US-DC"}, {"name", "District of Columbia"}, {"type", "District"}},
                           {{"code", "CA-ON"}, {"name", "Ontario"}, {"type", "Province"}}}}};
  const auto parsed = us_states_from_iso_json(document);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].code, "AA");
  EXPECT_EQ(parsed[1].code, "ZZ");
  // A document of the wrong shape gives an empty list instead of an exception.
  EXPECT_TRUE(us_states_from_iso_json(json::array()).empty());
}

// A missing, blank or non-text category goes into "Other", and entries that are not objects are
// dropped. Of the seven entries six remain: two in B, three in Other and one in A. Other comes
// second because its first member stands before the first A; it is not moved to the end.
TEST(SettingsForm, ResourcesAreGroupedInOrderOfFirstAppearance) {
  const ordered_json resources = ordered_json::parse(R"([
    {"category": "B", "title": "b1"},
    {"title": "no category"},
    {"category": "A", "title": "a1"},
    "not an object",
    {"category": "B", "title": "b2"},
    {"category": "  ", "title": "blank"},
    {"category": 7, "title": "number"}
  ])");
  const ordered_json grouped = group_resources(resources);
  // The lines below index into the groups, so a wrong count has to end the test here.
  ASSERT_EQ(grouped.size(), 3u);
  EXPECT_EQ(grouped[0]["category"], "B");
  EXPECT_EQ(grouped[0]["resources"].size(), 2u);
  EXPECT_EQ(grouped[0]["resources"][1]["title"], "b2");
  EXPECT_EQ(grouped[1]["category"], "Other");
  EXPECT_EQ(grouped[1]["resources"].size(), 3u);
  EXPECT_EQ(grouped[2]["category"], "A");
  EXPECT_TRUE(group_resources(ordered_json::object()).empty());
}

// Covers three ways to end up with an empty list: no file, JSON that is cut off, and valid JSON
// whose top level is not an array. None of them may throw.
TEST(SettingsForm, AMissingOrDamagedResourcesFileIsAnEmptyList) {
  test::TempDir dir;
  EXPECT_EQ(load_resources(dir / "missing.json"), ordered_json::array());
  test::write_file(dir / "bad.json", "[{\"title\": ");
  EXPECT_EQ(load_resources(dir / "bad.json"), ordered_json::array());
  test::write_file(dir / "object.json", "{\"title\": \"x\"}");
  EXPECT_EQ(load_resources(dir / "object.json"), ordered_json::array());
  test::write_file(dir / "good.json", "[{\"title\": \"x\"}]");
  EXPECT_EQ(load_resources(dir / "good.json").size(), 1u);
  // The shipped file is a usable list.
  const ordered_json shipped = load_resources(test::source_app_dir() / "config" / "resources.json");
  // A lower bound, so entries can be added to the shipped list without touching this test.
  EXPECT_GE(shipped.size(), 8u);
  for (const auto& resource : shipped) {
    EXPECT_TRUE(resource["title"].is_string());
    EXPECT_TRUE(resource["url"].get<std::string>().starts_with("https://"));
  }
}

}  // namespace
}  // namespace bw::web
