/*
 * Contributes no endpoints: the route list it returns is empty.
 */
#include "web/routes.h"

namespace bw::web {

std::vector<Route> settings_routes() { return {}; }

}  // namespace bw::web
