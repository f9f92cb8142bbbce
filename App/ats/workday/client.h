// Workday candidate sites: the list is a POST of 20 postings a page, each
// posting's detail a paced GET on the same host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ats/board_urls.h"
#include "foundation/json_text.h"

namespace bw::ats::workday {

inline constexpr int PAGE_SIZE = 20;
inline constexpr int MAX_POSTINGS = 2000;
inline constexpr int MAX_PAGES = 100;
// A detail request starts at least this long after the previous request to
// the same host began: bursts of details draw 429.
inline constexpr double WORKDAY_DETAIL_INTERVAL = 1.0;

// The board's postings, in list order, each externalPath once.
json get_jobs(const WorkdayBoard& board);
// The detail body of one posting (external_path begins with "/job/").
json get_job(const WorkdayBoard& board, const std::string& external_path);

// The first page's total, else its element count; nothing on any failure.
std::optional<std::size_t> validate_board_url(const std::string& url);
// A Workday URL's written-back form when validation counts; any other URL
// nothing, without a request.
std::optional<std::string> probe_board(const std::string& url);

// Forgets the tenant forms and request times learned (tests).
void reset_for_tests();

}  // namespace bw::ats::workday
