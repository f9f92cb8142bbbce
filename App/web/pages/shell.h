// The shell page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_health(const Request& request, AppContext& context);
Response handle_shutdown(const Request& request, AppContext& context);
Response handle_brand_icon(const Request& request, AppContext& context);
Response handle_icon(const Request& request, AppContext& context);
Response handle_static(const Request& request, AppContext& context);

}  // namespace bw::web
