// The companies page's state, its listing and its template data, tested
// without HTTP.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "companies/catalog.h"
#include "companies/csv_import.h"
#include "foundation/json_text.h"
#include "web/templates.h"

namespace bw::web {

inline constexpr int COMPANIES_PER_PAGE = 50;
// The longest search kept, in characters (it rides in the view cookie).
inline constexpr std::size_t MAX_COMPANIES_SEARCH_CHARS = 200;
// Where the page's state lives in the view-state cookie.
inline constexpr const char* COMPANIES_STATE_KEY = "companies_state";

struct CompaniesState {
  std::string filter = "all";  // "all", "searching" or "not_searching"
  std::string search;
  long long page = 1;
};

bool is_companies_filter(std::string_view value);

// companies_state of the whole view state, over the defaults.
CompaniesState read_companies_state(const json& view_state);
json companies_state_json(const CompaniesState& state);

struct CompaniesListing {
  CompanyList companies;  // the page's records
  std::size_t total_companies = 0;
  std::size_t total_pages = 1;
  std::size_t excluded_count = 0;
  long long page = 1;  // corrected into 1..total_pages
};

CompaniesListing list_companies(const CompanyList& catalog, const CompaniesState& state);

// What the page says after a browser's plain post.
struct CompaniesNotice {
  std::string text;
  bool error = false;
  std::optional<CsvImportResult> import;  // the import's results list
};

// The template data of companies.html; notice may be null.
mustache::data companies_view(const CompaniesListing& listing, const CompaniesState& state,
                              const CompaniesNotice* notice);

}  // namespace bw::web
