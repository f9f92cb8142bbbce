// The job page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_job(const Request& request, AppContext& context);
Response handle_job_activate(const Request& request, AppContext& context);
Response handle_job_decision(const Request& request, AppContext& context);
// Puts back the decision a list's undo names (in-page answer: JSON).
Response handle_job_decision_undo(const Request& request, AppContext& context);

}  // namespace bw::web
