// The resources page: the shipped list of links, grouped by category.
#include "web/pages/resources.h"

#include "foundation/paths.h"
#include "web/settings_forms.h"
#include "web/views/resources_view.h"

namespace bw::web {

Response handle_resources(const Request&, AppContext& context) {
  const ordered_json grouped = group_resources(load_resources(context.paths.RESOURCES_FILE));
  return Response::html(context.templates.render_page("resources.html", resources_view(grouped)));
}

}  // namespace bw::web
