/*
 * Exercises the route from a free-text location string to a yes or no answer about a candidate.
 * Table tests take the stages in turn: splitting a string into alternatives, finding a country
 * they share, parsing each part, looking up the city, and then the two matchers that build on
 * these. The city index and the filter profile are shared state outside the tests, so a test whose
 * answer depends on them installs them before it calls a matcher. Tests that swap in another index
 * load the one from the configured path again afterwards. The last tests cover distance, the
 * shipped index, concurrent use and eviction from the cache.
 */
#include "filters/locations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "filters/filters.h"
#include "filters/lru_cache.h"
#include "fixture.h"
#include "foundation/paths.h"

namespace bw {

// GoogleTest finds this overload by argument-dependent lookup when an EXPECT_EQ on two parsed
// parts fails. It therefore stands in bw beside the type and not in the unnamed namespace below.
// An absent field prints as "none", so a failure shows which of city, country and state was
// missing.
void PrintTo(const ParsedLocationPart& part, std::ostream* out) {
  *out << "(" << part.city.value_or("none") << ", " << part.country_code.value_or("none") << ", "
       << part.state_code.value_or("none") << ")";
}

namespace {

using Strings = std::vector<std::string>;
using std::nullopt;
using std::optional;

// Builds a complete profile in which only the home city, the home country and the allowed
// countries vary. The state stays blank, so the home city has to be resolved from its name and
// country alone. An empty allowed array is a case of its own: the remote matcher then falls back
// to the home country.
ordered_json candidate_profile(const std::string& city, const std::string& country, const ordered_json& allowed) {
  return ordered_json{{"candidate_location", {{"city", city}, {"state", ""}, {"country", country}}},
                      {"target_roles", ordered_json::array()},
                      {"hard_constraints",
                       {{"allowed_countries", allowed},
                        {"workplace_type", "remote"},
                        {"job_type", "any"},
                        {"minimum_base_salary", 0},
                        {"maximum_travel_percent", 100}}}};
}

// Runs a test against the small fixture index, where populations and missing places are known
// exactly. The profile is not part of this set-up, so a test that calls a matcher must configure
// one itself.
class FixtureIndex : public ::testing::Test {
 protected:
  void SetUp() override { use_city_coordinate_index(test::fixture_index()); }
  // GoogleTest runs this even after a failed ASSERT has left the test body early, so the fixture
  // index does not leak into later tests.
  void TearDown() override { use_city_coordinate_index(CityCoordinateIndex::load(paths().CITY_COORDINATE_INDEX_FILE)); }
};

// A dash or slash cuts the string only when a work-mode word ends it: "Toronto – Hybrid" gives
// "Toronto", but "Remote - US" stays whole because the qualifier comes first. The word "or" splits
// in either case, yet not after a comma, which is what keeps "Portland, OR" a city and state.
// Without the comma, "Portland OR" loses its last word and yields just "Portland". Empty
// alternatives vanish, so "Paris; ; Lyon;" gives two parts.
TEST(SplitLocationParts, SplitsAlternativesAndDropsTrailingQualifiers) {
  struct Case {
    // Dashes are written as UTF-8 bytes. A literal is broken after the escape where the next
    // letter is a hex digit, as in "and" or "Canada", because a hex escape would otherwise swallow
    // that letter.
    const char* location;
    Strings parts;
  } cases[] = {
      {"Austin, TX; New York, NY", {"Austin, TX", "New York, NY"}},
      {"Portland, OR", {"Portland, OR"}},
      {"Seattle or Denver", {"Seattle", "Denver"}},
      {"Seattle OR Denver", {"Seattle", "Denver"}},
      {"Seattle, or Denver", {"Seattle, or Denver"}},
      {"Portland OR", {"Portland"}},
      {"Orlando, FL", {"Orlando, FL"}},
      {"London & Paris", {"London", "Paris"}},
      {"Trinidad and Tobago", {"Trinidad", "Tobago"}},
      {"Anderson, SC", {"Anderson, SC"}},
      {"Sãoand Paulo", {"Sãoand Paulo"}},  // a letter of any script joins a word
      {"Paris\xE2\x80\x93"
       "and\xE2\x80\x93Lyon",
       {"Paris\xE2\x80\x93", "\xE2\x80\x93Lyon"}},
      {"Berlin | Munich|Hamburg", {"Berlin", "Munich", "Hamburg"}},
      {"Paris; ; Lyon;", {"Paris", "Lyon"}},
      {"  London \t -   Remote ", {"London"}},
      {"Toronto \xE2\x80\x93 Hybrid", {"Toronto"}},
      {"Lisbon\xE2\x80\x94On-Site", {"Lisbon"}},
      {"NYC / onsite", {"NYC"}},
      {"Remote - US", {"Remote - US"}},
      {"Remote", {"Remote"}},
      {"- Remote", {}},
      {"Remote-friendly", {"Remote-friendly"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_split_location_parts(c.location), c.parts) << c.location;
}

// The context settles codes with two meanings, such as CA for Canada or California. "Toronto,
// Ontario" supplies "ca" for its neighbour "Vancouver, CA", while the US state codes in "Austin,
// TX" and "New York, NY" supply nothing. Two different countries cancel out to no context, but two
// spellings of one country, UK and United Kingdom, count as one.
TEST(CountryContext, IsTheOneCountryTheLocationNames) {
  struct Case {
    Strings parts;
    optional<std::string> context;
  } cases[] = {
      {{"Vancouver, CA", "Toronto, Ontario"}, "ca"},
      {{"Austin, TX", "New York, NY"}, nullopt},
      {{"Remote - US"}, "us"},
      {{"Canada"}, "ca"},
      {{"Remote"}, nullopt},
      {{"London, UK", "Paris, France"}, nullopt},
      {{"London, UK", "Manchester, United Kingdom"}, "gb"},
      {{"Ontario"}, nullopt},  // without a comma only country names count
      {{"Berlin,"}, nullopt},
      {{"Canada,"}, "ca"},
      {{"(Remote) Germany"}, "de"},
      {{"Remote\xE2\x80\x93US"}, "us"},  // a dash ends the word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_get_location_country_context(c.parts), c.context) << testing::PrintToString(c.parts);
  }
}

// Needs the index because a name's reading can depend on which cities exist: "Toronto, Ontario"
// gets "ca", while "Atlantis, Ontario" is left without a country.
TEST_F(FixtureIndex, ParsesOnePartIntoCityCountryAndState) {
  struct Case {
    const char* part;
    // Handed straight to the parser in place of a computed context, so each reading is tested
    // apart from the step that finds the context.
    optional<std::string> context;
    // Ordered as city, country, state; empty braces mean that nothing was recognised. Country
    // codes are lower case and state codes upper case, and in this table a state appears only
    // together with "us". City names are in normalised form, where the accented letter of Zürich
    // becomes a space: "z rich".
    ParsedLocationPart parsed;
  } cases[] = {
      {"Austin, TX", nullopt, {"austin", "us", "TX"}},
      {"Portland, OR", nullopt, {"portland", "us", "OR"}},
      {"Remote - US", nullopt, {nullopt, "us", nullopt}},
      {"Remote", nullopt, {}},
      {"Remote\xE2\x80\x94"
       "Canada",
       nullopt,
       {nullopt, "ca", nullopt}},
      {"Hybrid\xE2\x80\x93Toronto", nullopt, {"toronto", nullopt, nullopt}},
      {"CA", nullopt, {nullopt, "ca", nullopt}},
      {"California", nullopt, {nullopt, "us", "CA"}},
      {"Texas", nullopt, {nullopt, "us", "TX"}},
      {"Georgia", nullopt, {nullopt, "ge", nullopt}},
      {"Ontario", nullopt, {nullopt, "ca", nullopt}},
      {"Vancouver, CA", "ca", {"vancouver", "ca", nullopt}},
      {"Vancouver, CA", nullopt, {"vancouver", "us", "CA"}},
      // Georgia is a country and a state: the country gives the context, but
      // a city that only the state holds stays in the state.
      {"Atlanta, Georgia", "ge", {"atlanta", "us", "GA"}},
      {"Tbilisi, Georgia", "ge", {"tbilisi", "ge", nullopt}},
      {"Atlantis, Georgia", "ge", {"atlantis", "ge", nullopt}},
      {"Atlanta, Georgia", nullopt, {"atlanta", "us", "GA"}},
      {"UK", nullopt, {nullopt, "gb", nullopt}},
      {"U.K.", nullopt, {nullopt, "gb", nullopt}},
      {"United Kingdom", nullopt, {nullopt, "gb", nullopt}},
      {"USA", nullopt, {nullopt, "us", nullopt}},
      {"UAE", nullopt, {nullopt, "ae", nullopt}},
      {"London, UK", nullopt, {"london", "gb", nullopt}},
      {"Paris, France", nullopt, {"paris", "fr", nullopt}},
      {"Toronto, Ontario", nullopt, {"toronto", "ca", nullopt}},
      {"London, Ontario", nullopt, {"london", "ca", nullopt}},
      {"Atlantis, Ontario", nullopt, {"atlantis", nullopt, nullopt}},
      // A country or subdivision alone that is also the name of a city of
      // its own country is that city; one whose name is only a city elsewhere
      // stays the subdivision (Portland is a parish of Jamaica).
      {"Zürich", nullopt, {"z rich", "ch", nullopt}},
      {"Paris", nullopt, {"paris", "fr", nullopt}},
      {"Singapore", nullopt, {"singapore", "sg", nullopt}},
      {"Remote - Singapore", nullopt, {"singapore", "sg", nullopt}},
      {"Portland", nullopt, {nullopt, "jm", nullopt}},
      {"Zürich, Switzerland", nullopt, {"z rich", "ch", nullopt}},
      {"Hybrid (New York City)", nullopt, {"new york city", nullopt, nullopt}},
      {", , ", nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_parse_location_part(c.part, c.context), c.parsed)
        << c.part << " / " << c.context.value_or("(no context)");
  }
}

// Country and state act as strict filters: London in "us" finds nothing rather than falling back
// to Britain. Among the places that remain, the largest population wins, so Springfield in "us" is
// the Missouri one with 169000 and not the Illinois one with 114000. An exact name beats a match
// by words even when the latter is larger: "york" alone gives the British city of 150000, and New
// York City is reached only once "us" rules that out.
TEST_F(FixtureIndex, CityLookupChoosesByCountryStateAndPopulation) {
  struct Case {
    const char* city;
    optional<std::string> country;
    optional<std::string> state;
    optional<std::string> found_country;
    // Also identifies the record, since places that share a name in the fixture have different
    // populations.
    std::int64_t population;  // 0: nothing found
  } cases[] = {
      {"london", nullopt, nullopt, "gb", 8900000},   {"london", "ca", nullopt, "ca", 400000},
      {"london", "us", nullopt, nullopt, 0},         {"springfield", "us", nullopt, "us", 169000},
      {"springfield", "us", "IL", "us", 114000},     {"springfield", "us", "MO", "us", 169000},
      {"springfield", "us", "OH", nullopt, 0},  // no fallback to other states
      {"springfield", nullopt, "IL", "us", 114000},  {"york", "us", nullopt, "us", 8800000},  // by words: new york city
      {"york", nullopt, nullopt, "gb", 150000},                                               // exact name first
      {"new york", nullopt, nullopt, "us", 8800000}, {"vancouver", nullopt, nullopt, "ca", 600000},
      {"vancouver", "us", "WA", "us", 180000},       {"zurich", nullopt, nullopt, "ch", 340000},
      {"z rich", "ch", nullopt, "ch", 340000},       {"atlantis", nullopt, nullopt, nullopt, 0},
  };
  for (const auto& c : cases) {
    auto [country, record] = _get_city_location(c.city, c.country, c.state);
    std::string label = std::string(c.city) + " " + c.country.value_or("-") + " " + c.state.value_or("-");
    EXPECT_EQ(country, c.found_country) << label;
    EXPECT_EQ(record ? record->population : 0, c.population) << label;
  }
}

TEST_F(FixtureIndex, ResolvesEveryAlternativeOfALocation) {
  // Toronto's province makes Canada the context, so CA is read as the country here. The same
  // "Vancouver, CA" alone, further down, is read as California.
  auto resolved = _resolve_location("Vancouver, CA; Toronto, Ontario");
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // result.
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].city, "vancouver");
  EXPECT_EQ(resolved[0].country_code, "ca");
  EXPECT_EQ(resolved[0].state_code, nullopt);
  ASSERT_TRUE(resolved[0].coordinates);
  EXPECT_EQ(resolved[0].coordinates->population, 600000);
  EXPECT_EQ(resolved[1].country_code, "ca");

  auto alone = _resolve_location("Vancouver, CA");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].country_code, "us");
  EXPECT_EQ(alone[0].state_code, "CA");
  EXPECT_FALSE(alone[0].coordinates);  // the fixture has no Vancouver in California

