/*
 * Turns free location text into a list of places and compares them with the candidate's countries
 * and home city. The text is cut into parts, a country shared by the parts is worked out as
 * context, each part is parsed into city, state and country with the ISO tables, and the city is
 * then looked up in the coordinate index. Both public questions start from that list: one checks
 * country codes, the other measures great-circle distance. City lookups and whole resolutions are
 * memoised, so replacing the index or the lookup method has to empty both memos. The index pointer
 * and the scan flag share one mutex, while the ISO tables are built once and then only read.
 */
#include "filters/locations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "filters/lru_cache.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"

namespace bw {

namespace {

// Compares ASCII bytes only, so it never matches a byte inside a multi-byte UTF-8 character.
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Word characters as a Unicode-aware \w sees them: letters, digits and the
// underscore of any script, so "and" inside "Sãoand" is not a whole word
// while the dash in "Remote–US" still ends one.
bool is_word_char(UChar32 c) { return c == '_' || u_isalnum(c); }

// Whether the character that ends just before byte `at` is a word character.
bool word_char_before(std::string_view text, std::size_t at) {
  // The start of the text counts as a word boundary.
  if (at == 0) return false;
  auto u = static_cast<unsigned char>(text[at - 1]);
  if (u < 0x80) return u == '_' || std::isalnum(u);
  auto offset = static_cast<int32_t>(at);
  UChar32 c;
  // U8_PREV steps back over one whole character, so a multi-byte letter is judged as a letter and
  // not by its last byte. Malformed UTF-8 gives a negative value, which the return line treats as
  // a boundary.
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, c);
  return c >= 0 && is_word_char(c);
}

// Whether the character that starts at byte `at` is a word character.
bool word_char_at(std::string_view text, std::size_t at) {
  // The end of the text is a boundary too, which lets callers pass the position just after a word
  // without checking it.
  if (at >= text.size()) return false;
  auto u = static_cast<unsigned char>(text[at]);
  if (u < 0x80) return u == '_' || std::isalnum(u);
  auto offset = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
  return c >= 0 && is_word_char(c);
}

// Folds A to Z only. UTF-8 lead and continuation bytes pass through unchanged, and the result does
// not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded, so the word must be given in lower case. A word that would run past the
// end is a mismatch, not an out-of-range read.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Runs of white space (and no-break spaces) become one blank; ends trimmed.
std::string collapse_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool blank = is_blank_byte(c);
    // C2 A0 is the UTF-8 form of the no-break space. The second byte is skipped here so that it
    // does not reach the output alone.
    if (!blank && static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      blank = true;
      ++i;
    }
    if (blank) {
      pending = true;
      continue;
    }
    // The blank is written when the next visible byte arrives, and only if something precedes it.
    // That is how leading and trailing runs disappear without a separate trim.
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

// The result is a view into the argument and is valid only as long as the caller's text. No-break
// spaces are not trimmed here; collapse_blanks handles those.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank_byte(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank_byte(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view EN_DASH = "\xE2\x80\x93";
constexpr std::string_view EM_DASH = "\xE2\x80\x94";

// Needs at to be inside the text. The width in bytes is 1 for a hyphen or slash and 3 for the two
// long dashes, and it is set only when the answer is true.
bool is_dash_or_slash_at(std::string_view text, std::size_t at, std::size_t& width) {
  if (text[at] == '-' || text[at] == '/') {
    width = 1;
    return true;
  }
  if (text.substr(at, 3) == EN_DASH || text.substr(at, 3) == EM_DASH) {
    width = 3;
    return true;
  }
  return false;
}

// Strips blanks and ,;|-/–—() from both ends.
std::string_view strip_punctuation(std::string_view text) {
  // Covers the one-byte characters; the long dashes take three bytes and are compared as whole
  // strings in the loops, so no character is cut in half.
  auto simple = [](char c) {
    return is_blank_byte(c) || std::string_view(",;|-/()").find(c) != std::string_view::npos;
  };
  while (!text.empty()) {
    if (simple(text.front())) {
      text.remove_prefix(1);
    } else if (text.starts_with(EN_DASH) || text.starts_with(EM_DASH)) {
      text.remove_prefix(3);
    } else {
      break;
    }
  }
  while (!text.empty()) {
    if (simple(text.back())) {
      text.remove_suffix(1);
    } else if (text.ends_with(EN_DASH) || text.ends_with(EM_DASH)) {
      text.remove_suffix(3);
    } else {
      break;
    }
  }
  return text;
}

// Kept in lower case because starts_with_ci folds only the text it searches.
constexpr std::string_view WORKPLACE_WORDS[] = {"remote", "hybrid", "onsite", "on-site"};

// Removes the whole words remote, hybrid, onsite and on-site, any case.
std::string remove_workplace_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Boundaries are tested against the original text, not the output built so far. "Remote, US"
    // becomes ", US", while "Remotely" is kept because a letter follows the word.
    if (!word_char_before(text, i)) {
      bool removed = false;
      for (std::string_view word : WORKPLACE_WORDS) {
        std::size_t end = i + word.size();
        if (starts_with_ci(text, i, word) && !word_char_at(text, end)) {
          i = end;
          removed = true;
          break;
        }
      }
      if (removed) continue;
    }
    out += text[i++];
  }
  return out;
}

