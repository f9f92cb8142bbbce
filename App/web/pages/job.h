// The job page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_job(const Request& request, AppContext& context);
Response handle_job_activate(const Request& request, AppContext& context);
Response handle_job_decision(const Request& request, AppContext& context);

}  // namespace bw::web