  auto london = _resolve_location("London");
  ASSERT_EQ(london.size(), 1u);
  EXPECT_EQ(london[0].country_code, "gb");

  auto unknown = _resolve_location("Atlantis");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].city, "atlantis");
  EXPECT_EQ(unknown[0].country_code, nullopt);

  // With a context, an unknown city keeps no country of its own.
  auto in_context = _resolve_location("Atlantis; Toronto, Canada");
  ASSERT_EQ(in_context.size(), 2u);
  EXPECT_EQ(in_context[0].country_code, nullopt);
  EXPECT_EQ(in_context[1].country_code, "ca");

  // An empty string has no parts, so the result is an empty list and not one blank entry.
  EXPECT_TRUE(_resolve_location("").empty());
}

// One alternative in an allowed country is enough, so "London; Toronto" passes for Canada although
// London resolves to Britain. A location whose country stays unknown, such as "Remote" or
// "Atlantis", is refused.
TEST_F(FixtureIndex, RemoteCompatibilityNeedsAnAllowedCountry) {
  struct Case {
    const char* location;
    Strings allowed;
    bool matches;
  } cases[] = {
      {"Remote - US", {"United States"}, true},
      {"Remote", {"United States"}, false},
      {"London", {"Canada"}, false},
      {"London, Ontario", {"Canada"}, true},
      {"London; Toronto", {"Canada"}, true},
      {"Texas", {"United States"}, true},
      {"Atlantis", {"United States"}, false},
      {"Austin, TX", {"USA"}, true},
      {"Remote - US", {"Narnia"}, false},  // no known allowed country
      {"Atlanta, Georgia", {"United States"}, true},
      {"Tbilisi, Georgia", {"United States"}, false},
      {"", {"United States"}, false},
      {"Paris", {}, false},  // falls back to the home country, Canada
      {"Toronto", {}, true},
  };
  for (const auto& c : cases) {
    // The home stays Toronto, Canada in each row, which is why the rows with an empty allowed list
    // accept Toronto and refuse Paris.
    configure_filter_profile(candidate_profile("Toronto", "Canada", ordered_json(c.allowed)));
    EXPECT_EQ(location_matches_candidate(c.location), c.matches)
        << c.location << " " << testing::PrintToString(c.allowed);
  }
}