// Removes a trailing " - Remote" style qualifier (hyphen, dashes or slash).
std::string_view remove_trailing_qualifier(std::string_view part) {
  std::string_view text = part;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  for (std::string_view word : WORKPLACE_WORDS) {
    // Matches the word at the very end. "Berlin - Remote" leaves "Berlin -" as the text before it,
    // and the dash then has to be found there; "Berlin Remote" has none and is returned unchanged.
    if (text.size() < word.size() || !starts_with_ci(text, text.size() - word.size(), word)) continue;
    std::string_view before = text.substr(0, text.size() - word.size());
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    // Tries the last byte as a hyphen or slash, then the last three bytes as a long dash. The
    // measured width must agree, otherwise a hyphen standing three bytes from the end would be
    // taken for a dash and the two bytes after it lost.
    for (std::size_t width : {std::size_t{1}, std::size_t{3}}) {
      if (before.size() < width) continue;
      std::size_t measured = 0;
      if (is_dash_or_slash_at(before, before.size() - width, measured) && measured == width) {
        return trim_blanks(before.substr(0, before.size() - width));
      }
    }
  }
  return part;
}

// Pieces that normalise to nothing are dropped, so "Paris,,France" gives two pieces and an index
// here is not a count of commas.
std::vector<std::string> normalized_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  for (const std::string& piece : split(text, ',')) {
    std::string normalized = normalize_geo_text(piece);
    if (!normalized.empty()) pieces.push_back(std::move(normalized));
  }
  return pieces;
}

// Returns a pointer into the map, or null when the key is absent. The pointer lives as long as the
// map entry, which suits the process-wide tables.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// Throws when the file cannot be opened or is not valid JSON; _geographic_indexes() catches both.
nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  return nlohmann::json::parse(in);
}

// A missing key and a value that is not a string both read as empty text, so callers need only one
// check for absent data.
std::string json_text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// ---- The city index and the memos --------------------------------------------

struct CityIndexState {
  // Guards both fields below. Lookups copy the shared pointer under the lock and then work without
  // it, so an index replaced meanwhile stays alive until they finish.
  std::mutex mutex;
  std::shared_ptr<const CityCoordinateIndex> index;
  bool full_scan = false;
};
CityIndexState& city_index_state() {
  static CityIndexState state;
  return state;
}

// Holds answers from _get_city_location, including the lookups that found nothing.
LruCache<std::string, CityLocation>& city_memo() {
  static LruCache<std::string, CityLocation> memo(LOCATION_MEMO_SIZE);
  return memo;
}
LruCache<std::string, std::vector<ResolvedLocation>>& resolve_memo() {
  static LruCache<std::string, std::vector<ResolvedLocation>> memo(LOCATION_MEMO_SIZE);
  return memo;
}

// Within one country entry: exactly the state's record when a state is given,
// else the most populous (the first one winning ties).
std::optional<CityRecord> choose_within(const CityCoordinateIndex& index, std::uint32_t entry,
                                        const std::optional<std::string>& state_code) {
  // Stays empty when a state is given and no record carries its key; there is no fallback to
  // another state's city of the same name. Without a state, the strict comparison keeps the
  // earlier record on equal populations.
  std::optional<CityRecord> best;
  for (std::uint32_t r = index.records_begin(entry); r < index.records_end(entry); ++r) {
    if (state_code) {
      if (index.record_key(r) == *state_code) return index.record(r);
      continue;
    }
    CityRecord record = index.record(r);
    if (!best || record.population > best->population) best = record;
  }
  return best;
}

