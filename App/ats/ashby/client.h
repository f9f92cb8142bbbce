// Ashby job boards: one request returns every full posting of a board.
#pragma once

#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::ashby {

inline constexpr const char* API_HOST = "api.ashbyhq.com";
inline constexpr const char* BOARD_HOST = "jobs.ashbyhq.com";

// The board name (first path piece, case kept) of any URL on the hosted-board
// host, so a posting's URL yields its board.
std::optional<std::string> parse_ashby_url(const std::string& url);

// The body's "jobs" array with compensation; empty when missing or null.
json get_jobs(const std::string& job_board_name);

// True when the list request answers below 400 (the body is not examined).
bool validate_board_url(const std::string& url);
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::ashby
