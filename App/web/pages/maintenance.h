// The maintenance page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_database_redirect(const Request& request, AppContext& context);
Response handle_maintenance(const Request& request, AppContext& context);
Response handle_database_initialize(const Request& request, AppContext& context);
Response handle_database_clear(const Request& request, AppContext& context);

}  // namespace bw::web
