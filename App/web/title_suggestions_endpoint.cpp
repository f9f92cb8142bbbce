/*
 * Registers no endpoints: the route list it returns is empty.
 */
#include "web/routes.h"

namespace bw::web {

std::vector<Route> title_suggestion_routes() { return {}; }

}  // namespace bw::web
