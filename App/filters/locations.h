// Resolves a posting's free-text location into alternatives (city, country,
// United States state, coordinates) and answers the two questions the hard
// filters ask: may a remote job be done from an allowed country, and does a
// hybrid or on-site job lie within 80 km of the candidate's home city.
// Geography that cannot be resolved never passes.
//
// The country and subdivision indexes come from the shipped ISO 3166 files,
// the city index from config/geonames_index.bin; both are read once per
// process, on first use. Memoised results depend only on the location text
// and the indexes, never on the profile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filters/city_index.h"

namespace bw {

inline constexpr double LOCAL_LOCATION_RADIUS_KM = 80.0;
inline constexpr double _EARTH_RADIUS_KM = 6371.0088;
inline constexpr std::size_t LOCATION_MEMO_SIZE = 4096;

struct ResolvedLocation {
  std::optional<std::string> city;          // normalised
  std::optional<std::string> country_code;  // lower case
  std::optional<std::string> state_code;    // United States only, upper case
  std::optional<CityRecord> coordinates;

  bool operator==(const ResolvedLocation&) const = default;
};

// Remote compatibility: some alternative's country is an allowed one.
bool location_matches_candidate(std::string_view location);
// Local compatibility: some alternative lies within LOCAL_LOCATION_RADIUS_KM
// of the candidate's home city.
bool local_location_matches_candidate(std::string_view location);

// The country code of a normalised country name or code ("united kingdom",
// "uk", "deu"), if any.
std::optional<std::string> country_code_for_alias(std::string_view normalized_alias);

// The candidate the two questions read, from the hard-filter configuration
// (filters.h), which takes it from the profile.
struct LocationCandidate {
  std::string city;     // candidate_location.city as the profile holds it
  std::string country;  // candidate_location.country as the profile holds it
  std::set<std::string> allowed_country_codes;
};
std::shared_ptr<const LocationCandidate> current_location_candidate();

// ---- Building blocks, exposed for tests and benchmarks --------------------

struct GeographicIndexes {
  std::unordered_map<std::string, std::string> country_code_by_alias;   // _COUNTRY_CODE_BY_ALIAS
  std::unordered_map<std::string, std::string> us_state_code_by_alias;  // _US_STATE_CODE_BY_ALIAS
  std::unordered_map<std::string, std::set<std::string>> subdivision_country_candidates_by_alias;
  std::unordered_map<std::string, std::string> subdivision_country_by_alias;
  std::unordered_map<std::string, std::string> country_name_by_code;  // lower-case alpha-2 -> short English name
};

// Throws std::runtime_error when a file cannot be read or is not the
// iso-codes JSON.
GeographicIndexes _build_geographic_indexes(const std::filesystem::path& iso_3166_1_file,
                                            const std::filesystem::path& iso_3166_2_file);
// Built once from the shipped files (empty, with the failure logged, when they
// are unusable).
const GeographicIndexes& _geographic_indexes();

std::string _normalize_geo_value(std::string_view text);
// The ISO 3166-1 short English name of an alpha-2 code in any case, or nothing.
std::optional<std::string> _country_name(std::string_view code);
std::string _normalize_city(std::string_view text);

std::vector<std::string> _split_location_parts(std::string_view location);
std::optional<std::string> _get_location_country_context(const std::vector<std::string>& parts);

struct ParsedLocationPart {
  std::optional<std::string> city;
  std::optional<std::string> country_code;
  std::optional<std::string> state_code;

  bool operator==(const ParsedLocationPart&) const = default;
};
ParsedLocationPart _parse_location_part(std::string_view part, const std::optional<std::string>& context);

// (country code, record) or (none, none). Memoised.
using CityLocation = std::pair<std::optional<std::string>, std::optional<CityRecord>>;
CityLocation _get_city_location(const std::string& city, const std::optional<std::string>& country_code,
                                const std::optional<std::string>& state_code);

// Memoised.
std::vector<ResolvedLocation> _resolve_location(std::string_view location);

double _haversine_distance_km(double latitude1, double longitude1, double latitude2, double longitude2);

// The city index in use: the shipped file, read at the first lookup.
std::shared_ptr<const CityCoordinateIndex> city_coordinate_index();
// Replaces the city index (tests, benchmarks) and empties both memos.
void use_city_coordinate_index(std::shared_ptr<const CityCoordinateIndex> index);
void clear_location_memos();
// Benchmarks only: answer substring lookups by scanning every name.
void use_full_scan_for_city_lookups(bool enabled);

}  // namespace bw