CityLocation lookup_city(const CityCoordinateIndex& index, bool full_scan, const std::string& city,
                         const std::optional<std::string>& country_code, const std::optional<std::string>& state_code) {
  std::optional<std::uint32_t> exact = index.find(city);
  // Wrapped in a function so that the substring search runs only when the exact name did not
  // settle the answer.
  auto matching_names = [&] {
    return full_scan ? index.names_containing_by_full_scan(city) : index.names_containing(city);
  };
  if (country_code) {
    // Within a known country an exact name wins even over a more populous city whose name merely
    // contains the text. If the exact name has no usable record in this country, the search goes
    // on to the containing names.
    if (exact) {
      if (auto entry = index.find_entry(*exact, *country_code)) {
        if (auto record = choose_within(index, *entry, state_code)) return {country_code, record};
      }
    }
    std::optional<CityRecord> best;
    for (std::uint32_t name : matching_names()) {
      auto entry = index.find_entry(name, *country_code);
      if (!entry) continue;
      auto record = choose_within(index, *entry, state_code);
      if (record && (!best || record->population > best->population)) best = record;
    }
    if (best) return {country_code, best};
    return {};
  }
  // With no country known, the most populous record anywhere decides, and its country becomes part
  // of the answer.
  std::optional<std::string> best_country;
  std::optional<CityRecord> best;
  auto consider = [&](std::uint32_t name) {
    for (std::uint32_t e = index.entries_begin(name); e < index.entries_end(name); ++e) {
      auto record = choose_within(index, e, state_code);
      if (record && (!best || record->population > best->population)) {
        best = record;
        best_country = std::string(index.entry_country(e));
      }
    }
  };
  // Unlike the branch with a country, an existing exact name rules out the containing names
  // altogether, even when the state matches none of its records.
  if (exact) {
    consider(*exact);
  } else {
    for (std::uint32_t name : matching_names()) consider(name);
  }
  if (best) return {best_country, best};
  return {};
}

// The index holds exactly this name in this country.
bool names_city_in_country(const std::string& name, const std::string& country_code) {
  // Needs the exact name. A substring match would make a country name count as a city because some
  // longer city name contains it.
  auto index = city_coordinate_index();
  auto found = index->find(name);
  return found && index->find_entry(*found, country_code);
}

}  // namespace

// ---- Normalisation and the country indexes ------------------------------------

std::string _normalize_geo_value(std::string_view text) { return normalize_geo_text(text); }
std::string _normalize_city(std::string_view text) { return normalize_geo_text(text); }

GeographicIndexes _build_geographic_indexes(const std::filesystem::path& iso_3166_1_file,
                                            const std::filesystem::path& iso_3166_2_file) {
  GeographicIndexes indexes;
  nlohmann::json countries = read_json_file(iso_3166_1_file);
  nlohmann::json subdivisions = read_json_file(iso_3166_2_file);
  if (!countries.is_object() || !countries.contains("3166-1") || !countries["3166-1"].is_array()) {
    throw std::runtime_error(iso_3166_1_file.string() + " is not an ISO 3166-1 list");
  }
  if (!subdivisions.is_object() || !subdivisions.contains("3166-2") || !subdivisions["3166-2"].is_array()) {
    throw std::runtime_error(iso_3166_2_file.string() + " is not an ISO 3166-2 list");
  }
  // Each country is reachable by its names and both codes, all leading to the lower-case alpha-2
  // code: "germany", "de" and "deu" give "de". Entries without that code are skipped, and a later
  // entry replaces an earlier one with the same alias.
  for (const auto& country : countries["3166-1"]) {
    if (!country.is_object()) continue;
    std::string code = to_lower_ascii(trim(json_text(country, "alpha_2")));
    if (code.empty()) continue;
    const std::string name = trim(json_text(country, "name"));
    if (!name.empty()) indexes.country_name_by_code[code] = name;
    for (const char* key : {"name", "official_name", "common_name", "alpha_2", "alpha_3"}) {
      std::string alias = normalize_geo_text(json_text(country, key));
      if (!alias.empty()) indexes.country_code_by_alias[alias] = code;
    }
  }
  // ISO lists these countries as GB and AE, so the everyday short forms are added by hand. Coming
  // after the loop, they override an equal alias from the file.
  indexes.country_code_by_alias["uk"] = "gb";
  indexes.country_code_by_alias["u k"] = "gb";
  indexes.country_code_by_alias["uae"] = "ae";
  indexes.country_code_by_alias["u a e"] = "ae";

  for (const auto& subdivision : subdivisions["3166-2"]) {
    if (!subdivision.is_object()) continue;
    std::string code = trim(json_text(subdivision, "code"));
    std::size_t dash = code.find('-');
    // A code needs text on both sides of its first hyphen, as in "US-GA", which splits into
    // country "us" and suffix "GA".
    if (dash == std::string::npos || dash == 0 || dash + 1 >= code.size()) continue;
    std::string name = json_text(subdivision, "name");
    if (is_blank(name)) continue;
    std::string country = to_lower_ascii(code.substr(0, dash));
    std::string suffix = code.substr(dash + 1);
    // The name, the suffix and the full code are all aliases. Suffixes are reused between
    // countries, so each alias collects a set of countries, and the state table is filled for the
    // United States alone.
    std::string aliases[] = {normalize_geo_text(name), normalize_geo_text(suffix), normalize_geo_text(code)};
    for (const std::string& alias : aliases) {
      if (alias.empty()) continue;
      indexes.subdivision_country_candidates_by_alias[alias].insert(country);
      if (country == "us") indexes.us_state_code_by_alias[alias] = suffix;
    }
  }
  // Only an alias belonging to a single country may name that country by itself. One shared by
  // several, such as a suffix two countries use, stays a mere candidate that needs a city to
  // decide it.
  for (const auto& [alias, candidates] : indexes.subdivision_country_candidates_by_alias) {
    if (candidates.size() == 1) indexes.subdivision_country_by_alias[alias] = *candidates.begin();
  }
  return indexes;
}

