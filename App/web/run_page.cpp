/*
 * Supplies an empty route list, so it adds no pages.
 */
#include "web/routes.h"

namespace bw::web {

std::vector<Route> run_routes() { return {}; }

}  // namespace bw::web
