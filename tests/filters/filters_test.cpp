/*
 * Checks the rules that accept or reject a job for a candidate, first one by one and then combined
 * in passes_hard_filters. A test that depends on the candidate builds a profile, installs it with
 * configure_filter_profile and then calls the rules, which take only the job and read the
 * installed configuration. That configuration outlives the test, so one that relies on it has to
 * install its own first. The tables start from a complete profile and a job that fits it, and
 * change only what a case is about. Rejections are compared as exact sentences, which
 * normalize_hard_filter_reason later sorts into categories.
 */
#include "filters/filters.h"

#include <gtest/gtest.h>

#include "filters/locations.h"
#include "fixture.h"
#include "foundation/errors.h"
#include "foundation/paths.h"

namespace bw {
namespace {

using Strings = std::vector<std::string>;

// A complete profile; patch changes members (JSON merge patch).
ordered_json profile_with(const ordered_json& patch = ordered_json::object()) {
  ordered_json profile = ordered_json::parse(R"({
    "candidate_location": {"city": "Toronto", "state": "", "country": "Canada"},
    "target_roles": ["Product Manager"],
    "hard_constraints": {
      "allowed_countries": ["Canada"],
      "workplace_type": "remote",
      "job_type": "full-time",
      "minimum_base_salary": 120000,
      "maximum_travel_percent": 25
    }
  })");
  // A table case written as {} holds JSON null, and merging null would replace the whole profile
  // with null, so it is skipped. In a merge patch a null member deletes, an array replaces the old
  // one whole, and objects merge member by member.
  if (patch.is_object()) profile.merge_patch(patch);
  return profile;
}

// Fits the unpatched profile, so a test that changes one member sees the effect of that change
// alone. Salary and travel stay unset, which does not reject a job.
Job job_with(const std::string& title = "Senior Product Manager") {
  Job job;
  job.title = title;
  job.workplace_type = "remote";
  job.job_type = "full-time";
  job.location = "Remote - Canada";
  return job;
}

// The city index is shared by the whole process, so these tests swap in the fixture's index to
// make location results independent of the installed data file.
class HardFilters : public ::testing::Test {
 protected:
  void SetUp() override { use_city_coordinate_index(test::fixture_index()); }
  // Loads the configured index again, so that later tests do not resolve cities against the
  // fixture.
  void TearDown() override { use_city_coordinate_index(CityCoordinateIndex::load(paths().CITY_COORDINATE_INDEX_FILE)); }
};

// Characters outside ASCII letters and digits separate words, so "(m/w/d)" gives three words and é
// cuts Ingénieur into "ing" and "nieur".
TEST(TitleWords, AreLowerCaseRunsOfLettersAndDigits) {
  EXPECT_EQ(_normalize_title_words("Sr. Product-Manager II (m/w/d) 2024"),
            (Strings{"sr", "product", "manager", "ii", "m", "w", "d", "2024"}));
  EXPECT_EQ(_normalize_title_words("Ingénieur Logiciel"), (Strings{"ing", "nieur", "logiciel"}));
  EXPECT_EQ(_normalize_title_words("—"), Strings{});
  // Filler words are dropped, but the order and any repeats of the remaining words are kept.
  EXPECT_EQ(_meaningful_title_words({"head", "of", "the", "sales", "and", "a", "team", "for", "an", "in", "on", "to"}),
            (Strings{"head", "sales", "team"}));
  EXPECT_EQ(_meaningful_title_words({"team", "lead", "team"}), (Strings{"team", "lead", "team"}));
}

// A role matches when all its meaningful words occur in the title, in any order and with other
// words between them: "Product Marketing Manager" fits "Product Manager". One matching role is
// enough. A role with no meaningful words, such as "The" or blanks, must match nothing; a plain
// check that no word is missing would let it match every title.
TEST(TitleRule, MatchesTargetRolesByWords) {
  struct Case {
    Strings roles;
    const char* title;
    bool matches;
  } cases[] = {
      {{"Product Manager"}, "Senior Product Manager", true},
      {{"Product Manager"}, "Manager, Product", true},
      {{"Product Manager"}, "Product Marketing Manager", true},
      {{"Product Manager"}, "Product Owner", false},
      {{"Product Manager"}, "Sr. Product Manager II", true},
      {{"Product Manager"}, "Product", false},
      {{"Product Manager"}, "PRODUCT MANAGER", true},
      {{"Product Manager"}, "", false},
      {{"Product Manager"}, "   ", false},
      {{"Product Manager"}, "The", false},
      {{"Head of Sales"}, "Sales Head", true},
      {{"Head of Sales"}, "Head of Sales Operations", true},
      {{"Head of Sales"}, "Sales Manager", false},
      {{"The"}, "The", false},
      {{"The"}, "The Product Manager", false},
      {{}, "Product Manager", false},
      {{"  ", "Data Engineer"}, "Senior Data Engineer", true},
      {{"Engineer", "Designer"}, "Product Designer", true},
  };
  for (const auto& c : cases) {
    configure_filter_profile(profile_with({{"target_roles", c.roles}}));
    EXPECT_EQ(is_target_role_title(c.title), c.matches) << testing::PrintToString(c.roles) << " / " << c.title;
    EXPECT_EQ(is_target_role(job_with(c.title)), c.matches) << c.title;
  }
}

TEST(TitleRule, IgnoresRolesThatAreNotText) {
  // Merge patch copies an array whole, so the null inside it is not treated as a deletion and does
  // reach the configuration.
  configure_filter_profile(profile_with({{"target_roles", ordered_json::array({nullptr, true, "Analyst"})}}));
  EXPECT_TRUE(is_target_role_title("Data Analyst"));
}

// The two preferences treat a missing type differently: a full-time seeker keeps the job, while a
// part-time seeker needs the type confirmed. A part-time seeker also accepts contract work. The
// preference is compared without regard to case or surrounding spaces, and an unrecognised one
// rejects nothing.
TEST(JobTypeRule, ComparesThePreferenceWithTheStatedType) {
  struct Case {
    const char* preference;
    std::optional<std::string> job_type;
    bool passes;
    std::optional<std::string> reason;
  } cases[] = {
      {"any", std::nullopt, true, std::nullopt},
      {"any", "part-time", true, std::nullopt},
      {"Weekends", "part-time", true, std::nullopt},  // unknown preferences count as any
      {"full-time", std::nullopt, true, std::nullopt},
      {"full-time", "", true, std::nullopt},
      {"full-time", "full-time", true, std::nullopt},
      {"full-time", "part-time", false, REASON_IS_PART_TIME},
      {"full-time", "other", false, REASON_IS_OTHER_TYPE},
      {" Full-Time ", "part-time", false, REASON_IS_PART_TIME},
      {"part-time", std::nullopt, false, REASON_PART_TIME_UNCONFIRMED},
      {"part-time", "part-time", true, std::nullopt},
      {"part-time", "full-time", false, REASON_IS_FULL_TIME},
      {"part-time", "other", false, REASON_IS_OTHER_TYPE},
      {"part-time", "contract", true, std::nullopt},
  };
  for (const auto& c : cases) {
    configure_filter_profile(profile_with({{"hard_constraints", {{"job_type", c.preference}}}}));
    Job job = job_with();
    job.job_type = c.job_type;
    auto [passes, reason] = job_type_matches_candidate(job);
    EXPECT_EQ(passes, c.passes) << c.preference << " / " << c.job_type.value_or("(none)");
    EXPECT_EQ(reason, c.reason) << c.preference << " / " << c.job_type.value_or("(none)");
  }
  ordered_json without = profile_with();
  // A preference that is absent altogether must behave like "any".
  without["hard_constraints"].erase("job_type");
  configure_filter_profile(without);
  Job part_time = job_with();
  part_time.job_type = "part-time";
  EXPECT_TRUE(job_type_matches_candidate(part_time).first);
}

TEST(Workplace, UsesOnlyTheStructuredType) {
  struct Case {
    const char* type;
    const char* classified;
  } cases[] = {{"remote", "remote"},   {"hybrid", "hybrid"},  {"onsite", "onsite"},
               {"unknown", "unknown"}, {"Remote", "unknown"}, {"", "unknown"}};
  for (const auto& c : cases) {
    // Title and location both say remote, so a rule that read either of them would give a wrong
    // answer for the other types. The type itself must match exactly: "Remote" with a capital is
    // unknown.
    Job job = job_with("Remote Product Manager");
    job.workplace_type = c.type;
    EXPECT_EQ(classify_workplace(job), c.classified) << c.type;
  }
}

// A rejected job carries exactly one reason, so the order of the rules decides what the user
// reads. The table fixes title before job type and salary before travel with jobs that break both
// rules. The location cases also pin how cities are read: London alone is British and fails for
// Canada, while "London, Ontario" passes.
TEST_F(HardFilters, FirstFailedRuleGivesTheReason) {
  struct Case {
    const char* label;
    ordered_json profile_patch;
    std::function<void(Job&)> change;
    std::optional<std::string> reason;  // none: passes
  } cases[] = {
      {"passes", {}, [](Job&) {}, std::nullopt},
      {"no target roles", {{"target_roles", ordered_json::array()}}, [](Job&) {}, REASON_NOT_TARGET_ROLE},
      {"title", {}, [](Job& j) { j.title = "Product Owner"; }, REASON_NOT_TARGET_ROLE},
      {"title before job type",
       {},
       [](Job& j) {
         j.title = "Chef";
         j.job_type = "part-time";
       },
       REASON_NOT_TARGET_ROLE},
      {"job type", {}, [](Job& j) { j.job_type = "part-time"; }, REASON_IS_PART_TIME},
      {"part-time seeker, unknown type",
       {{"hard_constraints", {{"job_type", "part-time"}}}},
       [](Job& j) { j.job_type.reset(); },
       REASON_PART_TIME_UNCONFIRMED},
      {"invalid preference",
       {{"hard_constraints", {{"workplace_type", "anywhere"}}}},
       [](Job&) {},
       REASON_INVALID_WORKPLACE_PREFERENCE},
      {"empty preference",
       {{"hard_constraints", {{"workplace_type", ""}}}},
       [](Job&) {},
       REASON_INVALID_WORKPLACE_PREFERENCE},
      {"preference in capitals", {{"hard_constraints", {{"workplace_type", " Remote "}}}}, [](Job&) {}, std::nullopt},
      {"unknown arrangement, no location",
       {},
       [](Job& j) {
         // With neither a type nor a location the general reason wins, even for a remote seeker.
         // The same job with a location gets the remote-specific reason instead.
         j.workplace_type = "unknown";
         j.location.reset();
       },
       REASON_ARRANGEMENT_UNCONFIRMED},
      {"unknown arrangement, blank location, onsite",
       {{"hard_constraints", {{"workplace_type", "onsite"}}}},
       [](Job& j) {
         // A location of blanks counts as none.
         j.workplace_type = "unknown";
         j.location = " ";
       },
       REASON_ARRANGEMENT_UNCONFIRMED},
      {"unknown arrangement, remote seeker",
       {},
       [](Job& j) { j.workplace_type = "unknown"; },
       REASON_REMOTE_UNCONFIRMED},
      {"unknown arrangement, onsite seeker goes on to the local rule",
       {{"hard_constraints", {{"workplace_type", "onsite"}}}},
       [](Job& j) {
         // An onsite seeker is not turned away for an unknown type as long as there is a location;
         // the local-area rule then decides.
         j.workplace_type = "unknown";
         j.location = "Toronto, ON";
       },
       std::nullopt},
      {"unknown arrangement, onsite seeker, far away",
       {{"hard_constraints", {{"workplace_type", "onsite"}}}},
       [](Job& j) {
         // The sentence says onsite although the job's type is unknown, because here it follows
         // the candidate's preference.
         j.workplace_type = "unknown";
         j.location = "Vancouver, BC";
       },
       "Onsite job is not in the candidate's local area"},
      {"remote job, hybrid seeker",
       {{"hard_constraints", {{"workplace_type", "hybrid"}}}},
       [](Job&) {},
       "Job is remote, not hybrid"},
      {"onsite job, remote seeker", {}, [](Job& j) { j.workplace_type = "onsite"; }, "Job is onsite, not remote"},
      {"salary below",
       {},
       [](Job& j) {
         j.salary_min = 90000;
         j.salary_max = 110000;
       },
       "Maximum base salary is below $120,000"},
      {"salary range reaches",
       {},
       [](Job& j) {
         // The top of the range is what counts: 130,000 reaches the required 120,000 although the
         // range starts at 100,000. In the case before, a top of 110,000 does not.
         j.salary_min = 100000;
         j.salary_max = 130000;
       },
       std::nullopt},
      {"only the top counts", {}, [](Job& j) { j.salary_min = 150000; }, std::nullopt},
      {"salary before travel",
       {},
       [](Job& j) {
         // Breaks the salary and the travel limit at once; only salary may be reported.
         j.salary_max = 1;
         j.travel_percent = 90;
       },
       "Maximum base salary is below $120,000"},
      {"travel above", {}, [](Job& j) { j.travel_percent = 30; }, "Travel requirement is 30%"},
      {"travel at the limit", {}, [](Job& j) { j.travel_percent = 25; }, std::nullopt},
      {"no travel allowed",
       {{"hard_constraints", {{"maximum_travel_percent", 0}}}},
       [](Job& j) { j.travel_percent = 5; },
       "Travel requirement is 5%"},
      {"no travel allowed, none stated",
       {{"hard_constraints", {{"maximum_travel_percent", 0}}}},
       [](Job& j) { j.travel_percent = 0; },
       std::nullopt},
      {"remote elsewhere",
       {},
       [](Job& j) { j.location = "Remote - US"; },
       "Location is not compatible with the candidate's country (Canada)"},
      {"remote anywhere",
       {},
       [](Job& j) { j.location = "Remote"; },
       "Location is not compatible with the candidate's country (Canada)"},
      {"remote, London alone is British",
       {},
       [](Job& j) { j.location = "London"; },
       "Location is not compatible with the candidate's country (Canada)"},
      {"remote, London, Ontario", {}, [](Job& j) { j.location = "London, Ontario"; }, std::nullopt},
      {"remote, empty allowed list means home",
       {{"hard_constraints", {{"allowed_countries", ordered_json::array()}}}},
       [](Job& j) { j.location = "Toronto"; },
       std::nullopt},
      {"hybrid near",
       {{"hard_constraints", {{"workplace_type", "hybrid"}}}},
       [](Job& j) {
         j.workplace_type = "hybrid";
         j.location = "Toronto";
       },
       std::nullopt},
      {"hybrid far",
       {{"hard_constraints", {{"workplace_type", "hybrid"}}}},
       [](Job& j) {
         // Being in an allowed country is not enough for hybrid work, which has to be near the
         // candidate's city.
         j.workplace_type = "hybrid";
         j.location = "Montreal";
       },
       "Hybrid job is not in the candidate's local area"},
      {"hybrid, country only",
       {{"hard_constraints", {{"workplace_type", "hybrid"}}}},
       [](Job& j) {
         // A bare country cannot show that the job is near, so it is rejected.
         j.workplace_type = "hybrid";
         j.location = "Canada";
       },
       "Hybrid job is not in the candidate's local area"},
  };
  for (const auto& c : cases) {
    // Installs a fresh profile for each case, so no patch carries over into the next one.
    configure_filter_profile(profile_with(c.profile_patch));
    Job job = job_with();
    c.change(job);
    FilterResult result = passes_hard_filters(job);
    if (c.reason) {
      EXPECT_EQ(result, (FilterResult{false, {*c.reason}})) << c.label;
    } else {
      EXPECT_EQ(result, (FilterResult{true, {}})) << c.label << ": " << testing::PrintToString(result.reasons);
    }
  }
}

// Names are trimmed, lower-cased and kept in order, and blanks are dropped. Codes hold only the
// countries that were recognised: "DEU" becomes de, while "Narnia" stays a name without a code. An
// empty or removed list falls back to the candidate's own country, and without a candidate
// location both results are empty.
TEST_F(HardFilters, ConfigurationDerivesTheAllowedCountries) {
  struct Case {
    ordered_json patch;
    Strings names;
    std::set<std::string> codes;
  } cases[] = {
      {{{"hard_constraints", {{"allowed_countries", ordered_json::array()}}}}, {"canada"}, {"ca"}},
      {{{"hard_constraints", {{"allowed_countries", nullptr}}}}, {"canada"}, {"ca"}},
      {{{"hard_constraints", {{"allowed_countries", {" United Kingdom ", "", "  ", "Narnia", "DEU"}}}}},
       {"united kingdom", "narnia", "deu"},
       {"gb", "de"}},
      {{{"hard_constraints", {{"allowed_countries", ordered_json::array()}}}, {"candidate_location", nullptr}}, {}, {}},
  };
  for (const auto& c : cases) {
    configure_filter_profile(profile_with(c.patch));
    HardFilterConfig config = hard_filter_config();
    EXPECT_EQ(config.ALLOWED_COUNTRIES, c.names) << c.patch.dump();
    EXPECT_EQ(config.allowed_country_codes, c.codes) << c.patch.dump();
    EXPECT_EQ(config.MINIMUM_BASE_SALARY, 120000);
    EXPECT_EQ(config.MAXIMUM_TRAVEL_PERCENT, 25);
  }
}

TEST_F(HardFilters, ConfigurationNeedsTheNumericConstraints) {
  // Installs a valid configuration first, which the last check expects to find still in place.
  configure_filter_profile(profile_with());
  for (const char* key : {"minimum_base_salary", "maximum_travel_percent"}) {
    // Null, a number written as text and a fraction are all refused; nothing is converted or
    // rounded.
    for (const ordered_json& bad : {ordered_json(nullptr), ordered_json("100"), ordered_json(10.5)}) {
      ordered_json profile = profile_with();
      // Assigned directly instead of through profile_with, because a null in a merge patch would
      // delete the member and the null itself would not be tested.
      profile["hard_constraints"][key] = bad;
      try {
        configure_filter_profile(profile);
        ADD_FAILURE() << key << " = " << bad.dump() << " was accepted";
      } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), std::string("Invalid profile field: profile.hard_constraints.") + key);
      }
    }
  }
  // The configuration before the refused one stays.
  EXPECT_EQ(hard_filter_config().MINIMUM_BASE_SALARY, 120000);
}

