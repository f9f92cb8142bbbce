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

// The state that lists the company with this id: the current search and
// filter on the page holding it, or every company when they hide it.
// Nothing when no company has the id.
std::optional<CompaniesState> state_showing(const CompanyList& catalog, const CompaniesState& state,
                                            std::string_view company_id);

// What the page says after an action.
struct CompaniesNotice {
  std::string text;
  bool error = false;
  std::optional<CsvImportResult> import;  // the import's results list
  // The company the action concerned: its row is marked and linked.
  std::string company_id{};
  std::string company_name{};
};

// The one company whose edit form is written into its row (the form of
// browsers without scripts), with the values to show in it.
struct CompanyEditForm {
  std::string company_id{};
  ordered_json values = ordered_json::object();  // typed values over the stored ones
};

// "1 company", "2 companies".
std::string counted(std::size_t n, std::string_view one, std::string_view many);

// The template data of companies.html; notice and edit may be null.
mustache::data companies_view(const CompaniesListing& listing, const CompaniesState& state,
                              const CompaniesNotice* notice, const CompanyEditForm* edit = nullptr);

}  // namespace bw::web
