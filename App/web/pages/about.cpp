// The about page: what the program is and does, through the shared layout.
#include "web/pages/about.h"

#include "web/routes.h"
#include "web/views/about_view.h"

namespace bw::web {

Response handle_about(const Request&, AppContext& context) {
  return Response::html(context.templates.render_page("about.html", about_view()));
}

}  // namespace bw::web
