// The resources page; its route is in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

Response handle_resources(const Request& request, AppContext& context);

}  // namespace bw::web
