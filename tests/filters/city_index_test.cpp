/*
 * Checks the city coordinate index from place data to lookup: name normalisation, building an
 * image, finding names, loading from disk and reading the GeoNames message format. An image is a
 * plain byte string that goes either straight to from_image or through a file to load. Lookup runs
 * in steps, from a normalised name to its country entries and from an entry to its records.
 * Unusable index data loads as an empty index, while malformed place data throws.
 */
#include "filters/city_index.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using test::fixture_places;

struct Found {
  std::string country;
  std::string key;
  std::int64_t population;
};

// Flattens everything stored under one name, in index order. An unknown name gives an empty
// vector, so check the size before reading an element.
std::vector<Found> records_of(const CityCoordinateIndex& index, std::string_view name) {
  std::vector<Found> found;
  auto n = index.find(name);
  if (!n) return found;
  for (auto e = index.entries_begin(*n); e < index.entries_end(*n); ++e) {
    for (auto r = index.records_begin(e); r < index.records_end(e); ++r) {
      found.push_back(
          {std::string(index.entry_country(e)), std::string(index.record_key(r)), index.record(r).population});
    }
  }
  return found;
}

// ASCII letters and digits survive, and a run of other characters becomes one space, trimmed at
// the ends. An accented letter therefore splits its word, while ß folds to ss.
TEST(GeoText, NormalisesAsTheIndexKeys) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Zürich", "z rich"},
      {"  New   York, NY ", "new york ny"},
      {"U.K.", "u k"},
      {"SÃO PAULO", "s o paulo"},
      {"Straße", "strasse"},
      {"---", ""},
      {"St. John's", "st john s"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_geo_text(c.text), c.expected) << c.text;
}

TEST(CityIndexBuild, KeysNamesCountriesAndSubdivisions) {
  auto index = test::fixture_index();
  ASSERT_FALSE(index->empty());
  auto london = records_of(*index, "london");
  ASSERT_EQ(london.size(), 2u);
  EXPECT_EQ(london[0].country, "gb");  // written in order of first appearance
  EXPECT_EQ(london[0].key, "ENG");
  EXPECT_EQ(london[1].country, "ca");
  EXPECT_EQ(london[1].key, "08");

  auto springfield = records_of(*index, "springfield");
  ASSERT_EQ(springfield.size(), 2u);
  EXPECT_EQ(springfield[0].key, "IL");
  EXPECT_EQ(springfield[1].key, "MO");
  EXPECT_FALSE(index->find("London").has_value());  // keys are normalised
}

// Both spellings must lead to the same place: "z rich" is the normalised accented name, "zurich"
// the form typed without accents.
TEST(CityIndexBuild, AccentedNamesAreAlsoKeyedByTheirAsciiForm) {
  auto index = test::fixture_index();
  for (const char* name : {"z rich", "zurich"}) {
    auto found = records_of(*index, name);
    ASSERT_EQ(found.size(), 1u) << name;
    EXPECT_EQ(found[0].country, "ch");
    EXPECT_EQ(found[0].population, 340000);
  }
  EXPECT_EQ(records_of(*index, "montreal").size(), 1u);
  EXPECT_EQ(records_of(*index, "montr al").size(), 1u);
}

// The four Springfields share one key, since il and IL count as the same. 114,000 beats 500, the
// later 114,000 does not replace the first, and 900,000 is ignored for its PPLH code, which leaves
// the place at 2.0, 2.0.
TEST(CityIndexBuild, KeepsTheMostPopulousPlaceOfASubdivisionAndSkipsHistoricalOnes) {
  std::vector<GeoPlace> places = {
      {"Springfield", "US", "il", "PPL", 1.0, 1.0, 500},     {"Springfield", "US", "IL", "PPLA", 2.0, 2.0, 114000},
      {"Springfield", "US", "IL", "PPL", 3.0, 3.0, 114000},   // tie: the first one stays
      {"Springfield", "US", "IL", "PPLH", 4.0, 4.0, 900000},  // historical
      {"Ruins", "IT", "01", "PPLQ", 5.0, 5.0, 1000},
  };
  auto index = CityCoordinateIndex::from_image(build_city_coordinate_index(places));
  auto found = records_of(*index, "springfield");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key, "IL");  // state keys in capitals
  auto record = index->record(index->records_begin(index->entries_begin(*index->find("springfield"))));
  EXPECT_EQ(record, (CityRecord{2.0, 2.0, 114000}));
  EXPECT_FALSE(index->find("ruins").has_value());
}

