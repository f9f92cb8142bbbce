/*
 * Turns grouped resources into template lists, giving each group an anchor and each entry a title
 * and a checked link.
 */
#include "web/views/resources_view.h"

#include "foundation/text.h"
#include "normalize/external_url.h"
#include "web/views/page_view.h"

namespace bw::web {

mustache::data resources_view(const ordered_json& grouped) {
  mustache::data view = page_view("Resources", "resources", {}, {"settings.css"});
  mustache::data groups{mustache::data::type::list};
  for (const auto& group : grouped) {
    mustache::data item{mustache::data::type::object};
    const std::string category = text_member(group, "category");
    item.set("category", category);
    std::string anchor;
    // Each run of other characters becomes one hyphen, and none is put at the start: "Job Boards &
    // Tips" gives "job-boards-tips".
    for (const char c : to_lower_ascii(category)) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        anchor += c;
      } else if (!anchor.empty() && anchor.back() != '-') {
        anchor += '-';
      }
    }
    // The number of groups added so far goes in front, so two categories that reduce to the same
    // text still get different anchors.
    item.set("anchor", "resources-" + std::to_string(groups.list_value().size()) + "-" + anchor);
    mustache::data resources{mustache::data::type::list};
    for (const auto& resource :
         group.is_object() && group.contains("resources") ? group["resources"] : ordered_json::array()) {
      mustache::data entry = to_template_data(resource);
      const std::string title = trim_unicode(text_member(resource, "title"));
      const auto url = safe_external_url(text_member(resource, "url"));
      // Falls back from the trimmed title to the accepted link, then to "Untitled".
      entry.set("title", title.empty() ? (url ? *url : std::string("Untitled")) : title);
      if (url) {
        entry.set("safe_url", *url);
      } else {
        // Written out as false so that a safe_url in the resource's own data cannot stand in for a
        // link that was refused.
        entry.set("safe_url", false);
      }
      resources.push_back(entry);
    }
    item.set("resources", resources);
    groups.push_back(item);
  }
  view.set("grouped_resources", groups);
  view.set("has_resources", !grouped.empty());
  return view;
}

}  // namespace bw::web