const GeographicIndexes& _geographic_indexes() {
  // A static initialiser that throws would run again at the next call. Catching the failure
  // settles the result instead: the tables stay empty for the rest of the process, and no alias
  // resolves to a country.
  static const GeographicIndexes indexes = [] {
    try {
      return _build_geographic_indexes(paths().APP_CONFIG_DIR / "iso_3166-1.json",
                                       paths().APP_CONFIG_DIR / "iso_3166-2.json");
    } catch (const std::exception& failure) {
      get_logger(LogChannel::APP).exception("Could not load the country and subdivision data", failure);
      return GeographicIndexes{};
    }
  }();
  return indexes;
}

// Expects text already passed through normalize_geo_text, since the keys are stored in that form;
// it does not normalise the argument itself.
std::optional<std::string> country_code_for_alias(std::string_view normalized_alias) {
  const auto& map = _geographic_indexes().country_code_by_alias;
  auto found = map.find(std::string(normalized_alias));
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> _country_name(std::string_view code) {
  const std::string key = to_lower_ascii(trim(code));
  // Only alpha-2 codes are keys of the name table, so "DEU" or a full name gives nothing.
  if (key.size() != 2) return std::nullopt;
  const auto& names = _geographic_indexes().country_name_by_code;
  auto found = names.find(key);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

// ---- Splitting, context and parsing ------------------------------------------

std::vector<std::string> _split_location_parts(std::string_view location) {
  // Collapsing first means every inner gap is one plain blank, which the " or" test below relies
  // on.
  std::string text = collapse_blanks(trim_blanks(location));
  std::vector<std::string> raw;
  std::size_t start = 0;
  std::size_t i = 0;
  // Stores the text since the last cut and moves both the part start and the scan position past
  // the separator, so the loop must continue without stepping i again.
  auto cut = [&](std::size_t separator_begin, std::size_t separator_end) {
    raw.emplace_back(text.substr(start, separator_begin - start));
    start = separator_end;
    i = separator_end;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == ';' || c == '&' || c == '|') {
      cut(i, i + 1);
      continue;
    }
    // The boundary test on both sides keeps "Portland" and "Orlando" in one piece, while "Berlin
    // and Munich" is cut.
    if (starts_with_ci(text, i, "and") && !word_char_before(text, i) && !word_char_at(text, i + 3)) {
      cut(i, i + 3);
      continue;
    }
    // " or" splits unless a comma comes just before the blank ("Portland, OR").
    if (c == ' ' && i > 0 && text[i - 1] != ',' && starts_with_ci(text, i + 1, "or") &&
        (i + 3 == text.size() || text[i + 3] == ' ')) {
      // The cut takes the leading blank and "or" together; the blank after it is trimmed with the
      // next part.
      cut(i, i + 3);
      continue;
    }
    ++i;
  }
  // The text after the last separator may be empty, and the loop below drops it with the other
  // blank parts.
  raw.emplace_back(text.substr(start));

  std::vector<std::string> parts;
  for (const std::string& piece : raw) {
    std::string_view part = trim_blanks(piece);
    if (part.empty()) continue;
    // Runs on each part, so "Berlin - Remote; Paris" gives "Berlin" and "Paris". A part that was
    // only a dash and a qualifier becomes empty and is dropped.
    part = remove_trailing_qualifier(part);
    if (part.empty()) continue;
    parts.emplace_back(part);
  }
  return parts;
}

std::optional<std::string> _get_location_country_context(const std::vector<std::string>& parts) {
  const GeographicIndexes& geo = _geographic_indexes();
  // A set, so that the same country named twice still counts as one.
  std::set<std::string> collected;
  for (const std::string& part : parts) {
    std::string cleaned = remove_workplace_words(part);
    std::string_view text = strip_punctuation(cleaned);
    if (text.empty()) continue;
    std::size_t comma = text.find(',');
    // What stands before the first comma is taken as the city and gives no context.
    std::vector<std::string> later =
        comma == std::string_view::npos ? std::vector<std::string>{} : normalized_pieces(text.substr(comma + 1));
    if (!later.empty()) {
      for (const std::string& piece : later) {
        // A two-letter piece that is also a state code is ambiguous: "CA" is California and
        // Canada. It is left out so that it cannot impose a country on the other parts.
        if (piece.size() == 2 && geo.us_state_code_by_alias.count(piece)) continue;
        if (const auto* country = find_in(geo.country_code_by_alias, piece)) {
          collected.insert(*country);
        } else if (const auto* single = find_in(geo.subdivision_country_by_alias, piece)) {
          collected.insert(*single);
        }
      }
    } else if (const auto* country = find_in(geo.country_code_by_alias, normalize_geo_text(text))) {
      collected.insert(*country);
    }
  }
  // Context exists only when the parts agree. "Paris, France; Lyon" gives "fr", which then helps
  // to place Lyon; "Paris, France; London, UK" gives two countries and therefore none.
  if (collected.size() == 1) return *collected.begin();
  return std::nullopt;
}

ParsedLocationPart _parse_location_part(std::string_view part, const std::optional<std::string>& context) {
  const GeographicIndexes& geo = _geographic_indexes();
  // Removing a workplace word can leave punctuation behind: "Remote - US" becomes "- US" and,
  // after stripping, "US". The view below points into this string, which must outlive it.
  std::string cleaned = collapse_blanks(remove_workplace_words(trim_blanks(part)));
  std::string_view text = strip_punctuation(cleaned);
  if (text.empty()) return {};
  std::vector<std::string> pieces = normalized_pieces(text);
  if (pieces.empty()) return {};
  if (pieces.size() == 1) {
    const std::string& only = pieces.front();
    // A country or subdivision named after its own city (Singapore, Paris,
    // Berlin, Zürich) is that city too, so that it can be local; the country
    // stays the same either way.
    auto in_country = [&](const std::string& country) -> ParsedLocationPart {
      if (names_city_in_country(only, country)) return {only, country, std::nullopt};
      return {std::nullopt, country, std::nullopt};
    };
    // The order decides ambiguous names. "Georgia" alone is read as the country; "Texas" is no
    // country and becomes a state of "us" without a city; a subdivision elsewhere counts only when
    // a single country has it.
    if (const auto* country = find_in(geo.country_code_by_alias, only)) return in_country(*country);
    if (const auto* state = find_in(geo.us_state_code_by_alias, only)) return {std::nullopt, "us", *state};
    if (const auto* single = find_in(geo.subdivision_country_by_alias, only)) return in_country(*single);
  }
  ParsedLocationPart parsed;
  std::string city = _normalize_city(pieces.front());
  if (city.empty()) return {};
  parsed.city = city;
  // The first piece is the city, so the search starts at the second. The first piece that is a
  // state alias decides, and the loop ends there.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto* state = find_in(geo.us_state_code_by_alias, pieces[i]);
    if (!state) continue;
    const auto* country = find_in(geo.country_code_by_alias, pieces[i]);
    // "Atlanta, Georgia" names the country Georgia as its own context; the
    // state wins when only it holds the city.
    bool country_reading = country && context && *country == *context;
    if (country_reading && _get_city_location(city, "us", *state).second &&
        !_get_city_location(city, *country, std::nullopt).second) {
      country_reading = false;
    }
    if (country_reading) {
      parsed.country_code = *country;
    } else {
      parsed.state_code = *state;
      parsed.country_code = "us";
    }
    break;
  }
  // Reached without a country only when no later piece was a state alias, so "Paris, France" gets
  // "fr" here.
  if (!parsed.country_code) {
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (const auto* country = find_in(geo.country_code_by_alias, pieces[i])) {
        parsed.country_code = *country;
        break;
      }
    }
  }
  if (!parsed.country_code && pieces.size() > 1) {
    std::set<std::string> candidates;  // ordered: countries are tried alphabetically
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (const auto* found = find_in(geo.subdivision_country_candidates_by_alias, pieces[i])) {
        candidates.insert(found->begin(), found->end());
      }
    }
    // The last country found is kept here but used only when the count is exactly one. If two
    // candidate countries have the city, or none has it, the country stays open and
    // _resolve_location falls back on the context.
    std::optional<std::string> only;
    int having = 0;
    for (const std::string& country : candidates) {
      if (_get_city_location(city, country, std::nullopt).second) {
        ++having;
        only = country;
      }
    }
    if (having == 1) parsed.country_code = only;
  }
  return parsed;
}

