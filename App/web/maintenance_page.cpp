/*
 * Contributes no routes: maintenance_routes hands its caller an empty list.
 */
#include "web/routes.h"

namespace bw::web {

std::vector<Route> maintenance_routes() { return {}; }

}  // namespace bw::web
