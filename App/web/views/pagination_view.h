// The pager under a paged list: one form per step, each posting the page it
// goes to, so it works without scripts. Nothing is shown for a single page.
#pragma once

#include <cstdint>
#include <string>

#include "web/templates.h"

namespace bw::web {

struct PagerInput {
  std::int64_t page = 1;  // already within 1..total_pages
  std::int64_t total_pages = 1;
  std::string action;      // where each step posts its page
  std::string label;       // the navigation's accessible name
  bool with_ends = false;  // First and Last beside Previous and Next
  // total_pages is only the least there are: no Last, and "N+".
  bool total_is_lower_bound = false;
  std::string previous_text = "Previous";
  std::string next_text = "Next";
};

// For templates/_pagination.html as {{#pager}}{{> pagination}}{{/pager}} (a key
// other than the partial's name); false when there is only one page.
mustache::data pagination_view(const PagerInput& input);

}  // namespace bw::web