// ---- City lookup and resolution ------------------------------------------------

std::shared_ptr<const CityCoordinateIndex> city_coordinate_index() {
  CityIndexState& state = city_index_state();
  std::lock_guard lock(state.mutex);
  // Loaded while the lock is held, so threads arriving together wait for one load instead of each
  // reading the file.
  if (!state.index) state.index = CityCoordinateIndex::load(paths().CITY_COORDINATE_INDEX_FILE);
  return state.index;
}

void use_city_coordinate_index(std::shared_ptr<const CityCoordinateIndex> index) {
  {
    CityIndexState& state = city_index_state();
    std::lock_guard lock(state.mutex);
    // A null argument becomes an empty index. Storing null would make the next lookup load the
    // shipped file again.
    state.index = index ? std::move(index) : CityCoordinateIndex::empty_index();
  }
  // Remembered answers came from the previous index and would otherwise outlive it.
  clear_location_memos();
}

void clear_location_memos() {
  city_memo().clear();
  resolve_memo().clear();
}

void use_full_scan_for_city_lookups(bool enabled) {
  {
    CityIndexState& state = city_index_state();
    std::lock_guard lock(state.mutex);
    state.full_scan = enabled;
  }
  // Without this, a lookup already answered would come from the memo and not use the chosen
  // method.
  clear_location_memos();
}

