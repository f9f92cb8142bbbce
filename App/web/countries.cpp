/*
 * Builds the country catalog from a JSON document and resolves names or codes against it. Data
 * goes from the file to parsed JSON to the name list and the alias map, which the lookups then
 * only read. Alias keys are written and looked up through the same key function, so a change to it
 * affects both sides at once.
 */
#include "web/countries.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "foundation/paths.h"
#include "foundation/text.h"

namespace bw::web {

namespace {

std::string alias_key(std::string_view value) { return casefold(trim_unicode(value)); }

}  // namespace

CountryCatalog CountryCatalog::from_iso_json(const json& document) {
  CountryCatalog catalog;
  // On a const document operator[] needs the key to exist, so contains has to be tested first.
  const json* countries = document.is_object() && document.contains("3166-1") ? &document["3166-1"] : nullptr;
  if (!countries || !countries->is_array()) throw std::runtime_error("The country data has no \"3166-1\" list.");
  for (const auto& country : *countries) {
    if (!country.is_object()) continue;
    const std::string name = trim_unicode(string_or_empty(country.value("name", json())));
    if (name.empty()) continue;
    catalog.COUNTRY_NAMES.push_back(name);
    for (const char* key : {"name", "official_name", "common_name", "alpha_2", "alpha_3"}) {
      const std::string alias = alias_key(string_or_empty(country.value(key, json())));
      // A later country's alias replaces an earlier one.
      if (!alias.empty()) catalog.COUNTRY_ALIASES[alias] = name;
    }
  }
  // Set after the loop, so it wins over any "uk" in the data. The key is already in the folded
  // form that lookups use.
  catalog.COUNTRY_ALIASES["uk"] = "United Kingdom";
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(catalog.COUNTRY_NAMES.size());
  // The move takes effect inside emplace_back, after casefold has read the name.
  for (auto& name : catalog.COUNTRY_NAMES) keyed.emplace_back(casefold(name), std::move(name));
  // Names with equal folded forms keep their document order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  catalog.COUNTRY_NAMES.clear();
  for (auto& [key, name] : keyed) catalog.COUNTRY_NAMES.push_back(std::move(name));
  return catalog;
}

CountryCatalog CountryCatalog::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Country data not found: " + file.string());
  // The false argument turns exceptions off: bad JSON comes back as a discarded value, so the
  // error can name the file.
  json document = json::parse(in, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error("Country data is not valid JSON: " + file.string());
  return from_iso_json(document);
}

const CountryCatalog& country_catalog() {
  // Initialised once, even with concurrent first calls. If loading throws, the next call tries
  // again.
  static const CountryCatalog catalog = CountryCatalog::load(paths().APP_CONFIG_DIR / "iso_3166-1.json");
  return catalog;
}

std::optional<std::string> normalize_country(const CountryCatalog& catalog, std::string_view value) {
  const std::string key = alias_key(value);
  if (key.empty()) return std::nullopt;
  auto it = catalog.COUNTRY_ALIASES.find(key);
  if (it == catalog.COUNTRY_ALIASES.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> normalize_country(std::string_view value) {
  return normalize_country(country_catalog(), value);
}

std::vector<std::string> normalize_country_list(const CountryCatalog& catalog, const std::vector<std::string>& values) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& value : values) {
    auto name = normalize_country(catalog, value);
    if (!name) continue;
    // Repeats are judged by the resolved name, so a country's name followed by its code is kept
    // once.
    if (!seen.insert(casefold(*name)).second) continue;
    result.push_back(std::move(*name));
  }
  return result;
}

std::vector<std::string> normalize_country_list(const std::vector<std::string>& values) {
  return normalize_country_list(country_catalog(), values);
}

}  // namespace bw::web
