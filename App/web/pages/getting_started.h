// The getting-started page and the acceptance of the terms; their routes are
// in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_getting_started(const Request& request, AppContext& context);
Response handle_accept_terms(const Request& request, AppContext& context);

}  // namespace bw::web
