// The closed lists of company types and industry categories, and the matcher
// that turns free text into one of them.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::array<std::string_view, 4> COMPANY_TYPES{"Public", "Private", "Nonprofit", "Government"};

inline constexpr std::array<std::string_view, 21> INDUSTRY_CATEGORIES{
    "Aerospace & Defense",
    "Automotive",
    "Business Services",
    "Consumer & Retail",
    "Education",
    "Energy & Utilities",
    "Entertainment & Media",
    "Financial Services",
    "Government",
    "Healthcare & Life Sciences",
    "Industrial & Manufacturing",
    "Insurance",
    "Logistics & Transportation",
    "Nonprofit & Social Impact",
    "Professional Services",
    "Real Estate & Construction",
    "Restaurants & Hospitality",
    "Software & Technology",
    "Telecommunications",
    "Travel",
    "Other",
};

// An alias (already in normalised form) and the canonical value it stands for.
struct TaxonomyAlias {
  std::string_view alias;
  std::string_view value;
};

// Both in table order; defined in taxonomy.cpp.
extern const std::array<TaxonomyAlias, 39> TYPE_ALIASES;
extern const std::array<TaxonomyAlias, 255> INDUSTRY_ALIASES;

inline constexpr std::string_view TAXONOMY_EXACT = "exact";
inline constexpr std::string_view TAXONOMY_ALIAS = "alias";
inline constexpr std::string_view TAXONOMY_AMBIGUOUS = "ambiguous";

struct TaxonomyMatch {
  std::string status;  // "exact", "alias" or "ambiguous"
  std::string value;   // the canonical value, empty when ambiguous
  bool matched() const { return status == TAXONOMY_EXACT || status == TAXONOMY_ALIAS; }
};

// Trim, full Unicode case folding, "&" -> " and ", every run outside a-z0-9
// becomes one blank, collapsed and trimmed. Nothing counts as empty.
std::string normalize_taxonomy_text(std::optional<std::string_view> value);

// Exact match with a canonical value first, then an alias; no near misses.
TaxonomyMatch normalize_value(std::optional<std::string_view> value, std::span<const TaxonomyAlias> aliases,
                              std::span<const std::string_view> canonical_values);
TaxonomyMatch normalize_company_type(std::optional<std::string_view> value);
TaxonomyMatch normalize_industry(std::optional<std::string_view> value);

bool is_company_type(std::string_view value);
bool is_industry_category(std::string_view value);

}  // namespace bw
