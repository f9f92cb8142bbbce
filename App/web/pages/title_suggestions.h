// The title suggestions page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_suggest_job_titles(const Request& request, AppContext& context);

}  // namespace bw::web
