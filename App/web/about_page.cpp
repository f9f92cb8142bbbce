// The about page: what the program is and does, through the shared layout.
#include "web/routes.h"
#include "web/view_models.h"

namespace bw::web {

namespace {

Response handle_about(const Request&, AppContext& context) {
  return Response::html(context.templates.render_page("about.html", about_view()));
}

}  // namespace

std::vector<Route> about_routes() { return {{"GET", "/about", Effect::READ, handle_about}}; }

}  // namespace bw::web