// Both ends must resolve to a city with coordinates; a bare state or country, or an unknown home,
// gives false. Springfield, IL fails because the home resolves to the more populous Missouri city,
// over 400 km away. With several alternatives, one inside the radius suffices, whatever its
// position. A stated country must also fit the place, so "Inside Town, France" fails although the
// town itself is near enough.
TEST_F(FixtureIndex, LocalCompatibilityMeasuresFromTheHomeCity) {
  struct Case {
    const char* home_city;
    const char* home_country;
    const char* location;
    bool local;
  } cases[] = {
      // The candidate's city is looked up without its state: Springfield, MO.
      {"Springfield", "United States", "Springfield, IL", false},
      {"Springfield", "United States", "Springfield", true},
      {"Springfield", "United States", "Springfield, MO", true},
      {"Springfield", "United States", "Missouri", false},  // no city
      {"Null Island", "Ghana", "Inside Town", true},
      {"Null Island", "Ghana", "Outside Town", false},
      {"Null Island", "Ghana", "Outside Town; Inside Town", true},
      {"Null Island", "Ghana", "Inside Town, Ghana", true},
      {"Null Island", "Ghana", "Inside Town, France", false},
      {"Toronto", "Canada", "Toronto", true},
      {"Paris", "France", "Paris", true},  // also a subdivision of France
      {"Paris", "France", "France", false},
      {"Singapore", "Singapore", "Singapore", true},
      {"Zürich", "Switzerland", "Zurich", true},
      {"Toronto", "Canada", "London", false},    // resolves to the United Kingdom
      {"Atlantis", "Canada", "Toronto", false},  // home city unknown
      {"Toronto", "Narnia", "Toronto", false},
      {"", "Canada", "Toronto", false},
      {"Toronto", "Canada", "", false},
  };
  for (const auto& c : cases) {
    configure_filter_profile(candidate_profile(c.home_city, c.home_country, ordered_json::array()));
    EXPECT_EQ(local_location_matches_candidate(c.location), c.local) << c.home_city << " -> " << c.location;
  }
}

