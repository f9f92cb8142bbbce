/*
 * Checks how country names are resolved, whether the terms count as accepted and on which date,
 * and how far a user has got with the setup. The country and terms tests pass literal values
 * straight to the routines. The setup tests have a second input, the resume file on disk, so they
 * reset the sandbox and write that file before they ask for a status. The setup status combines
 * job preferences and resume, and the progress count adds the terms and the AI key. The date test
 * changes the time zone of the whole process and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/paths.h"
#include "foundation/profile.h"
#include "support/sandbox.h"
#include "web/countries.h"
#include "web/setup_status.h"

namespace bw::web {
namespace {

// Two-letter and three-letter codes, official names, common names and a few short forms lead to
// one stored spelling. Case and outer blanks do not matter. The Côte d'Ivoire row needs Unicode
// folding, since lowering ASCII letters alone would leave "Ô" different from "ô".
TEST(Countries, AliasesResolveToTheCanonicalName) {
  const auto& catalog = country_catalog();
  struct Case {
    const char* input;
    // Empty when the input is blank or matches no country; the lookup does not throw for either.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"uk", "United Kingdom"},
      {"GBR", "United Kingdom"},
      {"gb", "United Kingdom"},
      {"  united kingdom of great britain and northern ireland ", "United Kingdom"},
      {"USA", "United States"},
      {"United States of America", "United States"},
      {"south korea", "Korea, Republic of"},  // common name
      {"Bolivia", "Bolivia, Plurinational State of"},
      {"CÔTE D'IVOIRE", "Côte d'Ivoire"},  // Unicode case folding
      {"Atlantis", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_country(catalog, c.input), c.expected) << c.input;
}

TEST(Countries, NamesAreSortedCaseFoldedAndComplete) {
  const auto& names = country_catalog().COUNTRY_NAMES;
  EXPECT_GT(names.size(), 240u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Canada"), names.end());
  // "Åland Islands" folds to a letter after every ASCII name in code-point order.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("Afghanistan"), pos("Zimbabwe"));
  // "Å" folds to "å", U+00E5, which lies above "z" at U+007A, so the name sorts after Zimbabwe and
  // not among the names in A.
  EXPECT_LT(pos("Zimbabwe"), pos("Åland Islands"));
}

// Both entries claim the code AAA. The later one takes over the alias, so "aaa" gives Second, but
// First stays in the list and can still be reached through "aa". An entry with a blank name is
// skipped completely, its code included.
TEST(Countries, LaterAliasReplacesEarlierAndBlankNamesAreSkipped) {
  const json document = {{"3166-1",
                          {{{"alpha_2", "AA"}, {"alpha_3", "AAA"}, {"name", "First"}},
                           {{"alpha_2", "BB"}, {"alpha_3", "AAA"}, {"name", "Second"}},
                           {{"alpha_2", "CC"}, {"name", "  "}}}}};
  const auto catalog = CountryCatalog::from_iso_json(document);
  EXPECT_EQ(catalog.COUNTRY_NAMES, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(normalize_country(catalog, "aaa"), "Second");
  EXPECT_EQ(normalize_country(catalog, "aa"), "First");
  EXPECT_EQ(normalize_country(catalog, "cc"), std::nullopt);
  // A document without the country list throws, so a catalog cannot silently come out empty.
  EXPECT_THROW(CountryCatalog::from_iso_json(json::object()), std::runtime_error);
}

// Unknown and blank entries are dropped without an error, unlike in parse_work_countries, which
// refuses them. Repeats are judged by the resolved name, so "GB" after "uk" and "canada" after
// "Canada" add nothing.
TEST(Countries, ListDropsUnknownAndRepeatsKeepingFirstOrder) {
  EXPECT_EQ(normalize_country_list({"Canada", "uk", "Atlantis", "GB", "", "canada", "US"}),
            (std::vector<std::string>{"Canada", "United Kingdom", "United States"}));
  EXPECT_TRUE(normalize_country_list({}).empty());
}

TEST(Terms, AcceptedOnlyForTheCurrentVersion) {
  struct Case {
    ordered_json profile;
    bool accepted;
  };
  // Acceptance needs an exact match with the current version. Terms that are null, plain text,
  // empty or absent count as not accepted instead of raising an error, even when the plain text
  // equals the version.
  const Case cases[] = {
      {{{"terms", {{"accepted_version", "2026-08-31"}, {"accepted_at", "2026-09-01T10:00:00+00:00"}}}}, true},
      {{{"terms", {{"accepted_version", "2025-01-01"}}}}, false},
      {{{"terms", ordered_json::object()}}, false},
      {{{"terms", nullptr}}, false},
      {{{"terms", "2026-08-31"}}, false},
      {ordered_json::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(terms_are_accepted(c.profile), c.accepted) << c.profile.dump();
}

TEST(Terms, AcceptedDateIsLocalMonthDayYear) {
  const char* old_tz = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "America/New_York", 1);
  // Makes the C library read TZ again; without it the conversions could go on using the previous
  // zone.
  tzset();
  struct Case {
    // Kept as JSON so that a row can also hold a value that is not text, such as 42, which must
    // give an empty date.
    ordered_json accepted_at;
    std::string expected;
  };
  // New York is four hours behind UTC on this day, so 02:00 UTC is 22:00 of the day before, while
  // 15:30 UTC stays on the same day.
  const Case cases[] = {
      {"2025-03-14T15:30:00.123456+00:00", "03/14/2025"},
      {"2025-03-14T02:00:00+00:00", "03/13/2025"},  // evening before in New York
      {"2025-03-14T02:00:00Z", "03/13/2025"},
      {"2025-03-14T02:00:00", "03/14/2025"},  // no offset: shown as written
      {"yesterday", ""},
      {"", ""},
      {42, ""},
  };
  for (const auto& c : cases) {
    const ordered_json profile = {{"terms", {{"accepted_version", "2026-08-31"}, {"accepted_at", c.accepted_at}}}};
    EXPECT_EQ(terms_accepted_date(profile), c.expected) << c.accepted_at.dump();
  }
  EXPECT_EQ(terms_accepted_date(ordered_json::object()), "");
  // An empty TZ is not the same as an unset one, so a variable that was absent is removed again.
  // The checks above use EXPECT, which lets a failing row still reach this cleanup.
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(SetupStatus, NeedsLocationCountriesTitlesAndResume) {
  test::reset_sandbox_roots();
  const ordered_json complete = {
      {"candidate_location", {{"city", "Austin"}, {"state", "TX"}, {"country", "United States"}}},
      {"hard_constraints", {{"allowed_countries", {"United States"}}}},
      {"target_roles", {"Data Engineer"}}};
  // Copies the complete profile and lets the caller spoil one part, so a false result in a row can
  // be traced to that single change.
  auto without = [&](const std::function<void(ordered_json&)>& change) {
    ordered_json p = complete;
    change(p);
    return p;
  };
  // Lists are judged by their content: three blank titles make a list that is not empty but still
  // count as no title, while one real title beside a blank is enough. The blank country is a
  // no-break space, so trimming has to know more than ASCII blanks.
  const struct Case {
    const char* name;
    ordered_json profile;
    bool preferences;
  } cases[] = {
      {"complete", complete, true},
      {"blank city", without([](auto& p) { p["candidate_location"]["city"] = "  "; }), false},
      {"no state", without([](auto& p) { p["candidate_location"].erase("state"); }), false},
      {"no countries", without([](auto& p) { p["hard_constraints"]["allowed_countries"] = ordered_json::array(); }),
       false},
      {"no titles", without([](auto& p) { p["target_roles"] = ordered_json::array(); }), false},
      {"titles not a list", without([](auto& p) { p["target_roles"] = "Data Engineer"; }), false},
      {"only blank titles", without([](auto& p) {
         p["target_roles"] = {" ", "", "\t"};
       }),
       false},
      {"a blank title beside a real one", without([](auto& p) {
         p["target_roles"] = {" ", "Data Engineer"};
       }),
       true},
      {"blank country", without([](auto& p) { p["candidate_location"]["country"] = "\u00a0"; }), false},
      {"empty profile", ordered_json::object(), false},
  };
  for (const bool resume : {false, true}) {
    // A file holding nothing but white space counts as no resume, so the existence of the file is
    // not enough.
    if (resume)
      test::write_file(paths().RESUME_TEXT_FILE, "  Ten years of pipelines.\n");
    else
      test::write_file(paths().RESUME_TEXT_FILE, " \n\t");
    for (const auto& c : cases) {
      const auto status = get_setup_status(c.profile);
      EXPECT_EQ(status["job_preferences_configured"], c.preferences) << c.name;
      EXPECT_EQ(status["resume_configured"], resume) << c.name;
      EXPECT_EQ(status["required_setup_complete"], c.preferences && resume) << c.name;
      // The result keeps its keys in insertion order, and this pins which one comes first.
      EXPECT_EQ(status.begin().key(), "job_preferences_configured");
    }
  }
}

TEST(SetupStatus, FollowsWhatTheProfileStoreSaved) {
  test::reset_sandbox_roots();
  reset_candidate_profile_for_tests();
  // A new user: the shipped default, no resume.
  ordered_json profile = load_profile();
  EXPECT_FALSE(get_setup_status(profile)["job_preferences_configured"]);
  EXPECT_FALSE(terms_are_accepted(profile));
  EXPECT_EQ(terms_accepted_date(profile), "");

  update_profile([](ordered_json& p) {
    p["candidate_location"] = {{"city", "Austin"}, {"state", "TX"}, {"country", "United States"}};
    p["hard_constraints"]["allowed_countries"] = {"United States"};
    p["target_roles"] = {"Data Engineer"};
    p["terms"] = {{"accepted_version", CURRENT_TERMS_VERSION}, {"accepted_at", "2026-09-01T12:00:00.000000+00:00"}};
  });
  test::write_file(paths().RESUME_TEXT_FILE, "Ten years of pipelines.");
  // Loaded again so that the checks see what was really saved, not the object changed inside the
  // callback.
  profile = load_profile();
  const auto status = get_setup_status(profile);
  EXPECT_TRUE(status["job_preferences_configured"]);
  EXPECT_TRUE(status["resume_configured"]);
  EXPECT_TRUE(status["required_setup_complete"]);
  EXPECT_TRUE(terms_are_accepted(profile));
  // Checks just the length of MM/DD/YYYY, because the day itself depends on the time zone of the
  // machine.
  EXPECT_EQ(terms_accepted_date(profile).size(), 10u);
}

// Four steps on the getting-started page; a search may run once the terms,
// the job preferences and the resume are done (the AI key is optional).
TEST(SetupStatus, ProgressCountsTheFourStepsAndTheAiKeyIsOptional) {
  test::reset_sandbox_roots();
  const ordered_json preferences = {
      {"candidate_location", {{"city", "Austin"}, {"state", "TX"}, {"country", "United States"}}},
      {"hard_constraints", {{"allowed_countries", {"United States"}}}},
      {"target_roles", {"Data Engineer"}}};
  ordered_json with_terms = preferences;
  with_terms["terms"] = {{"accepted_version", CURRENT_TERMS_VERSION}, {"accepted_at", "2026-09-01T12:00:00+00:00"}};
  const struct Case {
    const char* name;
    ordered_json profile;
    bool resume;
    bool ai;
    int done;
    bool ready;
  } cases[] = {
      {"nothing", ordered_json::object(), false, false, 0, false},
      {"only the key", ordered_json::object(), false, true, 1, false},
      {"preferences and resume, no terms", preferences, true, true, 3, false},
      {"all but the key", with_terms, true, false, 3, true},
      {"all four", with_terms, true, true, 4, true},
      {"no resume", with_terms, false, true, 3, false},
  };
  for (const auto& c : cases) {
    // Written for every row because the resume is read from disk, unlike the AI flag, which is an
    // argument. Otherwise the text from an earlier row would still count in the last one.
    test::write_file(paths().RESUME_TEXT_FILE, c.resume ? "Ten years of pipelines." : "");
    const SetupProgress progress = setup_progress(c.profile, c.ai);
    EXPECT_EQ(progress.steps_done, c.done) << c.name;
    EXPECT_EQ(progress.ready_to_search, c.ready) << c.name;
  }
}

}  // namespace
}  // namespace bw::web
