// The companies page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

// Declares the functions that answer the companies page's requests: showing it and its state,
// handing out a CSV template, importing, changing single companies and settling suggestions. Each
// takes the request read-only and the shared context by reference, and returns the whole response
// by value.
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