TEST(Haversine, MeasuresOnTheMeanEarthRadius) {
  EXPECT_DOUBLE_EQ(_haversine_distance_km(10.0, 20.0, 10.0, 20.0), 0.0);
  // The length of one degree of arc, radius times pi / 180, which is the exact distance between
  // two points one degree apart on a meridian.
  double one_degree = _EARTH_RADIUS_KM * std::numbers::pi / 180.0;
  EXPECT_NEAR(_haversine_distance_km(0.0, 0.0, 1.0, 0.0), one_degree, 1e-9);
  // Opposite points on the equator lie half a circumference apart, the largest distance the
  // formula can give.
  EXPECT_NEAR(_haversine_distance_km(0.0, 0.0, 0.0, 180.0), _EARTH_RADIUS_KM * std::numbers::pi, 1e-6);
  // London to Paris is about 344 km.
  EXPECT_NEAR(_haversine_distance_km(51.50853, -0.12574, 48.85341, 2.3488), 343.9, 1.0);
  // The two fixture towns sit either side of the limit. Rounding to the 1e-5 degree grid moves a
  // point by about a metre at most, far less than the 100 m between 80.0 and 80.1 km, so it cannot
  // carry either across.
  EXPECT_LE(_haversine_distance_km(0.0, 0.0, test::latitude_for_km(80.0, false), 0.0), LOCAL_LOCATION_RADIUS_KM);
  EXPECT_GT(_haversine_distance_km(0.0, 0.0, test::latitude_for_km(80.1, true), 0.0), LOCAL_LOCATION_RADIUS_KM);
}

