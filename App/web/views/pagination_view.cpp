/*
 * Builds the steps before and after the current page as two lists, each step holding its target
 * page and text.
 */
#include "web/views/pagination_view.h"

namespace bw::web {

namespace {

mustache::data step(std::int64_t page, const std::string& text) {
  mustache::data item{mustache::data::type::object};
  item.set("to_page", std::to_string(page));
  item.set("text", text);
  return item;
}

}  // namespace

mustache::data pagination_view(const PagerInput& input) {
  if (input.total_pages <= 1) return mustache::data(false);
  mustache::data before{mustache::data::type::list};
  mustache::data after{mustache::data::type::list};
  // On page 1 the list before stays empty, and on the last page the list after does. Page 2 of 3
  // with ends gives First and Previous, both to 1, then Next and Last, both to 3.
  if (input.page > 1) {
    if (input.with_ends) before.push_back(step(1, "First"));
    before.push_back(step(input.page - 1, input.previous_text));
  }
  if (input.page < input.total_pages) {
    after.push_back(step(input.page + 1, input.next_text));
    // Left out for a lower bound, as the true last page is not known.
    if (input.with_ends && !input.total_is_lower_bound) after.push_back(step(input.total_pages, "Last"));
  }
  mustache::data view{mustache::data::type::object};
  view.set("action", input.action);
  view.set("label", input.label);
  view.set("page", std::to_string(input.page));
  view.set("total_pages", std::to_string(input.total_pages) + (input.total_is_lower_bound ? "+" : ""));
  view.set("before", before);
  view.set("after", after);
  return view;
}

}  // namespace bw::web
