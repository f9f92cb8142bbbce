/*
 * Builds the starting values for a page template: a title and, for a non-empty key, one true flag
 * such as nav_about.
 */
#include "web/view_models.h"

namespace bw::web {

mustache::data page_view(const std::string& title, const std::string& nav_key) {
  mustache::data view{mustache::data::type::object};
  view.set("page_title", title);
  if (!nav_key.empty()) view.set("nav_" + nav_key, true);
  return view;
}

mustache::data about_view() { return page_view("About", "about"); }

}  // namespace bw::web