// With no cities, a country can come only from the text itself. "Toronto" names neither a country
// nor a state, so even a Canadian candidate is refused.
TEST(MissingCityIndex, CountriesAndStatesStillResolveButNoCityDoes) {
  use_city_coordinate_index(CityCoordinateIndex::empty_index());
  configure_filter_profile(candidate_profile("Toronto", "Canada", ordered_json::array({"Canada", "United States"})));
  EXPECT_TRUE(location_matches_candidate("Remote - Canada"));
  EXPECT_TRUE(location_matches_candidate("California"));
  EXPECT_TRUE(location_matches_candidate("Austin, TX"));  // the state gives the country
  EXPECT_FALSE(location_matches_candidate("Toronto"));
  EXPECT_FALSE(local_location_matches_candidate("Toronto"));
  // This test has no fixture class to restore the index, so it does so itself. The checks above
  // are EXPECTs, which do not return on failure, so this line is still reached.
  use_city_coordinate_index(CityCoordinateIndex::load(paths().CITY_COORDINATE_INDEX_FILE));
}

// The shipped index, when the build made it.
class RealIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    use_city_coordinate_index(CityCoordinateIndex::load(paths().CITY_COORDINATE_INDEX_FILE));
    // A skip in SetUp also skips the test body, so a build without the index reports these tests
    // as skipped and not as failed.
    if (city_coordinate_index()->empty()) GTEST_SKIP() << "the city coordinate index is not built";
  }
};

TEST_F(RealIndex, ResolvesWellKnownPlaces) {
  auto austin = _resolve_location("Austin, TX");
  ASSERT_EQ(austin.size(), 1u);
  EXPECT_EQ(austin[0].country_code, "us");
  EXPECT_EQ(austin[0].state_code, "TX");
  ASSERT_TRUE(austin[0].coordinates);
  // A tolerance of 0.1 degree, about 11 km of latitude, pins the right city without depending on
  // the exact coordinates in the data.
  EXPECT_NEAR(austin[0].coordinates->latitude, 30.27, 0.1);
  EXPECT_NEAR(austin[0].coordinates->longitude, -97.74, 0.1);

  auto london = _resolve_location("London, Ontario");
  ASSERT_EQ(london.size(), 1u);
  EXPECT_EQ(london[0].country_code, "ca");
  EXPECT_EQ(_resolve_location("London")[0].country_code, "gb");
  EXPECT_EQ(_resolve_location("Atlanta, Georgia")[0].state_code, "GA");
  EXPECT_EQ(_resolve_location("Tbilisi, Georgia")[0].country_code, "ge");

  auto accented = _get_city_location(_normalize_city("Zürich"), nullopt, nullopt);
  auto plain = _get_city_location(_normalize_city("Zurich"), nullopt, nullopt);
  EXPECT_EQ(_normalize_city("Zürich"), "z rich");
  EXPECT_EQ(accented.first, "ch");
  // Compares country and record together, so both spellings must lead to the same place and not
  // merely to the same country.
  EXPECT_EQ(plain, accented);
  EXPECT_EQ(_get_city_location("montreal", "ca", nullopt), _get_city_location("montr al", "ca", nullopt));
  // Without this check the comparison above would also hold if neither spelling found anything.
  ASSERT_TRUE(_get_city_location("montreal", "ca", nullopt).second);
}

