// Free text to canonical company types and industries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "companies/taxonomy.h"

namespace bw {
namespace {

// Pins down how free text is reduced to a plain comparable form and then matched against the
// company type and industry lists. A match ends in one of three states: exact for a canonical
// name, alias for a listed synonym, and ambiguous with an empty value for the rest. The table
// tests hold the lists themselves to a set shape, such as aliases already in normalised form that
// point at existing canonical values. The last test runs the matching on small tables of its own.
TEST(TaxonomyText, Normalisation) {
  // An ampersand becomes the word "and" with blanks around it, other separators become blanks, and
  // runs of blanks shrink to one with the ends trimmed. So "501(c)(3)" loses its brackets and ends
  // as "501 c 3".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Aerospace & Defense", "aerospace and defense"},
      {"Fin-Tech", "fin tech"},
      {"501(c)(3)", "501 c 3"},
      {"  PUBLIC  ", "public"},
      {"a&b", "a and b"},
      {"&&", "and and"},
      {"Café Société", "caf soci t"},  // accented letters become blanks
      {"STRASSE", "strasse"},
      {"Straße", "strasse"},  // full case folding, not lower-casing
      {"\u212a", "k"},        // Kelvin sign folds to k
      {"", ""},
      {" \t\n", ""},
      {"---", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_taxonomy_text(input), expected) << input;
  // An absent value gives the same empty text as a blank one.
  EXPECT_EQ(normalize_taxonomy_text(std::nullopt), "");
}

// value is empty in the ambiguous rows: a lookup without a match hands back no nearest guess.
struct LookupCase {
  const char* input;
  const char* status;
  const char* value;
};

TEST(TaxonomyLookup, CompanyTypes) {
  const std::vector<LookupCase> cases{
      {"PUBLIC", "exact", "Public"},   {"government", "exact", "Government"},
      {"Inc.", "alias", "Private"},    {"Publicly-Traded", "alias", "Public"},
      {"501c3", "alias", "Nonprofit"}, {"Federal Agency", "alias", "Government"},
      {"privat", "ambiguous", ""},     {"gov", "ambiguous", ""},
      {"", "ambiguous", ""},           {"   ", "ambiguous", ""},
      {"501(c)(3)", "ambiguous", ""},  // "501 c 3" is not the alias "501c3"
  };
  for (const auto& c : cases) {
    const TaxonomyMatch m = normalize_company_type(c.input);
    EXPECT_EQ(m.status, c.status) << c.input;
    EXPECT_EQ(m.value, c.value) << c.input;
  }
}

TEST(TaxonomyLookup, Industries) {
  // "Fin-Tech" normalises to "fin tech" while "fintech" stays one word, so both spellings have to
  // be found. "Softwre" is one letter short and finds nothing, as near misses are not matched.
  const std::vector<LookupCase> cases{
      {"software and technology", "exact", "Software & Technology"},
      {"Aerospace & Defense", "exact", "Aerospace & Defense"},
      {"OTHER", "exact", "Other"},
      {"Fin-Tech", "alias", "Financial Services"},
      {"fintech", "alias", "Financial Services"},
      {"E-Commerce", "alias", "Consumer & Retail"},
      {"Non-Profit", "alias", "Nonprofit & Social Impact"},
      {"Government Agency", "alias", "Government"},
      {"SaaS", "alias", "Software & Technology"},
      {"Food & Beverage", "alias", "Restaurants & Hospitality"},
      {"Softwre", "ambiguous", ""},
      {"Fintek", "ambiguous", ""},
      {"", "ambiguous", ""},
  };
  for (const auto& c : cases) {
    const TaxonomyMatch m = normalize_industry(c.input);
    EXPECT_EQ(m.status, c.status) << c.input;
    EXPECT_EQ(m.value, c.value) << c.input;
  }
}

TEST(TaxonomyTables, AliasesAreNormalisedAndPointAtCanonicalValues) {
  std::set<std::string_view> types(COMPANY_TYPES.begin(), COMPANY_TYPES.end());
  std::set<std::string_view> industries(INDUSTRY_CATEGORIES.begin(), INDUSTRY_CATEGORIES.end());
  EXPECT_EQ(types.size(), 4u);
  EXPECT_EQ(industries.size(), 21u);
  EXPECT_EQ(INDUSTRY_CATEGORIES.back(), "Other");
  for (const auto& a : TYPE_ALIASES) {
    EXPECT_EQ(normalize_taxonomy_text(a.alias), a.alias);
    EXPECT_TRUE(types.contains(a.value)) << a.alias;
    // One lookup gives one value, so an alias listed under two different values fails here for at
    // least one of its entries.
    EXPECT_EQ(normalize_company_type(a.alias).value, a.value) << a.alias;
  }
  for (const auto& a : INDUSTRY_ALIASES) {
    EXPECT_EQ(normalize_taxonomy_text(a.alias), a.alias);
    EXPECT_TRUE(industries.contains(a.value)) << a.alias;
    // "Other" is the one category without aliases; text reaches it by its own name.
    EXPECT_NE(a.value, "Other");
    EXPECT_EQ(normalize_industry(a.alias).value, a.value) << a.alias;
  }
  EXPECT_EQ(TYPE_ALIASES.front().alias, "public company");
  EXPECT_EQ(TYPE_ALIASES.back().alias, "municipal government");
  EXPECT_EQ(INDUSTRY_ALIASES.front().alias, "aerospace");
  EXPECT_EQ(INDUSTRY_ALIASES.back().alias, "travel services");
}

TEST(TaxonomyTables, AliasCountsPerValueInTableOrder) {
  // Runs of one canonical value, in the order the tables list them.
  auto runs = [](const auto& aliases) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& a : aliases) {
      // A new run starts when the value differs from that of the previous alias, with a count of 0
      // that the next line raises to 1. Aliases in the order Public, Private, Public would give
      // three runs, so an entry placed outside its block fails the comparison.
      if (out.empty() || out.back().first != a.value) out.emplace_back(std::string(a.value), 0);
      ++out.back().second;
    }
    return out;
  };
  const std::vector<std::pair<std::string, int>> types{
      {"Public", 7}, {"Private", 15}, {"Nonprofit", 9}, {"Government", 8}};
  EXPECT_EQ(runs(TYPE_ALIASES), types);
  const std::vector<std::pair<std::string, int>> industries{
      {"Aerospace & Defense", 5},
      {"Automotive", 8},
      {"Business Services", 3},
      {"Consumer & Retail", 17},
      {"Education", 6},
      {"Energy & Utilities", 10},
      {"Entertainment & Media", 12},
      {"Financial Services", 23},
      {"Government", 5},
      {"Healthcare & Life Sciences", 26},
      {"Industrial & Manufacturing", 7},
      {"Insurance", 5},
      {"Logistics & Transportation", 12},
      {"Nonprofit & Social Impact", 7},
      {"Professional Services", 25},
      {"Real Estate & Construction", 10},
      {"Restaurants & Hospitality", 10},
      {"Software & Technology", 53},
      {"Telecommunications", 7},
      {"Travel", 4},
  };
  EXPECT_EQ(runs(INDUSTRY_ALIASES), industries);
}

TEST(TaxonomyLookup, CustomTablesAreBuiltOnTheFly) {
  const std::array<TaxonomyAlias, 2> aliases{{{"big", "Large"}, {"big", "Huge"}}};
  const std::array<std::string_view, 2> values{"Large", "Small & Co"};
  // Canonical values are normalised for the comparison too: "Small & Co" becomes "small and co",
  // and the match counts as exact.
  EXPECT_EQ(normalize_value("small and co", aliases, values).status, "exact");
  const TaxonomyMatch m = normalize_value("BIG", aliases, values);
  EXPECT_EQ(m.status, "alias");
  EXPECT_EQ(m.value, "Huge");  // a repeated alias takes its last entry
}

}  // namespace
}  // namespace bw
