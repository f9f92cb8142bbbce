/*
 * Builds one page of held jobs for one reason category by reading every candidate id first and
 * cutting the page out of the matches. The category comes from a function over the stored reason,
 * so the query itself neither filters nor counts by it; full rows are loaded for the page's ids
 * only.
 */
#include "storage/on_hold_list.h"

#include <algorithm>

#include "storage/persistence.h"

namespace bw {

DashboardPage load_on_hold_page(UnitOfWork& uow, const DashboardState& state, const std::string& category) {
  const bool with_search = !state.search.empty();
  // Anything but "asc" sorts descending, so one of two fixed words goes into the SQL text.
  const std::string found = state.found_direction == "asc" ? "ASC" : "DESC";
  // Within one category every label is equal, so the reason sort is its
  // tie order: Found, then score.
  const std::string order = uses_reason_sort(state)
                                ? "j.discovered_at " + found + ", j.id " + found + ", e.score IS NULL, e.score DESC"
                                : dashboard_order_by(state);
  SQLite::Statement query(uow.db(),
                          "SELECT j.id, e.hard_filter_reason FROM evaluations e JOIN jobs j ON j.id = "
                          "e.job_id WHERE " +
                              dashboard_where("quarantine", with_search) + " ORDER BY " + order);
  if (with_search) query.bind(1, dashboard_search_pattern(state.search));
  std::vector<std::int64_t> matching;
  while (query.executeStep()) {
    if (on_hold_reason_label(optional_text(query.getColumn(1))) == category) {
      matching.push_back(query.getColumn(0).getInt64());
    }
  }

  DashboardPage page;
  page.total_matching_jobs = static_cast<std::int64_t>(matching.size());
  // Rounds up, with at least one page: at 50 rows a page, 101 matches would give 3 pages and no
  // match gives 1. The page asked for is then clamped into that range.
  page.total_pages =
      std::max<std::int64_t>(1, (page.total_matching_jobs + DASHBOARD_PER_PAGE - 1) / DASHBOARD_PER_PAGE);
  page.page = std::clamp<std::int64_t>(state.page, 1, page.total_pages);
  const auto start = static_cast<std::size_t>((page.page - 1) * DASHBOARD_PER_PAGE);
  const std::vector<std::int64_t> ids(
      matching.begin() + static_cast<std::ptrdiff_t>(std::min(start, matching.size())),
      matching.begin() + static_cast<std::ptrdiff_t>(std::min(start + DASHBOARD_PER_PAGE, matching.size())));
  page.rows = load_rows_by_id(uow, ids);
  for (auto& row : page.rows) row.on_hold_label = category;
  return page;
}

}  // namespace bw
