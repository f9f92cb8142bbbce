/*
 * Supplies the dashboard route list, which is empty, so no route is added.
 */
#include "web/routes.h"

namespace bw::web {

std::vector<Route> dashboard_routes() { return {}; }

}  // namespace bw::web
