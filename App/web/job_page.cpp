/*
 * Contributes no routes: job_routes hands its caller an empty list.
 */
#include "web/routes.h"

namespace bw::web {

std::vector<Route> job_routes() { return {}; }

}  // namespace bw::web