// Matching ignores case and surrounding spaces, and unrecognised or empty text falls into "Other".
// The invalid workplace preference belongs there too, since it concerns the profile and not the
// job. The text and JSON overloads must agree on every sentence.
TEST(ReasonCategories, MapEveryReasonSentence) {
  struct Case {
    const char* reason;
    const char* category;
  } cases[] = {
      {REASON_NOT_TARGET_ROLE, "Role"},
      {REASON_PART_TIME_UNCONFIRMED, "Job type"},
      {REASON_IS_PART_TIME, "Job type"},
      {REASON_IS_FULL_TIME, "Job type"},
      {REASON_IS_OTHER_TYPE, "Job type"},
      {REASON_INVALID_WORKPLACE_PREFERENCE, "Other"},
      {REASON_ARRANGEMENT_UNCONFIRMED, "Work arrangement"},
      {REASON_REMOTE_UNCONFIRMED, "Work arrangement"},
      {"Job is remote, not hybrid", "Work arrangement"},
      {"Job is onsite, not remote", "Work arrangement"},
      {"Maximum base salary is below $120,000", "Salary"},
      {"Travel requirement is 30%", "Travel"},
      {"Location is not compatible with the candidate's country (Canada)", "Location"},
      {"Hybrid job is not in the candidate's local area", "Location"},
      {"Onsite job is not in the candidate's local area", "Location"},
      {"  ROLE IS NOT ONE OF THE CANDIDATE'S TARGET ROLES ", "Role"},
      {"State outside the candidate's geography", "Location"},
      {"", "Other"},
      {"Something else", "Other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_hard_filter_reason(c.reason), c.category) << c.reason;
    EXPECT_EQ(normalize_hard_filter_reason(ordered_json(c.reason)), c.category) << c.reason;
  }
  // Values that are not text count as "Other", even an array that contains a known sentence.
  for (const ordered_json& value :
       {ordered_json(nullptr), ordered_json(42), ordered_json::array({"Travel requirement is 5%"})}) {
    EXPECT_EQ(normalize_hard_filter_reason(value), "Other") << value.dump();
  }
}

// The two identifiers differ only in the last digit, so the whole value has to match. An empty
// identifier is not excluded.
TEST(ExcludedCompanies, AnswerFromTheGivenSet) {
  std::set<std::string> excluded{"0b6a1c1e-0000-4000-8000-000000000001"};
  EXPECT_TRUE(is_excluded_company("0b6a1c1e-0000-4000-8000-000000000001", &excluded));
  EXPECT_FALSE(is_excluded_company("0b6a1c1e-0000-4000-8000-000000000002", &excluded));
  EXPECT_FALSE(is_excluded_company("", &excluded));
}

}  // namespace
}  // namespace bw
