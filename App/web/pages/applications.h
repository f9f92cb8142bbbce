// The applications page's handlers; their routes are in web/routes.cpp.
#pragma once

#include <cstdint>

#include "storage/decisions.h"
#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_applications_page(const Request& request, AppContext& context);
Response handle_application_stage(const Request& request, AppContext& context);
Response handle_application_undo(const Request& request, AppContext& context);
Response handle_application_details(const Request& request, AppContext& context);
Response handle_application_remove(const Request& request, AppContext& context);
Response handle_applications_export(const Request& request, AppContext& context);
Response handle_jobs_export(const Request& request, AppContext& context);

// After a cleared decision, when the user asked for it: removes the job's
// application with its history (otherwise a clear keeps it).
void remove_application_after_clear(AppContext& context, std::int64_t job_id, const DecisionOutcome& outcome);

}  // namespace bw::web
