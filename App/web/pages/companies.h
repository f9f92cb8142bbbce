// The companies page's pieces that are tested without HTTP: its view state,
// the listing with search, filter and paging, and the board address check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "companies/catalog.h"
#include "foundation/json_text.h"
#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

inline constexpr int COMPANIES_PER_PAGE = 50;
// The longest search kept, in characters (it rides in the view cookie).
inline constexpr std::size_t MAX_COMPANIES_SEARCH_CHARS = 200;

struct CompaniesState {
  std::string filter = "all";  // "all", "searching" or "not_searching"
  std::string search;
  long long page = 1;
};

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

// Why the address is not a board of that provider, or nothing when the
// provider's own parser accepts it (or the type or address is not one the
// catalog's validation would let through anyway).
std::optional<std::string> board_url_problem(const std::string& board_type, const std::string& board_url);

// The page's handlers; their routes are in web/routes.cpp.
Response handle_companies_page(const Request& request, AppContext& context);
Response handle_companies_state(const Request& request, AppContext& context);
Response handle_csv_template(const Request& request, AppContext& context);
Response handle_restore_defaults(const Request& request, AppContext& context);
Response handle_companies_import(const Request& request, AppContext& context);
Response handle_company_add(const Request& request, AppContext& context);
Response handle_company_update(const Request& request, AppContext& context);
Response handle_company_exclude(const Request& request, AppContext& context);
Response handle_company_include(const Request& request, AppContext& context);
Response handle_suggestion_dismiss(const Request& request, AppContext& context);
Response handle_suggestion_add(const Request& request, AppContext& context);

}  // namespace bw::web