CityLocation _get_city_location(const std::string& city, const std::optional<std::string>& country_code,
                                const std::optional<std::string>& state_code) {
  // The fields are joined by a separator byte, with "+" before a given value and "-" for a missing
  // one. Paris in "fr" with no state gives "paris", "+fr" and "-", so a missing code and an empty
  // one have different keys.
  std::string key = city;
  key += '\x1f';
  key += country_code ? "+" + *country_code : "-";
  key += '\x1f';
  key += state_code ? "+" + *state_code : "-";
  if (auto memoised = city_memo().get(key)) return *memoised;
  auto index = city_coordinate_index();
  bool full_scan;
  {
    // The flag is copied under the lock, and the search itself runs after the lock is released.
    CityIndexState& state = city_index_state();
    std::lock_guard lock(state.mutex);
    full_scan = state.full_scan;
  }
  CityLocation found = lookup_city(*index, full_scan, city, country_code, state_code);
  city_memo().put(key, found);
  return found;
}

std::vector<ResolvedLocation> _resolve_location(std::string_view location) {
  // The key is the text exactly as given, so two spellings that differ only in blanks are resolved
  // and stored separately.
  std::string key(location);
  if (auto memoised = resolve_memo().get(key)) return *memoised;
  std::vector<ResolvedLocation> alternatives;
  std::vector<std::string> parts = _split_location_parts(location);
  if (!parts.empty()) {
    // The context needs all the parts, so it is worked out before the first one is parsed.
    std::optional<std::string> context = _get_location_country_context(parts);
    for (const std::string& part : parts) {
      ParsedLocationPart parsed = _parse_location_part(part, context);
      ResolvedLocation resolved{parsed.city, parsed.country_code, parsed.state_code, std::nullopt};
      if (parsed.city) {
        auto [country, record] =
            _get_city_location(*parsed.city, parsed.country_code ? parsed.country_code : context, parsed.state_code);
        // The context counts only once it has led to a city. In "Paris, France; Lyon", Lyon
        // receives "fr" because it is found there; a name not found keeps no country and so cannot
        // pass the remote question.
        if (!parsed.country_code) resolved.country_code = record ? country : std::nullopt;
        resolved.coordinates = record;
      }
      // Every part yields an entry, even an unresolved one. A part with just a country has no
      // coordinates but can still satisfy the remote question.
      alternatives.push_back(std::move(resolved));
    }
  }
  resolve_memo().put(key, alternatives);
  return alternatives;
}

