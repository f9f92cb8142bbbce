// SmartRecruiters' Posting API: a paged list of a company's postings, and one
// detail request per posting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ats/board_urls.h"
#include "foundation/json_text.h"

namespace bw::ats::smartrecruiters {

inline constexpr const char* API_HOST = "api.smartrecruiters.com";
inline constexpr int PAGE_SIZE = 100;
inline constexpr int MAX_PAGES = 100;

// The company's postings, in list order, each id once.
json get_jobs(const SmartRecruitersBoard& board);
json get_job(const SmartRecruitersBoard& board, const std::string& posting_id);

// totalFound, else the length of content; nothing on any failure.
std::optional<std::size_t> validate_board_url(const std::string& url);
// An unknown company answers like an empty board, so only a board with at
// least one posting is found.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::smartrecruiters
