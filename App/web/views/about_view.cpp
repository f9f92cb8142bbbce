#include "web/views/about_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ats/registry.h"
#include "foundation/text.h"
#include "web/views/page_view.h"

namespace bw::web {

// The job boards listed are the registry's, so a new provider shows up here.
mustache::data about_view() {
  mustache::data view = page_view("About", "about");
  std::vector<std::string> names;
  for (const auto& source : SOURCE_REGISTRY) names.emplace_back(source.name);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return casefold(a) < casefold(b); });
  mustache::data boards{mustache::data::type::list};
  for (const auto& name : names) boards.push_back(name);
  view.set("job_boards", boards);
  return view;
}

}  // namespace bw::web