double _haversine_distance_km(double latitude1, double longitude1, double latitude2, double longitude2) {
  constexpr double radians = std::numbers::pi / 180.0;
  double phi1 = latitude1 * radians;
  double phi2 = latitude2 * radians;
  double delta_phi = (latitude2 - latitude1) * radians;
  double delta_lambda = (longitude2 - longitude1) * radians;
  double h = std::sin(delta_phi / 2) * std::sin(delta_phi / 2) +
             std::cos(phi1) * std::cos(phi2) * std::sin(delta_lambda / 2) * std::sin(delta_lambda / 2);
  // Rounding can push h slightly outside 0 to 1, where the square root or arc sine would give NaN
  // and every distance comparison would fail.
  h = std::clamp(h, 0.0, 1.0);
  // One degree of latitude comes to about 111.2 km, so a place 0.7 degrees due north, about 77.8
  // km away, is inside the 80 km radius.
  return 2.0 * _EARTH_RADIUS_KM * std::asin(std::sqrt(h));
}

// ---- The two questions ------------------------------------------------------------

bool location_matches_candidate(std::string_view location) {
  std::vector<ResolvedLocation> alternatives = _resolve_location(location);
  // Blank text or text made only of separators has no alternatives and does not match.
  if (alternatives.empty()) return false;
  auto candidate = current_location_candidate();
  if (!candidate || candidate->allowed_country_codes.empty()) return false;
  // One allowed country is enough: with "de" allowed, "New York, NY; Berlin, Germany" matches
  // through its second part. Alternatives without a country are passed over.
  return std::any_of(alternatives.begin(), alternatives.end(), [&](const ResolvedLocation& alternative) {
    return alternative.country_code && candidate->allowed_country_codes.count(*alternative.country_code);
  });
}

bool local_location_matches_candidate(std::string_view location) {
  auto candidate = current_location_candidate();
  if (!candidate) return false;
  std::string home_city = _normalize_city(candidate->city);
  // The profile holds the country as free text, so it goes through the same alias table as
  // postings; "UK" and "United Kingdom" both become "gb".
  std::optional<std::string> home_country = country_code_for_alias(_normalize_geo_value(candidate->country));
  if (home_city.empty() || !home_country) return false;
  // No state is passed, so among cities of this name in the home country the most populous gives
  // the point to measure from.
  auto [found_country, home] = _get_city_location(home_city, home_country, std::nullopt);
  if (!home) return false;
  std::vector<ResolvedLocation> alternatives = _resolve_location(location);
  for (const ResolvedLocation& alternative : alternatives) {
    // A bare country or state has no point to measure, so "Germany" alone is never local.
    if (!alternative.city) continue;
    const std::string& country = alternative.country_code ? *alternative.country_code : *home_country;
    // Places in another country are passed over before any distance is measured, so a city just
    // across a border does not match even within the radius.
    if (country != *home_country) continue;
    std::optional<CityRecord> coordinates = alternative.coordinates;
    // A city can lack a country here when the context pointed elsewhere and the lookup there found
    // nothing. It is tried once more in the home country, keeping its state if it has one.
    if (!coordinates || !alternative.country_code) {
      coordinates = _get_city_location(*alternative.city, home_country, alternative.state_code).second;
    }
    if (!coordinates) continue;
    double distance =
        _haversine_distance_km(home->latitude, home->longitude, coordinates->latitude, coordinates->longitude);
    // The limit itself counts as local, and the first alternative in range settles the answer.
    if (distance <= LOCAL_LOCATION_RADIUS_KM) return true;
  }
  return false;
}

}  // namespace bw
