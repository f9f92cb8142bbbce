// The run page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

// Declares the functions that show the run page, start, stop and report on a search, store the
// chosen job websites, and recheck or re-evaluate stored jobs. Each returns a complete response by
// value.
Response handle_run_page(const Request& request, AppContext& context);
Response handle_run_search(const Request& request, AppContext& context);
Response handle_save_source_preferences(const Request& request, AppContext& context);
Response handle_run_status(const Request& request, AppContext& context);
Response handle_recheck_jobs(const Request& request, AppContext& context);
Response handle_reevaluate_jobs(const Request& request, AppContext& context);
Response handle_stop_search(const Request& request, AppContext& context);

}  // namespace bw::web
