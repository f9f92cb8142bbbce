/*
 * Creates the root object that the page views extend, with the title and navigation mark the
 * layout reads.
 */
#include "web/views/page_view.h"

namespace bw::web {

mustache::data page_view(const std::string& title, const std::string& nav_key) {
  mustache::data view{mustache::data::type::object};
  view.set("page_title", title);
  // The key becomes part of the name: "run" sets "nav_run". An empty key marks no entry.
  if (!nav_key.empty()) view.set("nav_" + nav_key, true);
  return view;
}

mustache::data page_view(const std::string& title, const std::string& nav_key, const std::vector<std::string>& scripts,
                         const std::vector<std::string>& styles) {
  mustache::data view = page_view(title, nav_key);
  mustache::data script_list{mustache::data::type::list};
  for (const auto& script : scripts) script_list.push_back(script);
  mustache::data style_list{mustache::data::type::list};
  for (const auto& style : styles) style_list.push_back(style);
  // Empty lists are left out, so the key's presence means there is something to load.
  if (!scripts.empty()) view.set("page_scripts", script_list);
  if (!styles.empty()) view.set("page_styles", style_list);
  return view;
}

}  // namespace bw::web