TEST_F(RealIndex, AnswersTheTwoQuestions) {
  configure_filter_profile(candidate_profile("Austin", "United States", ordered_json::array({"United States"})));
  EXPECT_TRUE(location_matches_candidate("Austin, TX; New York, NY"));
  EXPECT_FALSE(location_matches_candidate("London"));
  // Round Rock is a neighbour of Austin, while Dallas is in the same state but far beyond the
  // local radius, so sharing a state is not enough.
  EXPECT_TRUE(local_location_matches_candidate("Round Rock, TX"));
  EXPECT_FALSE(local_location_matches_candidate("Dallas, TX"));

  // Berlin is also a state of Germany, Tokyo a prefecture of Japan.
  configure_filter_profile(candidate_profile("Berlin", "Germany", ordered_json::array({"Germany"})));
  EXPECT_TRUE(local_location_matches_candidate("Berlin"));
  EXPECT_TRUE(local_location_matches_candidate("Potsdam"));
  EXPECT_FALSE(local_location_matches_candidate("Hamburg"));
  EXPECT_TRUE(location_matches_candidate("Berlin"));
  EXPECT_FALSE(location_matches_candidate("Tokyo"));
}

// The server filters on request threads while others resolve: the memos
// are shared, and churning them past their size must not change answers.
TEST_F(FixtureIndex, ThreadsShareTheMemosAndGetTheSameAnswers) {
  // Set before the expected answers are computed, and the same profile that the reconfiguring
  // thread installs later, so a change of answer can only be an error.
  configure_filter_profile(candidate_profile("Toronto", "Canada", ordered_json::array({"Canada"})));
  std::vector<std::string> locations;
  for (int i = 0; i < 6000; ++i) {
    // The running number makes all 6000 strings distinct, so repeated text cannot keep the memos
    // small.
    locations.push_back((i % 3 == 0   ? "London, Ontario #"
                         : i % 3 == 1 ? "Paris #"
                                      : "Toronto; Atlantis #") +
                        std::to_string(i));
  }
  std::vector<bool> expected;
  for (const auto& location : locations) expected.push_back(location_matches_candidate(location));
  // Drops what the single-threaded pass left behind, so the threads start cold and must fill the
  // memos at the same time.
  clear_location_memos();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < locations.size(); ++i) {
        // 7 shares no factor with 6000, so each thread visits every location exactly once, in a
        // scattered order. The offset separates the threads: thread 0 starts at 0, 7, 14 and
        // thread 1 at 1000, 1007, 1014.
        std::size_t at = (i * 7 + static_cast<std::size_t>(t) * 1000) % locations.size();
        // The expected vector is only read from here on, which needs no lock; the mismatch count
        // is written by several threads and is therefore atomic.
        if (location_matches_candidate(locations[at]) != expected[at]) ++mismatches;
      }
    });
  }
  threads.emplace_back([] {
    // A re-check reconfigures while scans filter.
    for (int i = 0; i < 200; ++i) {
      configure_filter_profile(candidate_profile("Toronto", "Canada", ordered_json::array({"Canada"})));
    }
  });
  // The threads hold references to locals of this test, so they must finish before it returns.
  // Joining first also makes the count below final.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(LocationMemos, AreBoundedAndDropTheLeastRecentlyUsed) {
  LruCache<int, int> memo(3);
  for (int i = 0; i < 3; ++i) memo.put(i, i * 10);
  // The stored value happens to be 0, which is still a hit: a miss returns nullopt, as the check
  // for key 1 shows.
  EXPECT_EQ(memo.get(0), 0);  // 0 becomes the most recent
  memo.put(3, 30);            // drops 1
  EXPECT_EQ(memo.size(), 3u);
  EXPECT_EQ(memo.get(1), nullopt);
  EXPECT_EQ(memo.get(0), 0);
  EXPECT_EQ(memo.get(2), 20);
  EXPECT_EQ(memo.get(3), 30);
  // Writing an existing key replaces its value in place, so the size stays at 3 and nothing is
  // evicted.
  memo.put(2, 21);
  EXPECT_EQ(memo.get(2), 21);
  EXPECT_EQ(memo.size(), 3u);
}

}  // namespace
}  // namespace bw