// Both lookups must return the same names in the same order. Matching is by whole words, so york
// finds "new york city" but ork finds nothing, and neither does an empty query.
TEST(CityIndexWords, WordIndexFindsTheSameNamesAsAFullScan) {
  auto index = test::fixture_index();
  struct Case {
    const char* city;
    std::vector<std::string> names;
  } cases[] = {
      {"york", {"new york city", "york"}},
      {"new york", {"new york city"}},
      {"york city", {"new york city"}},
      {"ork", {}},
      {"island", {"null island"}},
      {"london", {"london"}},
      {"atlantis", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> by_words, by_scan;
    for (auto n : index->names_containing(c.city)) by_words.emplace_back(index->name(n));
    for (auto n : index->names_containing_by_full_scan(c.city)) by_scan.emplace_back(index->name(n));
    EXPECT_EQ(by_words, c.names) << c.city;
    EXPECT_EQ(by_scan, c.names) << c.city;
  }
}

TEST(CityIndexFile, RoundTripsThroughAFile) {
  test::TempDir dir;
  std::string image = build_city_coordinate_index(fixture_places());
  write_city_coordinate_index(dir / "index.bin", image);
  auto index = CityCoordinateIndex::load(dir / "index.bin");
  ASSERT_FALSE(index->empty());
  EXPECT_EQ(index->name_count(), test::fixture_index()->name_count());
  auto paris = index->find("paris");
  ASSERT_TRUE(paris);
  EXPECT_EQ(index->record(index->records_begin(index->entries_begin(*paris))), (CityRecord{48.85341, 2.3488, 2100000}));
}

TEST(CityIndexFile, UnusableFilesGiveAnEmptyIndex) {
  test::TempDir dir;
  std::string image = build_city_coordinate_index(fixture_places());
  std::string other_version = image;
  other_version[8] = 3;
  std::string flipped = image;
  // Flips one bit in the middle and keeps the length, so a size check alone would not notice it.
  flipped[image.size() / 2] ^= 0x20;
  std::string offset_out_of_range = image;
  // The first name's string offset, pushed past the strings section.
  offset_out_of_range[56] = '\xff';
  offset_out_of_range[57] = '\xff';
  offset_out_of_range[58] = '\xff';
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", image.substr(0, image.size() - 7)},
      {"header only", image.substr(0, 56)},
      {"other version", other_version},
      {"damaged byte", flipped},
      {"offset out of range", offset_out_of_range},
      {"not an index", "{\"version\": 2, \"city_coordinate_index\": {}}"},
  };
  // The file and in-memory routes must agree, and neither throws: the caller still gets an object,
  // which reports itself empty.
  for (const auto& c : cases) {
    test::write_file(dir / "index.bin", c.bytes);
    EXPECT_TRUE(CityCoordinateIndex::load(dir / "index.bin")->empty()) << c.label;
    EXPECT_TRUE(CityCoordinateIndex::from_image(c.bytes)->empty()) << c.label;
  }
  EXPECT_TRUE(CityCoordinateIndex::load(dir / "missing.bin")->empty());
  EXPECT_TRUE(CityCoordinateIndex::load(dir.path())->empty());  // a folder
}

// Encodes places the way the GeoNames package does.
std::string varint(std::uint64_t value) {
  // Each byte carries seven bits, lowest group first, and its high bit says that another byte
  // follows: 300 becomes 0xAC 0x02. Testing after the body makes 0 yield one byte.
  std::string out;
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}
// Keeps small negative numbers short by interleaving the signs: 0, -1, 1, -2 become 0, 1, 2, 3.
// For a negative value the right shift gives all ones, which inverts the doubled number.
std::string zigzag(std::int64_t value) {
  return varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}
// Wire type 2 is a length and then that many bytes, so field 2 gets the key 0x12. The length
// counts bytes: Zürich has 7.
std::string text_field(int field, const std::string& value) {
  return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(value.size()) + value;
}
std::string varint_field(int field, const std::string& encoded) {
  return varint(static_cast<std::uint64_t>(field) << 3) + encoded;
}

TEST(GeoNamesFile, ParsesLengthPrefixedMessagesWithDeltaCoordinates) {
  // Coordinates are in units of 0.00001 degree, longitude in field 10 and latitude in field 11, so
  // 854500 reads as 8.545.
  std::string first = varint_field(1, zigzag(2657896)) + text_field(2, "Zürich") + text_field(3, "CH") +
                      text_field(7, "PPLA") + text_field(8, "ZH") + varint_field(9, varint(341730)) +
                      varint_field(10, zigzag(854500)) + varint_field(11, zigzag(4736667));
  // Later places store the difference from the previous one, here -109760 and -41858, so the
  // parser must keep running sums. The omitted population must read as 0.
  std::string second = text_field(2, "Bern") + text_field(3, "CH") + text_field(8, "BE") +
                       varint_field(10, zigzag(744740 - 854500)) + varint_field(11, zigzag(4694809 - 4736667));
  std::string bytes = varint(first.size()) + first + varint(second.size()) + second;
  auto places = parse_geonames_places(bytes);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].name, "Zürich");
  EXPECT_EQ(places[0].country_code, "CH");
  EXPECT_EQ(places[0].admin1_code, "ZH");
  EXPECT_EQ(places[0].feature_code, "PPLA");
  EXPECT_EQ(places[0].population, 341730);
  EXPECT_DOUBLE_EQ(places[0].latitude, 47.36667);
  EXPECT_DOUBLE_EQ(places[0].longitude, 8.545);
  EXPECT_EQ(places[1].population, 0);
  EXPECT_DOUBLE_EQ(places[1].latitude, 46.94809);
  EXPECT_DOUBLE_EQ(places[1].longitude, 7.4474);

  EXPECT_THROW(parse_geonames_places(bytes.substr(0, bytes.size() - 3)), std::runtime_error);
  // The prefix announces 5 bytes but only 2 follow.
  EXPECT_THROW(parse_geonames_places("\x05\x12\x09"), std::runtime_error);
}

}  // namespace
}  // namespace bw
