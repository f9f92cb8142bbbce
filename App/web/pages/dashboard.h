// The dashboard page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_dashboard(const Request& request, AppContext& context);
Response handle_dashboard_state(const Request& request, AppContext& context);
Response handle_on_hold_reasons(const Request& request, AppContext& context);

}  // namespace bw::web
