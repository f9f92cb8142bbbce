// The country catalog from the shipped ISO 3166-1 data: canonical short names
// and the aliases (names, codes) that resolve to them, matched case-folded.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_text.h"

namespace bw::web {

struct CountryCatalog {
  // Short English names, sorted by their case-folded form.
  std::vector<std::string> COUNTRY_NAMES;
  // Case-folded, trimmed alias -> canonical name.
  std::map<std::string, std::string> COUNTRY_ALIASES;

  // From the iso-codes document ({"3166-1": [...]}).
  static CountryCatalog from_iso_json(const json& document);
  static CountryCatalog load(const std::filesystem::path& iso_3166_1_file);
};

// The process's catalog, built on first use from APP_CONFIG_DIR/iso_3166-1.json
// (start-up builds it first, so later calls only read it).
const CountryCatalog& country_catalog();

// The canonical name of a country name or code, or nothing.
std::optional<std::string> normalize_country(const CountryCatalog& catalog, std::string_view value);
std::optional<std::string> normalize_country(std::string_view value);

// Each value normalised; unresolved ones and repeats of a canonical name
// dropped, first-seen order kept.
std::vector<std::string> normalize_country_list(const CountryCatalog& catalog, const std::vector<std::string>& values);
std::vector<std::string> normalize_country_list(const std::vector<std::string>& values);

}  // namespace bw::web
